/*
 * Prepares the Scheme side of the panel tests, along with sox-made sound files and preference
 * values. SetUp runs the document fixture's set-up, defines procedures that record their arguments
 * and give a settable reply, and installs the format table. Definitions and preferences alike
 * reach Guile through Eval.
 */
#include "WinInterface/Panels/support/PanelFixture.h"

#include "Support/RunTool.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/FileTypes.h"

#include <libguile.h>

namespace PNTest {

namespace {

// Recorded, answering (engine-reply name default).
const char* const kRecorded[][2] = {
    {"load-append-files", "#t"},       {"load-append-files-mark", "#t"}, {"load-text-script", "#f"},
    {"drop-file", "#f"},               {"ask-multi-file-behavior", "#f"}, {"set-pref", "#f"},
    {"preparing-save-panel", "#f"},    {"preparing-export-panel", "\"\""}, {"current-format-detailed", "\"\""},
    {"make-save-format-menu", "#f"},   {"edit-save-panel-format", "#f"}, {"auto-play-selected-files", "#f"},
    {"set-auto-play-selected-files", "#f"},
};

} // namespace

void PanelTest::SetUp()
{
    DocumentTest::SetUp();
    // The static initialiser runs once per process; the definitions stay at Guile's top level for
    // later tests.
    static bool defined = [] {
        std::string code;
        for (const auto& entry : kRecorded)
            code += std::string("(define (") + entry[0] + " . args) (engine-record! \"" + entry[0] +
                    "\" args) (engine-reply \"" + entry[0] + "\" " + entry[1] + "))\n";
        Eval(code);
        return true;
    }();
    (void)defined;
    PN::SetFormatTable({{"WAV", "wav"}, {"AIFF", "aif"}, {"AIFF", "aiff"}, {"FLAC", "flac"}, {"MP3", "mp3"}});
}

std::string PanelTest::MakeWav(const std::string& name)
{
    const std::string path = folder_ + "/" + name;
    // 0.2 s at 44100 Hz makes 8820 stereo frames.
    EXPECT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "0.2", "sine", "440"}),
              "");
    return path;
}

void PanelTest::Eval(const std::string& code)
{
    PN::WithGuile([&] { scm_c_eval_string(code.c_str()); });
}

void PanelTest::SetPrefValue(const std::string& key, const std::string& expression)
{
    // The key becomes a quoted symbol but the expression is evaluated, so a string value needs its
    // own quotes.
    Eval("(hash-set! engine-prefs '" + key + " " + expression + ")");
}

std::vector<int> PanelTest::DocumentNumbers() const { return PN::DocumentIDs(); }

} // namespace PNTest
