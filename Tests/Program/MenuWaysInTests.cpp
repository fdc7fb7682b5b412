// What the Help and Analyze menus and the Effect Stacks submenu reach in the
// real program, started from the build folder with empty per-user folders
// and driven through the menus with the keyboard: the about box, update
// checks with no network and their interval, a text script from the
// clipboard, the dark appearance kept across runs, the levels and statistics
// against sox's own, the note of a tone, the silences of a sox-made file, and
// an installed effect stack against sox doing the same chain, and what the
// Speech entries say recognition lacks. Results shown
// in windows are copied out with Ctrl+A Ctrl+C as a user would and read with
// xclip; screenshots are kept for a person to look at.

#include "Program/support/ProgramSession.h"
#include "Support/Pattern.h"
#include "Support/ScreenGrab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using PNTest::MakeFixture;
using PNTest::Occurrences;
using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::RunToolQuietly;
using PNTest::WaitUntil;

bool HaveMenuWaysTools()
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xclip", "ffmpeg", "sox", "soxi", "jq"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

// The program under a window manager; menus are walked with the keyboard
// (ProgramSession::Menu).
class MenuWaysSession : public ProgramSession {
public:
    explicit MenuWaysSession(const PNTest::ScratchFolder& scratch) : ProgramSession(scratch.Path(), {"menu-ways", true})
    {
    }

    // The document window once its wave is drawn; empty when it never showed.
    std::string OpenDocument(const std::vector<std::string>& arguments, const std::string& titlePattern)
    {
        Start(arguments);
        const std::string window = WaitForWindow(titlePattern);
        if (!window.empty() && !WaitUntilDrawn(window, "opened"))
            return {};
        return window;
    }

    // Selects all of the focused text of `window` and copies it; what the
    // clipboard then holds.
    static std::string CopiedText(const std::string& window)
    {
        SetClipboard("nothing copied");
        Keys(window, {"ctrl+a", "ctrl+c"}, 200, true);
        std::string text;
        WaitUntil([&] { return (text = Clipboard()) != "nothing copied"; }, std::chrono::seconds(10));
        return text;
    }

    static std::string Clipboard() { return RunToolQuietly({"xclip", "-o", "-selection", "clipboard"}).out; }

    // xclip stays behind as the clipboard's owner: its output goes to a file,
    // so that nothing waits for it to end.
    static void SetClipboard(const std::string& text)
    {
        PNTest::ToolOptions options;
        options.input = text;
        options.outputFile = "/dev/null";
        options.quiet = true;
        PNTest::RunToolWith({"xclip", "-selection", "clipboard"}, options);
    }
};

// "Label: number" of each line, in order, the number as written.
std::vector<std::pair<std::string, double>> MenuWaysNumbers(const std::string& text)
{
    std::vector<std::pair<std::string, double>> found;
    static const PNTest::Pattern line(R"(^\s*([A-Za-z][A-Za-z ]*): (-?[0-9.]+|-inf))");
    for (const std::string& each : PNTest::TextLines(text)) {
        std::vector<std::string> m;
        if (line.Search(each, &m))
            found.emplace_back(m[1], m[2] == "-inf" ? -INFINITY : std::stod(m[2]));
    }
    return found;
}

// sox's "stats" per channel: the value of `row` in column `channel` (0 = the first channel).
double SoxStat(const std::string& path, const std::string& row, int channel)
{
    const PNTest::ToolResult r = PNTest::RunToolWith({"sox", path, "-n", "stats"}, [] {
        PNTest::ToolOptions o;
        o.errorsToOutput = true;
        return o;
    }());
    for (const std::string& line : PNTest::TextLines(r.out)) {
        if (line.rfind(row, 0) != 0)
            continue;
        std::istringstream in(line.substr(row.size()));
        std::vector<double> values;
        for (std::string word; in >> word;)
            values.push_back(std::stod(word));
        // Several channels: the overall column comes first.
        const size_t index = values.size() > 1 ? size_t(channel) + 1 : 0;
        return index < values.size() ? values[index] : NAN;
    }
    return NAN;
}

long SoxFrames(const std::string& path) { return std::atol(RunTool({"soxi", "-s", path}).out.c_str()); }

// The difference of two files' samples as sox measures it: the peak level of
// a minus b in dB.
double DifferencePeakDb(const std::string& a, const std::string& b)
{
    const PNTest::ToolResult r = PNTest::RunToolWith({"sox", "-m", "-v", "1", a, "-v", "-1", b, "-n", "stats"}, [] {
        PNTest::ToolOptions o;
        o.errorsToOutput = true;
        return o;
    }());
    static const PNTest::Pattern peak(R"(Pk lev dB\s+(-?[0-9.]+|-inf))");
    std::vector<std::string> m;
    if (!peak.Search(r.out, &m))
        return NAN;
    return m[1] == "-inf" ? -INFINITY : std::stod(m[1]);
}

// The sample positions of a WAV file's cue points, read from its RIFF
// chunks byte by byte; none when it has no "cue " chunk.
std::vector<uint32_t> MenuWaysCuePoints(const std::string& path)
{
    const std::string bytes = PNTest::ReadFile(path);
    auto u32 = [&](size_t at) {
        return at + 4 <= bytes.size() ? uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                                            uint32_t(uint8_t(bytes[at + 2])) << 16 |
                                            uint32_t(uint8_t(bytes[at + 3])) << 24
                                      : 0u;
    };
    std::vector<uint32_t> positions;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0)
        return positions;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = u32(at + 4);
        if (bytes.compare(at, 4, "cue ") == 0) {
            const uint32_t count = u32(at + 8);
            // Each point: id, position, chunk, chunk start, block start, sample offset.
            for (uint32_t i = 0; i < count && at + 12 + 24 * (i + 1) <= bytes.size(); ++i)
                positions.push_back(u32(at + 12 + 24 * i + 20));
        }
        at += 8 + size + (size & 1);
    }
    return positions;
}

