// The Preferences dialog of the real program, reached through Edit ›
// Preferences (Ctrl+,) and driven with the keyboard as a user would: every
// page shows whole, centred on the document window; what is chosen reaches
// the preferences file at once and takes effect (the toolbar's cursor
// position grows, new windows draw with plain bitmaps, the level meter
// follows the weighting chosen, a new document has the chosen type, channels, rate and
// depth, files opened together are merged, playback goes to the chosen
// device channels with the chosen buffer size), and the next run honours it
// again. ffprobe, sox and jack_rec are
// the oracles; the screenshots of every page are kept for a person to see.

#include "AudioHardware/support/AudioTestEnv.h"
#include "Program/support/ProgramSession.h"
#include "Support/Pattern.h"
#include "Support/ScreenGrab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using PNTest::MakeFixture;
using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::WaitUntil;

bool HavePrefsTools(const std::vector<std::string>& tools)
{
    for (const std::string& tool : tools)
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

// The preferences file the program keeps in the per-user folders, or empty.
std::string PrefsFileText(const PNTest::ScratchFolder& scratch)
{
    const std::vector<std::string> files = PNTest::TextLines(
        RunTool({"find", scratch / "config", scratch / "data", "-type", "f", "-name", "Preferences"}).out);
    return files.empty() ? std::string() : PNTest::ReadFile(files.front());
}

// The file is written when OK is pressed, not only when the program quits.
::testing::AssertionResult PrefsFileHolds(const PNTest::ScratchFolder& scratch, const std::string& entry)
{
    std::string text;
    if (WaitUntil([&] { return (text = PrefsFileText(scratch)).find(entry) != std::string::npos; },
                  std::chrono::seconds(10)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no " << entry << " in the preferences file:\n" << text;
}

// Edit › Preferences through its shortcut; the dialog's window, or empty.
std::string OpenPrefsDialog(const std::string& window)
{
    ProgramSession::Keys(window, {"ctrl+comma"}, 50, true);
    return ProgramSession::WaitForWindow("^Preferences$");
}

// The next page (Ctrl+Page Down): its first control takes the focus. Done
// once the row of tabs along the dialog's top marks another page (the
// controls below may blink their text cursors meanwhile).
::testing::AssertionResult NextPrefsPage(const std::string& dialog)
{
    const ProgramSession::Geometry g = ProgramSession::ClientGeometry(dialog);
    const auto shown = [&] { return PNTest::GrabScreen(g.x, g.y, g.width, std::min(g.height, 70)); };
    const std::vector<uint8_t> before = shown();
    ProgramSession::Keys(dialog, {"ctrl+Next"});
    if (!before.empty() && WaitUntil([&] {
            const std::vector<uint8_t> now = shown();
            return !now.empty() && now != before;
        }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the dialog did not turn to its next page";
}

// Replaces the text of the control that has the focus (a choice takes the
// label of one of its entries).
void TypeIntoPrefsControl(const std::string& dialog, const std::string& text)
{
    ProgramSession::Keys(dialog, {"ctrl+a"});
    ProgramSession::Type(text);
}

// Rows of the screen, inside the window's client area, holding dark pixels
// (text) over the right half of the toolbar, where the cursor position is.
int CursorTextRows(const std::vector<uint8_t>& shot, const ProgramSession::Geometry& client)
{
    int rows = 0;
    for (int y = client.y; y < client.y + 100; ++y) {
        bool dark = false;
        for (int x = client.x + client.width * 55 / 100; x < client.x + client.width * 88 / 100 && !dark; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            dark = p[0] < 80 && p[1] < 80 && p[2] < 80;
        }
        rows += dark;
    }
    return rows;
}

// Green pixels (the level meter's scale, value and weighting) in the
// bottom right corner of the window's client area, where the meter is.
int MeterGreenPixels(const std::vector<uint8_t>& shot, const ProgramSession::Geometry& client)
{
    int green = 0;
    for (int y = client.y + client.height - 120; y < client.y + client.height; ++y)
        for (int x = client.x + client.width - 60; x < client.x + client.width; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            green += p[1] > 150 && p[0] < 100 && p[2] < 100;
        }
    return green;
}

// The dialog's client area lies on the screen and is centred on the
// document window's.
::testing::AssertionResult CentredOn(const std::string& dialog, const std::string& window)
{
    const ProgramSession::Geometry d = ProgramSession::SettledGeometry(dialog);
    const ProgramSession::Geometry w = ProgramSession::ClientGeometry(window);
    const ProgramSession::Geometry screen{0, 0, ProgramSession::kScreenWidth, ProgramSession::kScreenHeight};
    if (!d.Inside(screen) || std::abs(d.CentreX() - w.CentreX()) > 4 || std::abs(d.CentreY() - w.CentreY()) > 4)
        return ::testing::AssertionFailure() << "dialog " << d << " over window " << w;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult QuitsThroughTheMenu(ProgramSession& session, const std::string& window)
{
    ProgramSession::Keys(window, {"ctrl+q"}, 50, true);
    const std::optional<int> exit = session.WaitForExit();
    if (!exit || *exit != 0)
        return ::testing::AssertionFailure() << "did not quit cleanly\n" << session.Log();
    return ::testing::AssertionSuccess();
}

// One stream's entry of ffprobe's answer.
std::string StreamEntry(const std::string& path, const std::string& entry)
{
    return RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=" + entry, "-of",
                    "default=noprint_wrappers=1:nokey=1", path})
        .out;
}

TEST(ProgramPreferences, EveryPageShowsWholeAndWhatIsChosenTakesEffectAndOutlivesTheRun)
{
    if (!HavePrefsTools({"Xvfb", "xdotool", "openbox", "ffmpeg", "ffprobe"})) {
        GTEST_SKIP() << "Xvfb, xdotool, openbox, ffmpeg and ffprobe are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    ProgramSession::Options options;
    options.instance = "prefs-pages";
    options.windowManager = true;
    ProgramSession session(scratch.Path(), options);
    ASSERT_TRUE(session.Ready());

    session.Start({});
    std::string window = session.WaitForWindow("^Untitled\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    const ProgramSession::Geometry client = ProgramSession::SettledGeometry(window);
    // Measured once the window is drawn: a slow start shows it black at
    // first, and black counts as text everywhere.
    std::vector<uint8_t> first;
    ASSERT_TRUE(WaitUntil([&] {
        first = session.Screenshot("0-toolbar-before");
        const int rows = CursorTextRows(first, client);
        return rows > 0 && rows < 60;
    })) << session.Log();
    const int cursorRowsBefore = CursorTextRows(first, client);
    const int meterGreenBefore = MeterGreenPixels(first, client);

    std::string dialog = OpenPrefsDialog(window);
    ASSERT_FALSE(dialog.empty()) << session.Log();
    EXPECT_TRUE(CentredOn(dialog, window));
    // General: the first check box has the focus; a choice is a text box
    // and its button, two stops for Tab.
    session.Screenshot("1-general");
    ProgramSession::Keys(dialog, {"Tab", "Tab", "Tab", "space", "Tab"});
    TypeIntoPrefsControl(dialog, "Merge their channels into one document");
    ASSERT_TRUE(NextPrefsPage(dialog));
    session.Screenshot("2-playback");
    // "Play the input while recording" on, then the scrubbing mode.
    ProgramSession::Keys(dialog, {"Tab", "Tab", "space", "Tab", "Tab"});
    TypeIntoPrefsControl(dialog, "Follow the pointer like tape");
    ProgramSession::Keys(dialog, {"Tab", "Tab"});
    TypeIntoPrefsControl(dialog, "3 s (short term)");
    ProgramSession::Keys(dialog, {"Tab", "Tab"});
    TypeIntoPrefsControl(dialog, "K-weighted (LUFS)");
    ASSERT_TRUE(NextPrefsPage(dialog));
    session.Screenshot("3-devices");
    ProgramSession::Keys(dialog, {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
    TypeIntoPrefsControl(dialog, "1024");
    ASSERT_TRUE(NextPrefsPage(dialog));
    session.Screenshot("4-display");
    // The large cursor position, then plain bitmaps for new windows.
    ProgramSession::Keys(dialog, {"Tab", "space", "Tab", "Tab", "Tab"});
    TypeIntoPrefsControl(dialog, "Plain bitmaps");
    ASSERT_TRUE(NextPrefsPage(dialog));
    session.Screenshot("5-new-documents");
    TypeIntoPrefsControl(dialog, "FLAC");
    ProgramSession::Keys(dialog, {"Tab", "Tab"});
    TypeIntoPrefsControl(dialog, "1");
    ProgramSession::Keys(dialog, {"Tab"});
    TypeIntoPrefsControl(dialog, "48000 Hz");
    ProgramSession::Keys(dialog, {"Tab", "Tab"});
    TypeIntoPrefsControl(dialog, "24");
    session.Screenshot("6-new-documents-chosen");
    ProgramSession::Keys(dialog, {"Return"});
    ASSERT_TRUE(WaitUntil([] { return ProgramSession::FindWindow("^Preferences$").empty(); })) << session.Log();

    for (const char* entry :
         {"(ask-multi-file-behavior-when-alt-pressed . #t)", "(multi-file-behavior . merge)",
          "(should-play-through . #t)", "(scrubbing-mode . tape)",
          "(loudness-window . 3.0)", "(loudness-mode . LUFS)", "(preferred-buffer-size . 1024)",
          "(big-cursor-position . #t)", "(default-type . \"FLAC\")", "(new-document-channels . 1)",
          "(new-document-rate . 48000.0)", "(new-document-depth . 24)", "(preferred-renderer . \"gdi\")"})
        EXPECT_TRUE(PrefsFileHolds(scratch, entry));

    // The toolbar's cursor position is drawn larger at once.
    int cursorRowsAfter = 0;
    EXPECT_TRUE(WaitUntil([&] {
        cursorRowsAfter = CursorTextRows(session.Screenshot("7-toolbar-after"), client);
        return cursorRowsAfter >= cursorRowsBefore + 4;
    }, std::chrono::seconds(10))) << cursorRowsBefore << " rows of text before, " << cursorRowsAfter << " after";

    // File › New: a FLAC document of one channel at 48 kHz; saved as offered,
    // a 24-bit FLAC file.
    ProgramSession::Keys(window, {"ctrl+n"}, 50, true);
    const std::string fresh = session.WaitForWindow("^Untitled 2\\.flac");
    ASSERT_FALSE(fresh.empty()) << session.Log();
    // A new window draws with plain bitmaps, the first one kept OpenGL.
    const PNTest::Pattern bitmaps(R"(driver information:\n[^\n]*\] +GDI\+\n)");
    EXPECT_TRUE(WaitUntil([&] { return bitmaps.Search(session.Log()); })) << session.Log();
    EXPECT_NE(std::string::npos, session.Log().find("OpenGL Renderer")) << session.Log();
    ProgramSession::Keys(fresh, {"ctrl+s"}, 50, true);
    const std::string panel = session.WaitForWindow("^Save As$");
    ASSERT_FALSE(panel.empty()) << session.Log();
    session.Screenshot("8-save-as");
    ProgramSession::Keys(panel, {"Return"});
    const std::string saved = scratch / "home/Untitled 2.flac";
    ASSERT_TRUE(WaitUntil([&] { return StreamEntry(saved, "codec_name") == "flac\n"; })) << session.Log();
    EXPECT_EQ("1\n", StreamEntry(saved, "channels"));
    EXPECT_EQ("48000\n", StreamEntry(saved, "sample_rate"));
    EXPECT_EQ("24\n", StreamEntry(saved, "bits_per_raw_sample"));
    ASSERT_TRUE(QuitsThroughTheMenu(session, window));

    // The next run: its empty document is a FLAC one; two files chosen
    // together in File › Open become one document with the channels of
    // both; and the dialog shows what was chosen.
    RunTool({"rm", saved});
    for (const char* name : {"low.wav", "high.wav"})
        EXPECT_EQ(MakeFixture({"sox", "-n", "-r", "22050", "-c", "1", scratch / ("home/" + std::string(name)), "synth",
                               "1", "sine", name[0] == 'l' ? "440" : "660"}), "");
    session.Start({});
    window = session.WaitForWindow("^Untitled\\.flac");
    ASSERT_FALSE(window.empty()) << session.Log();
    // Its level meter is K-weighted from the start: "LUFS" where "RMS" was.
    const ProgramSession::Geometry again = ProgramSession::SettledGeometry(window);
    int meterGreenAfter = 0;
    EXPECT_TRUE(WaitUntil([&] {
        meterGreenAfter = MeterGreenPixels(session.Screenshot("9-restarted"), again);
        return meterGreenAfter > meterGreenBefore + 10;
    }, std::chrono::seconds(10))) << meterGreenBefore << " green pixels before, " << meterGreenAfter << " after";
    ProgramSession::Keys(window, {"ctrl+o"}, 50, true);
    const std::string open = session.WaitForWindow("^Open$");
    ASSERT_FALSE(open.empty()) << session.Log();
    ProgramSession::Keys(open, {"ctrl+a"});
    session.Screenshot("9-open-both");
    ProgramSession::Keys(open, {"Return"});
    const std::string merged = session.WaitForWindow("^Untitled 2\\.flac");
    ASSERT_FALSE(merged.empty()) << session.Log();
    EXPECT_TRUE(ProgramSession::FindWindow("(low|high)\\.wav").empty()) << "the files opened one by one";
    ProgramSession::Keys(merged, {"ctrl+s"}, 50, true);
    const std::string mergedPanel = session.WaitForWindow("^Save As$");
    ASSERT_FALSE(mergedPanel.empty()) << session.Log();
    ProgramSession::Keys(mergedPanel, {"Return"});
    ASSERT_TRUE(WaitUntil([&] { return StreamEntry(saved, "channels") == "2\n"; })) << session.Log();
    ProgramSession::Keys(merged, {"ctrl+w"}, 50, true);
    ASSERT_TRUE(WaitUntil([&] { return ProgramSession::FindWindow("^Untitled 2").empty(); })) << session.Log();
    dialog = OpenPrefsDialog(window);
    ASSERT_FALSE(dialog.empty()) << session.Log();
    session.Screenshot("9-general-again");
    ASSERT_TRUE(NextPrefsPage(dialog));
    session.Screenshot("9-playback-again");
    ProgramSession::Keys(dialog, {"Escape"});
    ASSERT_TRUE(WaitUntil([] { return ProgramSession::FindWindow("^Preferences$").empty(); })) << session.Log();
    ASSERT_TRUE(QuitsThroughTheMenu(session, window));
}

// The output ports of the program's own JACK client, in the order JACK lists them.
std::vector<std::string> ProgramOutputPorts(const PNTest::JackDummyServer& jack)
{
    std::vector<std::string> ports;
    for (const std::string& port : jack.Ports())
        if (port.rfind("system:", 0) != 0 && port.find(":out_") != std::string::npos)
            ports.push_back(port);
    return ports;
}

// The RMS amplitude sox reports for one channel of a file, or -1.
double ChannelRms(const std::string& path, int channel)
{
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    const PNTest::ToolResult stat =
        PNTest::RunToolWith({"sox", path, "-n", "remix", std::to_string(channel), "stat"}, options);
    std::vector<std::string> found;
    const PNTest::Pattern line(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))");
    return line.Search(stat.out, &found) ? std::stod(found[1]) : -1;
}

// Whether this start's log shows the player feeding the stream the program
// opened last, and that stream opened with `bufferSize`: the program opens
// one with the device's own buffer size first, then the chosen one, under
// new port names.
bool FeedsStreamOf(const ProgramSession& session, int bufferSize)
{
    const std::string log = session.Log();
    const size_t opened = log.rfind("new AudioStreamerImplPA");
    if (opened == std::string::npos)
        return false;
    const size_t end = log.find('\n', opened);
    if (log.substr(opened, end - opened).find(" bufSize: " + std::to_string(bufferSize) + " ") == std::string::npos)
        return false;
    for (size_t at = log.find("Sources: [", opened); at != std::string::npos; at = log.find("Sources: [", at + 1))
        if (log.compare(at + 10, 1, "]") != 0)
            return true;
    return false;
}

// Plays the document from its start and records what reaches the program's
// output ports for a second, once the player feeds the stream of the chosen
// buffer size: one channel per port.
std::vector<double> PlayedChannelRms(const ProgramSession& session, const PNTest::JackDummyServer& jack,
                                     const std::string& window, const std::string& path)
{
    ProgramSession::Keys(window, {"Home", "space"}, 50, true);
    std::vector<std::string> ports;
    if (!WaitUntil([&] { return FeedsStreamOf(session, 1024) && !(ports = ProgramOutputPorts(jack)).empty(); }))
        return {};
    std::vector<std::string> argv{"jack_rec", "-f", path, "-d", "1"};
    argv.insert(argv.end(), ports.begin(), ports.end());
    std::remove(path.c_str());
    std::vector<double> rms;
    if (RunTool(argv).exitCode == 0 && access(path.c_str(), R_OK) == 0)
        for (size_t i = 0; i < ports.size(); ++i)
            rms.push_back(ChannelRms(path, int(i) + 1));
    ProgramSession::Keys(window, {"space"}, 50, true);
    return rms;
}

TEST(ProgramPreferences, TheChosenDeviceChannelsAndBufferSizeAreUsedAtOnceAndAfterARestart)
{
    if (!HavePrefsTools({"Xvfb", "xdotool", "openbox", "ffmpeg", "sox", "jackd", "jack_rec", "jack_lsp"})) {
        GTEST_SKIP() << "Xvfb, xdotool, openbox, ffmpeg, sox and the JACK tools are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(PNTest::MakeFixture(
                  {"sox", "-n", "-r", "48000", "-b", "16", "-c", "1", tone, "synth", "8", "sine", "440", "vol", "0.5"}),
              "");
    PNTest::JackDummyServer jack;
    ASSERT_TRUE(jack.Running());
    ProgramSession::Options options;
    options.instance = "prefs-devices";
    options.windowManager = true;
    ProgramSession session(scratch.Path(), options);
    ASSERT_TRUE(session.Ready());

    session.Start({tone});
    std::string window = session.WaitForWindow("^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    const std::string dialog = OpenPrefsDialog(window);
    ASSERT_FALSE(dialog.empty()) << session.Log();
    ASSERT_TRUE(NextPrefsPage(dialog));
    ASSERT_TRUE(NextPrefsPage(dialog));
    // The JACK server's device, its second channel only, 1024 frames a buffer.
    TypeIntoPrefsControl(dialog, "JACK Audio Connection Kit / system");
    ProgramSession::Keys(dialog, {"Tab", "Tab"});
    ProgramSession::Type("2");
    ProgramSession::Keys(dialog, {"Tab", "Tab", "Tab", "Tab"});
    TypeIntoPrefsControl(dialog, "1024");
    session.Screenshot("1-devices-chosen");
    ProgramSession::Keys(dialog, {"Return"});
    ASSERT_TRUE(WaitUntil([] { return ProgramSession::FindWindow("^Preferences$").empty(); })) << session.Log();
    const std::string device = "JACK Audio Connection Kit / io / system";
    EXPECT_TRUE(PrefsFileHolds(scratch, "(output-device . \"" + device + "\")"));
    EXPECT_TRUE(PrefsFileHolds(scratch, "(output-device-channels (\"" + device + "\" 1))"));
    EXPECT_TRUE(PrefsFileHolds(scratch, "(preferred-buffer-size . 1024)"));

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "as chosen" : "after a restart");
        if (run == 2) {
            ASSERT_TRUE(QuitsThroughTheMenu(session, window));
            session.Start({tone});
            window = session.WaitForWindow("^tone\\.wav");
            ASSERT_FALSE(window.empty()) << session.Log();
        }
        const std::vector<double> rms =
            PlayedChannelRms(session, jack, window, scratch / ("heard-" + std::to_string(run) + ".wav"));
        ASSERT_GE(rms.size(), 2u) << "the program plays on fewer than two ports\n" << session.Log();
        EXPECT_LT(rms[0], 0.001) << "the first channel stays silent";
        EXPECT_GT(rms[1], 0.1) << "the second channel plays the tone";
        EXPECT_NE(std::string::npos, session.Log().find("bufSize: 1024")) << session.Log();
    }
    session.Kill();
}

} // namespace
