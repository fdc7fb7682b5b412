// Under the address sanitizer, the leak checker ignores what the GUI
// toolkit's own libraries keep until exit: tools/lsan.supp names them (and
// only third-party libraries). Read when the check runs, at exit.

#include <fstream>
#include <sstream>
#include <string>

extern "C" const char* __lsan_default_suppressions()
{
    static const std::string text = [] {
        std::ifstream file(PN_SOURCE_DIR "/tools/lsan.supp");
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }();
    return text.c_str();
}