#define MENU_WAYS_SESSION(session, scratch)                                                                         \
    if (!HaveMenuWaysTools())                                                                                      \
        GTEST_SKIP() << "Xvfb, openbox, xdotool, xclip, ffmpeg, sox and jq are needed";                            \
    PNTest::ScratchFolder scratch;                                                                                 \
    PNTest::KeepScratchOnFailure keep##scratch(scratch);                                                           \
    MenuWaysSession session(scratch);                                                                              \
    ASSERT_TRUE(session.Ready())

// Help › About Peltrane shows the about box with the program's name and the
// scripts' text; OK closes it.
TEST(ProgramMenuWays, HelpShowsTheAboutBox)
{
    MENU_WAYS_SESSION(session, scratch);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1", tone, "synth", "1", "sine", "440"}), "");
    const std::string window = session.OpenDocument({tone}, "^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();

    ASSERT_TRUE(session.Menu(window, {"Left", "Down", "Return"})) << session.Log();
    const std::string about = session.WaitForWindow("^About Peltrane$");
    ASSERT_FALSE(about.empty()) << session.Log();
    session.Screenshot("about");
    MenuWaysSession::Keys(about, {"Return"}, 200, true);
    EXPECT_TRUE(WaitUntil([&] { return session.FindWindow("^About Peltrane$").empty(); })) << "OK left it open";
}

// Help › Check for Updates... against a feed nobody answers at says the
// network is the matter; Help › Automatic Update Checks › Every Week turns
// automatic checks on at that interval, kept in the per-user folder.
TEST(ProgramMenuWays, UpdateChecksSayWhenTheNetworkIsMissingAndKeepTheirInterval)
{
    MENU_WAYS_SESSION(session, scratch);
    // Port 9 (discard) of the loopback: nothing listens there in the tests.
    setenv("PELTRANE_UPDATE_FEED", "http://127.0.0.1:9/feed.json", 1);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1", tone, "synth", "1", "sine", "440"}), "");
    const std::string window = session.OpenDocument({tone}, "^tone\\.wav");
    unsetenv("PELTRANE_UPDATE_FEED");
    ASSERT_FALSE(window.empty()) << session.Log();

    ASSERT_TRUE(session.Menu(window, {"Left", "Down", "Down", "Return"})) << session.Log();
    const std::string update = session.WaitForWindow("^Software Update$");
    ASSERT_FALSE(update.empty()) << session.Log();
    EXPECT_TRUE(WaitUntil([&] {
        return session.Log().find("The server cannot be reached: check the network connection.") != std::string::npos;
    })) << session.Log();
    session.Screenshot("update-check");
    // Nothing was fetched, so no check counts as made.
    const std::string settings = scratch / "data/Peltrane/UpdateCheck/Settings.json";

    ASSERT_TRUE(session.Menu(window, {"Left", "Down", "Down", "Down", "Right", "Down", "Down", "Return"}))
        << session.Log();
    ASSERT_TRUE(WaitUntil([&] {
        return RunToolQuietly({"jq", "-r", ".interval", settings}).out == "604800\n";
    })) << PNTest::ReadFile(settings) << session.Log();
    EXPECT_EQ("true\n", RunTool({"jq", "-r", ".automatic", settings}).out);
    EXPECT_EQ("-1\n", RunTool({"jq", "-r", ".lastCheckTime", settings}).out);
    // The submenu now checks Every Week.
    ASSERT_TRUE(session.Menu(window, {"Left", "Down", "Down", "Down", "Right"})) << session.Log();
    session.Screenshot("update-interval-menu");
    MenuWaysSession::Keys(window, {"Escape", "Escape", "Escape"}, 200, true);
}

// Help › Text Script from Clipboard opens the text-script window with the
// clipboard's text in it.
TEST(ProgramMenuWays, TheTextScriptComesFromTheClipboard)
{
    MENU_WAYS_SESSION(session, scratch);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1", tone, "synth", "1", "sine", "440"}), "");
    const std::string window = session.OpenDocument({tone}, "^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();

    const std::string script = "Once upon a time the clipboard held a script.";
    MenuWaysSession::SetClipboard(script);
    ASSERT_TRUE(session.Menu(window, {"Left", "Down", "Down", "Down", "Down", "Return"})) << session.Log();
    const std::string text = session.WaitForWindow("^Text Script$");
    ASSERT_FALSE(text.empty()) << session.Log();
    session.Screenshot("text-script");
    EXPECT_EQ(script, MenuWaysSession::CopiedText(text));
}

// The wave view's background in the middle of the document window, above the
// wave: light greys normally, dark greys in the dark appearance.
int MenuWaysBackgroundGrey(const ProgramSession& session, const std::string& window, const std::string& name)
{
    const ProgramSession::Geometry g = ProgramSession::ClientGeometry(window);
    const std::vector<uint8_t> shot = session.Screenshot(name);
    // Just below the main view's ruler, where the loud tone leaves the view's top uncovered.
    const uint8_t* p = ProgramSession::Pixel(shot, g.x + g.width / 2, g.y + g.height * 45 / 100);
    return (int(p[0]) + p[1] + p[2]) / 3;
}

// Help › Appearance › Dark darkens the views at once and is kept: the next
// run starts dark.
TEST(ProgramMenuWays, TheDarkAppearanceIsChosenAndKept)
{
    MENU_WAYS_SESSION(session, scratch);
    const std::string quiet = scratch / "quiet.wav";
    // A quiet tone: the view's background shows above and below it.
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1", quiet, "synth", "1", "sine", "440",
                           "gain", "-30"}), "");
    std::string window = session.OpenDocument({quiet}, "^quiet\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    const int light = MenuWaysBackgroundGrey(session, window, "appearance-light");
    EXPECT_GT(light, 150) << "the light appearance at first";

    ASSERT_TRUE(session.Menu(window, {"Left", "Up", "Right", "Down", "Down", "Return"})) << session.Log();
    int dark = 255;
    EXPECT_TRUE(WaitUntil([&] { return (dark = MenuWaysBackgroundGrey(session, window, "appearance-dark")) < 100; }))
        << dark;

    MenuWaysSession::Keys(window, {"ctrl+q"}, 200, true);
    ASSERT_TRUE(session.WaitForExit()) << session.Log();
    window = session.OpenDocument({quiet}, "^quiet\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    EXPECT_TRUE(WaitUntil([&] { return (dark = MenuWaysBackgroundGrey(session, window, "appearance-kept")) < 100; }))
        << dark;
}

// Analyze › Levels and Statistics... of a stereo file whose channels differ:
// the window's figures are sox's.
TEST(ProgramMenuWays, LevelsAndStatisticsAreSoxs)
{
    MENU_WAYS_SESSION(session, scratch);
    const std::string tones = scratch / "tones.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tones, "synth", "1.5", "sine", "440",
                           "sine", "1000", "remix", "1v0.5", "2v0.2", "dcshift", "0.05"}), "");
    const std::string window = session.OpenDocument({tones}, "^tones\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();

    ASSERT_TRUE(session.Menu(window, {"Right", "Right", "Right", "Right", "Right", "Down", "Return"})) << session.Log();
    const std::string result = session.WaitForWindow("^Levels and Statistics of tones\\.wav");
    ASSERT_FALSE(result.empty()) << session.Log();
    session.Screenshot("statistics");
    const std::string text = MenuWaysSession::CopiedText(result);
    const auto numbers = MenuWaysNumbers(text);

    struct Row {
        const char* shown;
        const char* sox;
        double tolerance;
    };
    const Row rows[] = {{"Peak level", "Pk lev dB", 0.01},     {"RMS level", "RMS lev dB", 0.01},
                        {"DC offset", "DC offset", 0.0001},    {"Lowest sample", "Min level", 0.0001},
                        {"Highest sample", "Max level", 0.0001}};
    for (int channel = 0; channel < 2; ++channel) {
        std::map<std::string, double> shown;
        int seen = -1;
        for (const auto& [label, value] : MenuWaysNumbers(text)) {
            if (label == "Peak level")
                ++seen;
            if (seen == channel && !shown.count(label))
                shown[label] = value;
        }
        for (const Row& row : rows) {
            ASSERT_TRUE(shown.count(row.shown)) << row.shown << " of channel " << channel + 1 << "\n" << text;
            EXPECT_NEAR(SoxStat(tones, row.sox, channel), shown[row.shown], row.tolerance)
                << row.shown << " of channel " << channel + 1 << "\n" << text;
        }
    }
    EXPECT_FALSE(numbers.empty());
    MenuWaysSession::Keys(result, {"Escape"}, 200, true);
}

