// The procedures the program calls in the scripts by name, derived from the
// sources rather than kept by hand: every string literal before the first
// comma of a call into Scheme by name (CallGuile, GetSetting, ScriptFlag,
// ScriptDimension, LookupSCMValue; a choice between two names counts both).
// The shipped scripts, loaded by the real program, must define each one.
// Tests/Scripts/procedures.txt keeps only what no such call names: the
// procedures the scripts offer one another and names the program reaches
// through tables.

#include "Support/Pattern.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// The text of a call's first argument: from the opening parenthesis up to the
// first comma (or the closing parenthesis) at the call's own depth, on the
// call's line.
std::string FirstArgument(const std::string& line, size_t open)
{
    int depth = 0;
    bool quoted = false;
    for (size_t i = open; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            return line.substr(open + 1, i - open - 1);
        else if (c == ',' && depth == 1)
            return line.substr(open + 1, i - open - 1);
    }
    return line.substr(open + 1);
}

std::set<std::string> NamesCalledIn(const fs::path& sources)
{
    static const PNTest::Pattern call(
        R"(\b(?:CallGuile(?:<[^;]*?>)?|GetSetting|ScriptFlag|ScriptDimension|LookupSCMValue)\s*(\())");
    static const PNTest::Pattern literal(R"re("([a-z][a-z0-9!?*<>=/+-]*)")re");
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(sources)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            const size_t first = line.find_first_not_of(" \t");
            if (first == std::string::npos || line.compare(first, 2, "//") == 0 || line.find('(') == std::string::npos)
                continue;
            for (const std::vector<std::string>& found : call.FindAll(line)) {
                // The opening parenthesis: the match ends with it.
                const size_t open = line.find(found[0]) + found[0].size() - 1;
                for (const std::vector<std::string>& name : literal.FindAll(FirstArgument(line, open)))
                    names.insert(name[1]);
            }
        }
    }
    return names;
}

} // namespace

TEST(CalledProcedures, EveryNameTheProgramCallsIsDefinedByTheScripts)
{
    const std::set<std::string> names = NamesCalledIn(fs::path(PN_SOURCE_DIR) / "Sources");
    // The calls the start-up, the engine's events and the settings make.
    for (const char* known : {"on-launch", "call-with-handler", "space-pressed", "shift-space-pressed",
                              "started-processing", "play-from-beginning-when-at-end", "doc-window-width"})
        EXPECT_EQ(names.count(known), 1u) << known << " was not found by the scan";

    PNTest::ScratchFolder scratch;
    const std::string answer = scratch / "undefined.txt";
    std::string script = "(call-with-output-file \"" + answer + "\" (lambda (port)\n  (for-each (lambda (name)\n"
                         "    (unless (defined? name) (display name port) (newline port)))\n    '(";
    for (const std::string& name : names)
        script += name + " ";
    script += "))))\n";
    PNTest::WriteFile(scratch / "check.scm", script);
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    // Empty per-user folders: what the scripts define, not what a user added.
    for (const char* folder : {"config", "data", "home"})
        ASSERT_EQ(PNTest::MakeFixture({"mkdir", "-m", "700", "-p", scratch / folder}), "");
    const PNTest::ToolResult run = PNTest::RunToolWith(
        {"env", "HOME=" + scratch / "home", "XDG_CONFIG_HOME=" + scratch / "config", "XDG_DATA_HOME=" + scratch / "data",
         "PELTRANE_SENTRY_DSN=", PN_BINARY_DIR "/Peltrane", "--script", scratch / "check.scm"},
        options);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(PNTest::ReadFile(answer), "") << "called by the program, defined by no script";
}
