// The real program under an X server and a window manager of the test's own,
// with empty per-user folders: effects that would damage the sound without a
// word first ask or explain (Repair of more than a click, Noise Reduction
// with no noise selected), and a gain past full scale is said in the window.
// Each question is found by its window title and kept as a screenshot; what
// the document holds afterwards is asked of the scripts and read with sox.

#include "Program/support/ProgramSession.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PNEffectWarnings {

using namespace std::chrono_literals;
using PNTest::RunTool;

constexpr auto kPatience = 90s;

bool ToolsPresent()
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "sox"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

// The program on one document, with the edits driver loaded into it.
class Bench : public PNTest::ProgramSession {
public:
    explicit Bench(const PNTest::ScratchFolder& scratch)
        : ProgramSession(scratch.Path(), {"effect-warnings", true}), driver_(scratch / "driver")
    {
    }

    // The document's window once its sound is read, or empty.
    std::string Open(const std::string& document, const std::string& titlePattern)
    {
        return OpenWithDriver(document, titlePattern, &driver_, kPatience);
    }

    void Send(const std::string& expression) { driver_.Send(expression); }
    std::optional<std::string> Answer() const { return driver_.Answer(kPatience); }
    std::optional<std::string> Ask(const std::string& expression) { return Send(expression), Answer(); }

    static void Keys(const std::string& window, const std::vector<std::string>& keys)
    {
        ProgramSession::Keys(window, keys, 80, true);
    }
    static bool Gone(const std::string& pattern)
    {
        return PNTest::WaitUntil([&] { return FindWindow(pattern).empty(); }, kPatience);
    }
    // A screenshot once the alert is painted: its corner shows the dialog's
    // light background and its middle none of the wave that lay under it.
    void ShotOfAlert(const std::string& alert, const std::string& name) const
    {
        PNTest::WaitUntil([&] {
            const Geometry a = ClientGeometry(alert);
            const std::vector<uint8_t> shot = Screenshot(name);
            const uint8_t* corner = Pixel(shot, a.x + 12, a.y + 8);
            return corner[0] >= 220 && corner[1] >= 220 && corner[2] >= 220 &&
                   !IsBlue(Pixel(shot, a.x + a.width * 3 / 4, a.y + a.height / 2)) &&
                   !IsBlue(Pixel(shot, a.x + a.width / 4, a.y + a.height / 2));
        }, kPatience);
    }
    // The last of an alert's buttons (its row runs along the bottom).
    static void ClickLastButton(const std::string& alert)
    {
        const Geometry a = ClientGeometry(alert);
        Click(a.x + a.width - 55, a.y + a.height - 27);
    }

private:
    PNTest::EditsDriver driver_;
};

TEST(EffectWarnings, RepairAndNoiseReductionAskFirstAndAClippingGainIsSaid)
{
    if (!ToolsPresent()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, xwininfo and sox are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string tone = scratch / "speech.wav";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-D", "-n", "-r", "44100", "-b", "16", "-c", "1", tone, "synth", "3", "sine",
                                   "440", "gain", "-3"}),
              "");
    Bench bench(scratch);
    ASSERT_TRUE(bench.Ready());
    const std::string window = bench.Open(tone, "^speech\\.wav");
    ASSERT_FALSE(window.empty()) << bench.Log();

    // Each step: what is selected, the effect from its menu action, the
    // question it brings up (none for a click), how it is answered, and the
    // history afterwards.
    struct Step {
        const char* name;
        const char* selection;
        const char* effect;
        const char* alert; // the window title, an xdotool pattern; null: no question
        bool accept;       // the question's last button, else Escape
        const char* history;
    } steps[] = {
        {"noise reduction with nothing selected", "(new-selection)", "noise-reduction",
         "^Select a sample of the noise first$", false, "()"},
        {"a 2 s repair, cancelled", "(deserialize-selection '(((22050 . 110250))))", "repair",
         "^Repair a long selection\\?$", false, "()"},
        {"a 2 s repair, confirmed", "(deserialize-selection '(((22050 . 110250))))", "repair",
         "^Repair a long selection\\?$", true, "(Repair)"},
        {"a 10 ms click", "(deserialize-selection '(((120000 . 120441))))", "repair", nullptr, false,
         "(Repair Repair)"},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(bench.Ask(std::string("(set-selection 0 ") + s.selection + ")")) << s.name;
        bench.Send(std::string("(run-effect-entry (effect-entry-by-id '") + s.effect + "))");
        if (s.alert) {
            const std::string alert = Bench::WaitForWindow(s.alert, kPatience);
            ASSERT_FALSE(alert.empty()) << s.name << "\n" << bench.Log();
            bench.ShotOfAlert(alert, std::string("question-") + s.effect + (s.accept ? "-accepted" : ""));
            if (s.accept)
                Bench::ClickLastButton(alert);
            else
                Bench::Keys(alert, {"Escape"});
            ASSERT_TRUE(Bench::Gone(s.alert)) << s.name;
        }
        ASSERT_TRUE(bench.Answer()) << s.name << "\n" << bench.Log();
        EXPECT_EQ(s.history, bench.Ask("(undo-names (edited-document 0))").value_or("?")) << s.name;
    }

    // +6 dB on the -3 dBFS tone: the window says it clips, with the count.
    ASSERT_TRUE(bench.Ask("(set-selection 0 (new-selection))"));
    ASSERT_TRUE(bench.Ask("(apply-effect-entry (effect-entry-by-id 'gain) '((gain . 6.0)) 0)"));
    const std::string said = Bench::WaitForWindow("^Gain: the result clips$", kPatience);
    ASSERT_FALSE(said.empty()) << bench.Log();
    bench.ShotOfAlert(said, "gain-clips");
    EXPECT_NE(std::string::npos, bench.Log().find("samples are at or past full scale")) << bench.Log();
    Bench::Keys(said, {"Return"});
    ASSERT_TRUE(Bench::Gone("^Gain: the result clips$"));

    // What the window warned of, by sox: the tone exported at 16 bits is flat at full scale.
    const std::string exported = scratch / "louder.wav";
    ASSERT_EQ("#f", bench.Ask("(sound-effect-export-sound (current-effect 0) \"" + exported +
                              "\" '(wave (bit-depth . 16)))")
                        .value_or("?"));
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    EXPECT_NE(std::string::npos,
              PNTest::RunToolWith({"sox", exported, "-n", "stats"}, options).out.find("Pk lev dB       0.00"));

    ASSERT_TRUE(bench.Ask("(begin (mark-document-dirty 0 #f) (edits-test-stop))"));
    Bench::Keys(window, {"ctrl+q"});
    EXPECT_TRUE(bench.WaitForExit(kPatience).has_value()) << bench.Log();
}

} // namespace PNEffectWarnings