// Analyze › Identify Note names the tone's note.
TEST(ProgramMenuWays, TheNoteOfAToneIsNamed)
{
    MENU_WAYS_SESSION(session, scratch);
    const std::string tone = scratch / "a3.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1", tone, "synth", "1", "sine", "220"}), "");
    const std::string window = session.OpenDocument({tone}, "^a3\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();

    ASSERT_TRUE(session.Menu(window, {"Right", "Right", "Right", "Right", "Right", "Down", "Down", "Return"}))
        << session.Log();
    const std::string result = session.WaitForWindow("^Note of a3\\.wav");
    ASSERT_FALSE(result.empty()) << session.Log();
    session.Screenshot("note");
    const std::string text = MenuWaysSession::CopiedText(result);
    EXPECT_NE(std::string::npos, text.find("Note: A3 (220.")) << text;
}

// Analyze › Detect Silences... on tone, 1 s of silence, tone, a 0.3 s pause,
// tone: the long silence, less the sound kept around it, becomes the
// selection; Edit › Delete and File › Save write the file without it. With
// markers asked for, one edit adds a marker at the silence, which one undo
// takes back.
TEST(ProgramMenuWays, DetectedSilencesBecomeTheSelection)
{
    MENU_WAYS_SESSION(session, scratch);
    const std::string tone = scratch / "tone.wav", gap = scratch / "gap.wav", pause = scratch / "pause.wav";
    const std::string speech = scratch / "speech.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1", tone, "synth", "1", "sine", "440",
                           "gain", "-6"}), "");
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1", gap, "trim", "0", "1"}), "");
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1", pause, "trim", "0", "0.3"}), "");
    ASSERT_EQ(MakeFixture({"sox", tone, gap, tone, pause, tone, speech}), "");
    const long before = SoxFrames(speech);
    ASSERT_EQ(189630, before);
    const std::string window = session.OpenDocument({speech}, "^speech\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();

    // The dialog proposes a threshold; its defaults keep 0.1 s of sound
    // after and 0.05 s before, and ignore pauses under 0.5 s.
    ASSERT_TRUE(session.Menu(window, {"Right", "Right", "Right", "Right", "Right", "Up", "Return"})) << session.Log();
    const std::string dialog = session.WaitForWindow("^Detect Silences$");
    ASSERT_FALSE(dialog.empty()) << session.Log();
    session.Screenshot("silence-dialog");
    MenuWaysSession::Keys(dialog, {"Return"}, 200, true);
    ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Detect Silences$").empty(); }));
    session.Screenshot("silence-selected");
    // Delete (the key of Edit › Delete), then File › Save.
    MenuWaysSession::Keys(window, {"Delete", "ctrl+s"}, 200, true);
    long after = before;
    ASSERT_TRUE(WaitUntil([&] { return (after = SoxFrames(speech)) != before; })) << session.Log();
    // 1 s less 0.1 s after the tone and 0.05 s before the next; the first
    // 10 ms block past the tone's end still rings above the threshold.
    const double removed = double(before - after) / 44100.0;
    EXPECT_NEAR(0.85, removed, 0.015) << session.Log();
    // The sound around it is as it was: the first 1.1 s (the tone and 0.1 s
    // after it) and the last 2.35 s (0.05 s before the next tone, and on).
    ASSERT_EQ(MakeFixture({"cp", speech, scratch / "saved.wav"}), "");
    ASSERT_EQ(MakeFixture({"sox", tone, gap, tone, pause, tone, scratch / "original.wav"}), "");
    const struct {
        const char* name;
        std::vector<std::string> trim;
    } kept[] = {{"head", {"trim", "0", "48510s"}}, {"tail", {"trim", "-103635s"}}};
    for (const auto& part : kept) {
        const std::string a = scratch / (std::string("saved-") + part.name + ".wav");
        const std::string b = scratch / (std::string("original-") + part.name + ".wav");
        std::vector<std::string> cutA{"sox", scratch / "saved.wav", a}, cutB{"sox", scratch / "original.wav", b};
        cutA.insert(cutA.end(), part.trim.begin(), part.trim.end());
        cutB.insert(cutB.end(), part.trim.begin(), part.trim.end());
        RunTool(cutA);
        RunTool(cutB);
        EXPECT_EQ(-INFINITY, DifferencePeakDb(a, b)) << part.name;
    }

    // Undone, the silence is back; detected again with markers asked for
    // (the dialog's last field, five Tabs down), one edit adds a marker where
    // the silence starts, saved as the file's one cue point.
    MenuWaysSession::Keys(window, {"ctrl+z", "ctrl+s"}, 200, true);
    ASSERT_TRUE(WaitUntil([&] { return SoxFrames(speech) == before; })) << session.Log();
    ASSERT_TRUE(session.Menu(window, {"Right", "Right", "Right", "Right", "Right", "Up", "Return"})) << session.Log();
    const std::string again = session.WaitForWindow("^Detect Silences$");
    ASSERT_FALSE(again.empty()) << session.Log();
    MenuWaysSession::Keys(again, {"Tab", "Tab", "Tab", "Tab", "Tab", "space"}, 200, true);
    session.Screenshot("silence-markers-dialog");
    MenuWaysSession::Keys(again, {"Return"}, 200, true);
    ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Detect Silences$").empty(); }));
    MenuWaysSession::Keys(window, {"ctrl+s"}, 200, true);
    std::vector<uint32_t> cues;
    EXPECT_TRUE(WaitUntil([&] { return !(cues = MenuWaysCuePoints(speech)).empty(); })) << session.Log();
    ASSERT_EQ(1u, cues.size());
    EXPECT_NEAR(1.1, cues[0] / 44100.0, 0.015);
    ASSERT_TRUE(session.Menu(window, {"Right", "Down"})) << session.Log();
    session.Screenshot("silence-markers-undo-named");
    MenuWaysSession::Keys(window, {"Escape", "Escape"}, 200, true);
    // One undo takes the marker back.
    MenuWaysSession::Keys(window, {"ctrl+z", "ctrl+s"}, 200, true);
    EXPECT_TRUE(WaitUntil([&] { return MenuWaysCuePoints(speech).empty(); })) << session.Log();
}

