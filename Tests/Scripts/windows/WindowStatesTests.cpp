// The real program under an X server of the test's own with a window manager
// (openbox): what its windows show says what they are for and where they go.
// The Export Movie panel says so; the Software Update window comes up whole
// in the middle of the screen and Escape closes it; files opened together
// cascade. xdotool and xwininfo tell where the windows are, ffprobe what the
// files hold.

#include "AudioHardware/support/AudioTestEnv.h"
#include "Program/support/ProgramSession.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using PNTest::EditsDriver;
using PNTest::MakeFixture;
using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::RunToolQuietly;
using PNTest::Trimmed;
using PNTest::WaitUntil;

bool HaveTools()
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "ffmpeg", "ffprobe", "sox", "soxi"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

// The program with its window manager and the edits driver, `file` open in
// a window whose title matches `title`, read whole.
struct DrivenWindow {
    PNTest::ScratchFolder& scratch;
    ProgramSession session;
    EditsDriver driver{scratch / "driver"};
    std::string window;

    explicit DrivenWindow(PNTest::ScratchFolder& folder, bool windowManager = false)
        : scratch(folder), session(folder.Path(), {"window-states", windowManager})
    {
    }

    // False, with the reason as a failure, when the window does not come.
    bool Open(const std::string& file, const std::string& title)
    {
        if (!session.Ready()) {
            ADD_FAILURE() << "the program's session did not start";
            return false;
        }
        window = session.OpenWithDriver(file, title, &driver);
        return !window.empty();
    }

    std::string Ask(const std::string& expression) { return driver.Ask(expression).value_or("no answer"); }
    std::string Item(const std::string& menu, const std::string& item)
    {
        return Ask("(edits-test-item-flags \"" + menu + "\" \"" + item + "\")");
    }

    void Quit()
    {
        driver.Ask("(edits-test-stop)");
        session.Kill();
    }
};

struct DepthCase {
    const char* name;
    const char* file;
    std::vector<std::string> make; // writes the file given last
    const char* shown;             // the format part of the status bar
};

// File > Export Movie... of a movie opens a panel titled for what it does.
TEST(ProgramWindowStates, TheExportMoviePanelSaysWhatItIsFor)
{
    if (!HaveTools()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, ffmpeg and sox are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string movie = scratch / "clip.mp4";
    ASSERT_EQ(MakeFixture({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                           "-c:a", "aac", "-shortest", movie}), "");
    ASSERT_EQ("video\naudio\n", RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                         "csv=p=0", movie})
                                     .out);
    ProgramSession session(scratch.Path(), {"window-states"});
    ASSERT_TRUE(session.Ready());
    session.Start({movie});
    const std::string window = session.WaitForWindow("^clip\\.mp4");
    ASSERT_FALSE(window.empty()) << session.Log();
    // File: New, Open..., Open Recent, Save, Save As..., Export..., Export Movie...
    ASSERT_TRUE(session.Menu(window, {"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"}))
        << session.Log();
    const std::string panel = session.WaitForWindow("^Export Movie$");
    ASSERT_FALSE(panel.empty()) << "no panel titled Export Movie\n" << session.Log();
    ASSERT_TRUE(session.WaitUntilTakesInput(panel)) << session.Log();
    session.Screenshot("export-movie-panel");
    EXPECT_TRUE(ProgramSession::FindWindow("^Select Files$").empty());
    ProgramSession::Keys(panel, {"Escape"});
    EXPECT_TRUE(WaitUntil([] { return ProgramSession::FindWindow("^Export Movie$").empty(); }, 20s));
    session.Kill();
}

// Help > Check for Updates... (against a feed nobody answers at) brings the
// Software Update window up whole, centred on the screen, and Escape closes
// it. xwininfo gives its place.
TEST(ProgramWindowStates, TheSoftwareUpdateWindowComesUpCentredAndEscapeClosesIt)
{
    if (!HaveTools()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, ffmpeg and sox are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(
        PNTest::MakeFixture({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", tone, "synth", "1", "sine", "440"}),
        "");
    ProgramSession session(scratch.Path(), {"window-states", true});
    ASSERT_TRUE(session.Ready());
    // Port 9 (discard) of the loopback: nothing listens there in the tests.
    setenv("PELTRANE_UPDATE_FEED", "http://127.0.0.1:9/feed.json", 1);
    session.Start({tone});
    unsetenv("PELTRANE_UPDATE_FEED");
    const std::string window = session.WaitForWindow("^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    ProgramSession::SettledGeometry(window);

    ASSERT_TRUE(session.Menu(window, {"Left", "Down", "Down", "Return"})) << session.Log();
    const std::string update = session.WaitForWindow("^Software Update$");
    ASSERT_FALSE(update.empty()) << session.Log();
    const ProgramSession::Geometry placed = ProgramSession::SettledGeometry(update);
    session.Screenshot("software-update");
    const ProgramSession::Geometry screen{0, 0, ProgramSession::kScreenWidth, ProgramSession::kScreenHeight};
    EXPECT_TRUE(placed.Inside(screen)) << placed;
    // The window manager's title bar lies above the client area.
    EXPECT_NEAR(screen.CentreX(), placed.CentreX(), 16) << placed;
    EXPECT_NEAR(screen.CentreY(), placed.CentreY(), 40) << placed;

    ASSERT_TRUE(session.WaitUntilTakesInput(update, true)) << session.Log();
    ProgramSession::Keys(update, {"Escape"}, 120, true);
    EXPECT_TRUE(WaitUntil([] { return ProgramSession::FindWindow("^Software Update$").empty(); }, 20s))
        << "Escape left it open";
    EXPECT_FALSE(ProgramSession::WindowName(window).empty()) << "Escape closed the document as well";
    session.Kill();
}

// Three files opened at once come up in three places, each a step down and
// right of the one before and all of each on the screen (xwininfo's corners).
TEST(ProgramWindowStates, FilesOpenedTogetherCascade)
{
    if (!HaveTools()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, ffmpeg and sox are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::vector<std::string> names{"first", "second", "third"};
    std::vector<std::string> files;
    for (const std::string& name : names) {
        files.push_back(scratch / (name + ".wav"));
        ASSERT_EQ(PNTest::MakeFixture(
                      {"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", files.back(), "synth", "1", "sine", "440"}),
                  "");
    }
    ProgramSession session(scratch.Path(), {"window-states", true});
    ASSERT_TRUE(session.Ready());
    session.Start(files);
    std::vector<ProgramSession::Geometry> placed;
    for (const std::string& name : names) {
        const std::string window = session.WaitForWindow("^" + name + "\\.wav");
        ASSERT_FALSE(window.empty()) << name << "\n" << session.Log();
        placed.push_back(ProgramSession::SettledGeometry(window));
    }
    session.Screenshot("cascaded");
    const ProgramSession::Geometry screen{0, 0, ProgramSession::kScreenWidth, ProgramSession::kScreenHeight};
    for (size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(placed[i].Inside(screen)) << placed[i];
        if (i > 0) {
            EXPECT_GT(placed[i].x, placed[i - 1].x) << placed[i] << " after " << placed[i - 1];
            EXPECT_GT(placed[i].y, placed[i - 1].y) << placed[i] << " after " << placed[i - 1];
        }
    }
    session.Kill();
}

}  // namespace