// An effect stack handed to the program is installed once the user agrees;
// Effects › Effect Stacks › its name applies it as one edit named after it,
// which gives what sox gives for the same chain, and one undo takes back.
TEST(ProgramMenuWays, AnInstalledEffectStackAppliesAsOneEdit)
{
    MENU_WAYS_SESSION(session, scratch);
    const std::string sound = scratch / "sound.wav", expected = scratch / "expected.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", sound, "synth", "2", "sine", "300-900",
                           "sine", "500", "fade", "0.5", "2", "0.2"}), "");
    ASSERT_EQ(MakeFixture({"sox", sound, expected, "gain", "-6", "reverse"}), "");
    const std::string original = scratch / "original.wav";
    ASSERT_EQ(MakeFixture({"cp", sound, original}), "");
    const std::string stack = scratch / "quieter backwards.stack";
    PNTest::WriteFile(stack, "(effect-stack (name \"quieter backwards\") (effects (gain -6.0) (reverse)))\n");

    session.Start({sound, stack});
    const std::string question = session.WaitForWindow("^Install Effect Stack\\?$");
    ASSERT_FALSE(question.empty()) << session.Log();
    session.Screenshot("stack-question");
    MenuWaysSession::Keys(question, {"Return"}, 200, true);
    ASSERT_TRUE(WaitUntil([&] {
        return !PNTest::FolderEntries(scratch / "config/peltrane/Effect Stacks").empty();
    })) << session.Log();
    const std::string window = session.WaitForWindow("^sound\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    ASSERT_TRUE(session.WaitUntilDrawn(window, "stack-opened"));

    // Effects › Effect Stacks (the last item) › quieter backwards.
    ASSERT_TRUE(session.Menu(window, {"Right", "Right", "Up", "Right"})) << session.Log();
    session.Screenshot("stack-menu");
    MenuWaysSession::Keys(window, {"Return"}, 200, true);
    EXPECT_TRUE(WaitUntil([&] { return ProgramSession::WindowName(window).find('*') != std::string::npos; }))
        << "the document is not marked modified: " << ProgramSession::WindowName(window);
    // Edit's first item names the step.
    ASSERT_TRUE(session.Menu(window, {"Right", "Down"})) << session.Log();
    session.Screenshot("stack-undo-named");
    MenuWaysSession::Keys(window, {"Escape", "Escape"}, 200, true);
    MenuWaysSession::Keys(window, {"ctrl+s"}, 200, true);
    ASSERT_TRUE(WaitUntil([&] { return DifferencePeakDb(sound, original) > -60; })) << session.Log();
    EXPECT_EQ(SoxFrames(expected), SoxFrames(sound));
    // Within the last bit of 16-bit samples of what sox makes.
    EXPECT_LT(DifferencePeakDb(sound, expected), -80.0);

    // One undo takes the whole stack back.
    MenuWaysSession::Keys(window, {"ctrl+z", "ctrl+s"}, 200, true);
    EXPECT_TRUE(WaitUntil([&] { return DifferencePeakDb(sound, original) == -INFINITY; }))
        << DifferencePeakDb(sound, original);
}

} // namespace

namespace {

// What ffprobe finds at the start of an MP3 file: the encoder delay the
// information frame tells (the stream starts later by it) and where the
// first audio frame begins.
struct Mp3Start {
    double startTime = -1;
    long firstPacket = -1;
};

Mp3Start ProbedMp3Start(const std::string& path)
{
    Mp3Start start;
    const std::string time =
        RunTool({"ffprobe", "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", path}).out;
    const std::string pos = RunTool({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "packet=pos",
                                     "-of", "csv=p=0", "-read_intervals", "%+#1", path})
                                .out;
    if (!time.empty() && time[0] != 'N')
        start.startTime = std::stod(time);
    if (!pos.empty())
        start.firstPacket = std::stol(pos);
    return start;
}

} // namespace

// The settings of the rulers, the gestures, the player, MP3 exports and
// recording, each through its way in (the View menu, or its Preferences page
// by the keyboard from the page's first control); each reaches the
// preferences file at once, and the next run starts with them: the rulers
// at the size chosen, a gesture on one channel taking both, and an MP3
// export without its information frame (ffprobe no longer finds the encoder
// delay it tells, and the first audio frame starts where the frame was).
TEST(ProgramMenuWays, ViewAndPreferencesSettingsAreReachedAndKept)
{
    MENU_WAYS_SESSION(session, scratch);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "2", "sine", "440",
                           "gain", "-6"}), "");
    struct Case {
        const char* name;
        // Keys to the document window (a menu) or to the Preferences dialog
        // (after Ctrl+Page Down `page` times); what is typed then, if anything.
        std::vector<std::string> keys;
        int page;
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {
        {"View › Time Format › Samples", {"Right", "Right", "Right", "Right", "Up", "Up", "Right", "Down", "Return"},
         -1, nullptr, "(time-format . sample)"},
        {"View › Lock Channels Together", {"Right", "Right", "Right", "Right", "Up", "Return"}, -1, nullptr,
         "(lock-channels-together . #t)"},
        // General: four check boxes, a choice (two stops), then the MP3 export's.
        {"General › information frame", {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}, 0, nullptr,
         "(omit-xing-header . #t)"},
        // Playback: four check boxes and three choices, then the pitch.
        {"Playback › keep the pitch", {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}, 1,
         nullptr, "(player-preserve-pitch . #f)"},
        // Devices: two devices with their channels and the buffer, then the rate.
        {"Devices › sample rate", {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}, 2, nullptr,
         "(match-sample-rate . #f)"},
        // Display: three check boxes, a number and a choice, then the rulers.
        {"Display › ruler text size", {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "ctrl+a"}, 3, "18",
         "(ruler-font-size . 18)"},
        {"Display › recording view span", {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "ctrl+a"}, 3, "30",
         "(recording-visible . 30.0)"},
    };
    const auto prefsText = [&] {
        const std::vector<std::string> files = PNTest::TextLines(
            RunTool({"find", scratch / "config", scratch / "data", "-type", "f", "-name", "Preferences"}).out);
        return files.empty() ? std::string() : PNTest::ReadFile(files.front());
    };
    const auto start = [&](PNTest::EditsDriver& driver) {
        const std::string window = session.OpenWithDriver(tone, "^tone\\.wav");
        return !window.empty() && session.WaitUntilDrawn(window, "opened") &&
                       WaitUntil([&] { return driver.Ask("(has-current-document?)") == "#t"; })
                   ? window
                   : std::string();
    };
    const std::string before = scratch / "before.mp3";
    const std::string after = scratch / "after.mp3";
    const auto exportMp3 = [](PNTest::EditsDriver& driver, const std::string& path) {
        return driver.Ask("(sound-effect-export-sound (current-effect current-document-number) \"" + path +
                          "\" '(mp3 (bitrate . 128)))");
    };

    PNTest::EditsDriver driver(scratch / "driver");
    std::string window = start(driver);
    ASSERT_FALSE(window.empty()) << session.Log();
    EXPECT_EQ("#f", exportMp3(driver, before).value_or("no answer")) << session.Log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.page < 0) {
            ASSERT_TRUE(session.Menu(window, c.keys)) << session.Log();
        } else {
            MenuWaysSession::Keys(window, {"ctrl+comma"}, 50, true);
            const std::string dialog = session.WaitForWindow("^Preferences$");
            ASSERT_FALSE(dialog.empty()) << session.Log();
            ASSERT_TRUE(session.WaitUntilTakesInput(dialog, true)) << session.Log();
            for (int i = 0; i < c.page; ++i)
                MenuWaysSession::Keys(dialog, {"ctrl+Next"}, 300);
            MenuWaysSession::Keys(dialog, c.keys, 100);
            if (c.typed)
                MenuWaysSession::Type(c.typed);
            session.Screenshot(std::string("prefs-page-") + std::to_string(c.page));
            MenuWaysSession::Keys(dialog, {"Return"});
            ASSERT_TRUE(WaitUntil([] { return ProgramSession::FindWindow("^Preferences$").empty(); }));
        }
        std::string text;
        EXPECT_TRUE(WaitUntil([&] { return (text = prefsText()).find(c.kept) != std::string::npos; },
                              std::chrono::seconds(10)))
            << text;
    }
    // The View menu shows both choices ticked.
    ASSERT_TRUE(session.Menu(window, {"Right", "Right", "Right", "Right", "Up", "Up", "Right"})) << session.Log();
    session.Screenshot("view-menu");
    MenuWaysSession::Keys(window, {"Escape", "Escape", "Escape"}, 200);
    ASSERT_TRUE(driver.Ask("(edits-test-stop)")) << session.Log();
    MenuWaysSession::Keys(window, {"ctrl+q"}, 200, true);
    ASSERT_TRUE(session.WaitForExit()) << session.Log();

    PNTest::EditsDriver again(scratch / "driver-again");
    window = start(again);
    ASSERT_FALSE(window.empty()) << session.Log();
    session.Screenshot("rulers-kept");
    EXPECT_EQ("18", again.Ask("(get-ruler-font-size)").value_or("no answer"));
    // A drag over the first channel alone selects both.
    const ProgramSession::Geometry g = ProgramSession::ClientGeometry(window);
    ProgramSession::Drag(g.x + g.width / 3, g.y + g.height * 45 / 100, g.x + g.width / 2, g.y + g.height * 50 / 100);
    std::string selected;
    EXPECT_TRUE(WaitUntil([&] {
        selected = again.Ask("(map length (selection-serialize (current-selection current-document-number)))")
                       .value_or("");
        return selected == "(1 1)";
    }, std::chrono::seconds(10))) << selected;
    EXPECT_EQ("#f", exportMp3(again, after).value_or("no answer")) << session.Log();
    const Mp3Start with = ProbedMp3Start(before), without = ProbedMp3Start(after);
    EXPECT_GT(with.startTime, 0.0) << "the first export tells its encoder delay";
    EXPECT_EQ(0.0, without.startTime) << "an information frame tells an encoder delay";
    EXPECT_LT(without.firstPacket, with.firstPacket);
    ASSERT_TRUE(again.Ask("(edits-test-stop)")) << session.Log();
    MenuWaysSession::Keys(window, {"ctrl+q"}, 200, true);
    ASSERT_TRUE(session.WaitForExit()) << session.Log();
}

namespace {

// The columns of the window's lower half where a handle line stands: runs
// of at least 40 pixels of the handles' grey, from the left.
std::vector<int> HandleColumns(const std::vector<uint8_t>& shot, const ProgramSession::Geometry& g)
{
    std::vector<int> columns;
    for (int x = g.x; x < g.x + g.width; ++x) {
        int run = 0, longest = 0;
        for (int y = g.y + g.height / 2; y < g.y + g.height - 30; ++y) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            const bool grey = std::abs(int(p[0]) - 100) < 12 && std::abs(int(p[1]) - 100) < 12 &&
                              std::abs(int(p[2]) - 100) < 12;
            run = grey ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest >= 40 && (columns.empty() || x > columns.back() + 2))
            columns.push_back(x);
    }
    return columns;
}

// The RMS level sox measures over [from, from + length) seconds of a file, in dB.
double SoxRmsDb(const std::string& path, double from, double length)
{
    const PNTest::ToolResult r = PNTest::RunToolWith(
        {"sox", path, "-n", "trim", std::to_string(from), std::to_string(length), "stats"}, [] {
            PNTest::ToolOptions o;
            o.errorsToOutput = true;
            return o;
        }());
    static const PNTest::Pattern rms(R"(RMS lev dB\s+(-?[0-9.]+|-inf))");
    std::vector<std::string> m;
    if (!rms.Search(r.out, &m))
        return NAN;
    return m[1] == "-inf" ? -INFINITY : std::stod(m[1]);
}

} // namespace

// Gain and Fade In over the middle second of a tone, each from the Effects
// menu, leave a handle at each end of their range; the end handle dragged
// half a second to the left ends the edit there (sox: the half second after
// it is at full level again, the start of the range still lower), Undo still
// names the edit, and one Undo takes it back whole (sox finds no difference
// from the file as it was).
TEST(ProgramMenuWays, AnEditsHandleMovesItsEndAsOneUndoStep)
{
    struct Case {
        const char* name;
        int entry; // Downs to the effect in the Effects menu
        std::vector<std::string> typed; // keys into the dialog's first field
    };
    const Case cases[] = {{"Gain", 1, {"minus", "1", "2"}}, {"Fade In", 2, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MENU_WAYS_SESSION(session, scratch);
        const std::string tone = scratch / "tone.wav";
        const std::string original = scratch / "original.wav";
        ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "2", "sine", "440",
                               "gain", "-6"}), "");
        ASSERT_EQ(MakeFixture({"cp", tone, original}), "");
        PNTest::EditsDriver driver(scratch / "driver");
        const std::string window = session.OpenWithDriver(tone, "^tone\\.wav", &driver);
        ASSERT_FALSE(window.empty());
        ASSERT_TRUE(session.WaitUntilDrawn(window, "opened")) << session.Log();
        ASSERT_TRUE(
            driver.Ask("(set-selection current-document-number (make-simple-selection 22050 66150 '(0 1)))"));

        std::vector<std::string> keys{"Right", "Right"};
        keys.insert(keys.end(), size_t(c.entry), "Down");
        keys.push_back("Return");
        ASSERT_TRUE(session.Menu(window, keys)) << session.Log();
        const std::string dialog = session.WaitForWindow(std::string("^") + c.name + "$");
        ASSERT_FALSE(dialog.empty()) << session.Log();
        ASSERT_TRUE(session.WaitUntilTakesInput(dialog, true)) << session.Log();
        if (!c.typed.empty()) {
            MenuWaysSession::Keys(dialog, {"ctrl+a"}, 100, true);
            MenuWaysSession::Keys(dialog, c.typed, 100);
        }
        session.Screenshot("dialog");
        MenuWaysSession::Keys(dialog, {"Return"}, 100, true);
        const std::string undo = std::string("Undo ") + c.name;
        ASSERT_TRUE(WaitUntil([&] { return driver.Ask("(edits-test-undo-label)") == undo; })) << session.Log();
        ASSERT_TRUE(driver.Ask("(set-selection current-document-number (new-selection))"));

        const ProgramSession::Geometry g = ProgramSession::ClientGeometry(window);
        std::vector<int> handles;
        ASSERT_TRUE(WaitUntil([&] {
            return (handles = HandleColumns(session.Screenshot("handles"), g)).size() >= 2;
        })) << handles.size() << " handle lines";
        const int begin = handles.front(), end = handles.back();
        // Half a second to the left: half the distance between the handles.
        const int y = g.y + g.height * 70 / 100;
        ProgramSession::Drag(end, y, end - (end - begin) / 2, y, 20);
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<int> now = HandleColumns(session.Screenshot("handle-dragged"), g);
            return now.size() >= 2 && now.back() < end - (end - begin) / 4;
        })) << session.Log();
        EXPECT_EQ(undo, driver.Ask("(edits-test-undo-label)").value_or("no answer"));
        EXPECT_TRUE(WaitUntil([&] { return ProgramSession::WindowName(window).find('*') != std::string::npos; }));

        MenuWaysSession::Keys(window, {"ctrl+s"}, 200, true);
        ASSERT_TRUE(WaitUntil([&] { return ProgramSession::WindowName(window).find('*') == std::string::npos; }));
        const double full = SoxRmsDb(original, 1.1, 0.3);
        EXPECT_NEAR(full, SoxRmsDb(tone, 1.1, 0.3), 0.5) << "the edit ends where its handle was left";
        EXPECT_LT(SoxRmsDb(tone, 0.55, 0.2), full - 6) << "the edit's start stays";

        MenuWaysSession::Keys(window, {"ctrl+z"}, 200, true);
        EXPECT_TRUE(WaitUntil([&] { return driver.Ask("(edits-test-undo-label)") == "Undo"; }));
        MenuWaysSession::Keys(window, {"ctrl+s"}, 200, true);
        EXPECT_TRUE(WaitUntil([&] { return DifferencePeakDb(tone, original) == -INFINITY; }))
            << "one undo leaves a difference of " << DifferencePeakDb(tone, original) << " dB";
        ASSERT_TRUE(driver.Ask("(edits-test-stop)")) << session.Log();
        MenuWaysSession::Keys(window, {"ctrl+q"}, 200, true);
        ASSERT_TRUE(session.WaitForExit()) << session.Log();
    }
}

namespace {

// The text of the last message box titled `title` as the program's log
// records it when it shows one: the description's lines, joined.
std::string LoggedAlertText(const std::string& log, const std::string& title)
{
    std::string text;
    bool inTitle = false, inDescription = false;
    for (const std::string& line : PNTest::TextLines(log)) {
        const size_t info = line.find("[INFO]  ");
        if (line.find("AlertProcedures.cpp") == std::string::npos || info == std::string::npos)
            continue;
        const std::string said = line.substr(info + 8);
        if (said.rfind(" - Title: ", 0) == 0) {
            inTitle = said == " - Title: " + title;
            inDescription = false;
        } else if (inTitle && said.rfind(" - Description: ", 0) == 0) {
            text = said.substr(16);
            inDescription = true;
        } else if (said.rfind(" - ", 0) == 0) {
            inDescription = false;
        } else if (inDescription) {
            text += "\n" + said;
        }
    }
    return text;
}

// Dark (text) pixels in a column range of the screenshot, within rows y0..y1.
bool HasDarkPixels(const std::vector<uint8_t>& rgb, int x0, int x1, int y0, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (const uint8_t* p = ProgramSession::Pixel(rgb, x, y); p && p[0] < 100 && p[1] < 100 && p[2] < 100)
                return true;
    return false;
}

} // namespace

// With no recogniser library and no model server, each Speech entry that
// recognises says so in one box, on the screen whole: each missing library
// once however many engines need it, the missing server once, and what the
// user provides with the variables the program reads.
TEST(ProgramMenuWays, SpeechSetupNamesEachMissingPieceOnce)
{
    MENU_WAYS_SESSION(session, scratch);
    for (const char* name : {"PELTRANE_WHISPER_LIBRARY", "PELTRANE_SHERPA_LIBRARY", "PELTRANE_MODEL_SERVER"})
        unsetenv(name);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1", tone, "synth", "1", "sine", "440"}), "");
    const std::string window = session.OpenDocument({tone}, "^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();

    struct Case {
        int downs; // to the entry in the Speech menu
        const char* title;
        const char* sherpaEngines;
    } const cases[] = {
        {1, "Transcribe", "Parakeet: "},
        {2, "Speech Models", "Zipformer, Nemotron and Parakeet: "},
        {3, "Real-Time Transcription", "Zipformer and Nemotron: "},
    };
    const ProgramSession::Geometry screen{0, 0, ProgramSession::kScreenWidth, ProgramSession::kScreenHeight};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::string> keys{"Left", "Left"};
        keys.insert(keys.end(), size_t(c.downs), "Down");
        keys.push_back("Return");
        ASSERT_TRUE(session.Menu(window, keys)) << session.Log();
        const std::string pattern = std::string("^") + c.title + "$";
        const std::string box = session.WaitForWindow(pattern);
        ASSERT_FALSE(box.empty()) << session.Log();
        const ProgramSession::Geometry g = ProgramSession::SettledGeometry(box);
        EXPECT_TRUE(g.Inside(screen)) << g;
        session.Screenshot(std::string("speech-setup-") + std::to_string(c.downs));

        const std::string text = LoggedAlertText(session.Log(), c.title);
        EXPECT_EQ(0u, text.rfind("Speech recognition is unavailable.", 0)) << text;
        EXPECT_EQ(1u, Occurrences(text, "could not be loaded from \"libwhisper.so\"")) << text;
        EXPECT_EQ(1u, Occurrences(text, "could not be loaded from \"libsherpa-onnx-c-api.so\"")) << text;
        EXPECT_EQ(1u, Occurrences(text, c.sherpaEngines)) << text;
        EXPECT_EQ(1u, Occurrences(text, "No speech model server is configured: set PELTRANE_MODEL_SERVER")) << text;
        EXPECT_EQ(1u, Occurrences(text, "from its own source")) << text;
        for (const char* variable : {"PELTRANE_WHISPER_LIBRARY", "PELTRANE_SHERPA_LIBRARY"})
            EXPECT_EQ(2u, Occurrences(text, variable)) << variable << " in the reason and in the setup\n" << text;

        MenuWaysSession::Keys(box, {"Return"}, 200, true);
        ASSERT_TRUE(WaitUntil([&] { return session.FindWindow(pattern).empty(); })) << "OK left it open";
    }
    MenuWaysSession::Keys(window, {"ctrl+q"}, 200, true);
    EXPECT_TRUE(session.WaitForExit()) << session.Log();
}

// With recogniser libraries (the tests' stand-ins) but no model server,
// Speech Models says the server is missing as it opens, and an installation
// it refuses says why in lines that fit the dialog: nothing of the reason
// runs past the status line's right end, and it takes a second line.
TEST(ProgramMenuWays, SpeechModelsSayTheMissingServerWhole)
{
    MENU_WAYS_SESSION(session, scratch);
    setenv("PELTRANE_WHISPER_LIBRARY", PN_BINARY_DIR "/Tests/Speech/libwhisper-standin.so", 1);
    setenv("PELTRANE_SHERPA_LIBRARY", PN_BINARY_DIR "/Tests/Speech/libsherpa-standin.so", 1);
    unsetenv("PELTRANE_MODEL_SERVER");
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "1", tone, "synth", "1", "sine", "440"}), "");
    const std::string window = session.OpenDocument({tone}, "^tone\\.wav");
    unsetenv("PELTRANE_WHISPER_LIBRARY");
    unsetenv("PELTRANE_SHERPA_LIBRARY");
    ASSERT_FALSE(window.empty()) << session.Log();

    ASSERT_TRUE(session.Menu(window, {"Left", "Left", "Down", "Down", "Return"})) << session.Log();
    const std::string dialog = session.WaitForWindow("^Speech Models$");
    ASSERT_FALSE(dialog.empty()) << session.Log();
    // The content, 540 by 188 points, within the window's client area (which
    // may have a border of its own around it).
    const ProgramSession::Geometry client = ProgramSession::SettledGeometry(dialog);
    ASSERT_GE(client.width, 540) << client;
    ASSERT_GE(client.height, 188) << client;
    const ProgramSession::Geometry g{client.x + (client.width - 540) / 2, client.y + (client.height - 188) / 2, 540,
                                     188};
    // The status line: 52 points from the content's top, three lines high,
    // 20 points in from either side.
    const int top = g.y + 52, second = g.y + 52 + 20, bottom = g.y + 52 + 54;
    const int right = g.x + 520;
    auto statusLine = [&](const std::vector<uint8_t>& shot) {
        std::vector<uint8_t> rows;
        for (int y = top; y < bottom; ++y)
            for (int x = g.x; x < g.x + g.width; ++x)
                if (const uint8_t* p = ProgramSession::Pixel(shot, x, y))
                    rows.insert(rows.end(), p, p + 3);
        return rows;
    };
    std::vector<uint8_t> shot;
    ASSERT_TRUE(WaitUntil([&] {
        shot = session.Screenshot("speech-models-opened");
        return HasDarkPixels(shot, g.x + 20, g.x + 200, second, bottom);
    })) << "the missing server is said in two lines";
    EXPECT_TRUE(HasDarkPixels(shot, g.x + 20, g.x + 200, top, second));
    EXPECT_FALSE(HasDarkPixels(shot, right, g.x + g.width, top, bottom)) << "text past the status line";
    const std::vector<uint8_t> opened = statusLine(shot);

    // Install: the first button of the row along the bottom.
    ProgramSession::Click(g.x + 75, g.y + 157);
    ASSERT_TRUE(WaitUntil([&] {
        shot = session.Screenshot("speech-models-refused");
        return statusLine(shot) != opened && HasDarkPixels(shot, g.x + 20, g.x + 200, second, bottom);
    })) << "the refusal is said in two lines";
    EXPECT_FALSE(HasDarkPixels(shot, right, g.x + g.width, top, bottom)) << "text past the status line";
    MenuWaysSession::Keys(dialog, {"Escape"}, 200, true);
    EXPECT_TRUE(WaitUntil([&] { return session.FindWindow("^Speech Models$").empty(); })) << "Escape left it open";
    MenuWaysSession::Keys(window, {"ctrl+q"}, 200, true);
    EXPECT_TRUE(session.WaitForExit()) << session.Log();
}
