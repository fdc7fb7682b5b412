// The editor's document window as a user sees it start, under a window
// manager: from the moment the window is on the screen until the waveform
// shows, the screen under the window is read at every turn, and no reading
// may be black where the view lies (the X server fills a new window with
// black where nobody has painted). The first painted frame and the drawn
// window are kept as screenshots for a person to look at.

#include "Program/support/ProgramSession.h"
#include "Support/ScreenGrab.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using PNTest::MakeFixture;
using PNTest::ProgramSession;
using PNTest::RunToolQuietly;

bool HaveFirstFrameTools()
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "sox"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; } // windows come and go while they are watched

bool IsProgramWindow(Display* display, Window window)
{
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return false;
    const bool ours = hint.res_class && std::strcmp(hint.res_class, "Peltrane") == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return ours;
}

// What the screen showed of the document window from its mapping on.
struct Watched {
    bool shown = false;     // a document window became viewable
    bool drawn = false;     // its waveform showed
    int readings = 0;       // readings of the screen while it was viewable
    int blackReadings = 0;  // of them, readings black at the view's centre or across the whole row
    std::vector<uint8_t> firstPainted; // the screen at the first reading, as RGB rows of the window
    int width = 0, height = 0;
};

// The screen's RGB bytes under the window, or empty while it is not viewable.
std::vector<uint8_t> ReadWindow(Display* display, Window window, int& width, int& height)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return {};
    int x = 0, y = 0;
    Window child;
    const Window root = DefaultRootWindow(display);
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return {};
    width = attributes.width;
    height = attributes.height;
    return PNTest::GrabScreen(x, y, width, height);
}

// Starts the program on `sound` and reads the screen under its document
// window from the moment it is viewable until blue (the waveform) shows in
// its middle column.
Watched WatchStart(ProgramSession& session, const std::string& sound)
{
    Watched watched;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return watched;
    XSetErrorHandler(&IgnoreXErrors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    session.Start({sound});

    // Top-level windows as they are made; the document window is the first
    // of the program's to become viewable (the window manager maps it when
    // it has put it in its frame).
    std::vector<Window> made;
    Window window = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit && !watched.drawn && session.Running()) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify && event.xcreatewindow.parent == root &&
                !event.xcreatewindow.override_redirect)
                made.push_back(event.xcreatewindow.window);
        }
        for (size_t i = 0; i < made.size() && !window; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, made[i], &attributes) && attributes.map_state == IsViewable &&
                attributes.width >= 200 && attributes.height >= 150 && IsProgramWindow(display, made[i]))
                window = made[i];
        }
        if (!window) {
            usleep(500);
            continue;
        }
        int width = 0, height = 0;
        const std::vector<uint8_t> rgb = ReadWindow(display, window, width, height);
        if (rgb.empty() || width <= 0 || height <= 0)
            continue;
        watched.shown = true;
        if (watched.firstPainted.empty()) {
            watched.firstPainted = rgb;
            watched.width = width;
            watched.height = height;
        }
        ++watched.readings;
        const auto pixel = [&](int x, int y) { return &rgb[(size_t(y) * width + x) * 3]; };
        const auto black = [](const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; };
        bool rowBlack = true;
        for (int x = 0; x < width && rowBlack; ++x)
            rowBlack = black(pixel(x, height / 2));
        if (rowBlack || black(pixel(width / 2, height / 2)))
            ++watched.blackReadings;
        for (int y = 0; y < height && !watched.drawn; ++y)
            watched.drawn = ProgramSession::IsBlue(pixel(width / 2, y));
    }
    XCloseDisplay(display);
    return watched;
}

// A first start (empty per-user folders: the graphics driver compiles its
// shaders afresh) and a later one (they are kept): the window is never black
// between its mapping and the waveform's first frame.
TEST(ProgramFirstFrame, TheWindowIsNeverBlackBeforeItsFirstFrame)
{
    if (!HaveFirstFrameTools()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool and sox are needed";
    }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string sound = scratch / "tone.wav";
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", sound, "synth", "3", "sine", "300",
                           "gain", "-3"}), "");

    struct Case {
        const char* name;
        int earlierStarts;
    } const cases[] = {
        {"first-start", 0},
        {"later-start", 1},
    };
    // The graphics driver's shader cache is the session's own, as a user's is
    // (a test run may share one among all its programs).
    const char* sharedCache = std::getenv("MESA_SHADER_CACHE_DIR");
    const std::string kept = sharedCache ? sharedCache : "";
    struct RestoreCache {
        const char* name;
        const std::string& value;
        bool had;
        ~RestoreCache() { had ? setenv(name, value.c_str(), 1) : unsetenv(name); }
    } restore{"MESA_SHADER_CACHE_DIR", kept, sharedCache != nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSession session(scratch / c.name, {"first-frame", true});
        ASSERT_TRUE(session.Ready());
        unsetenv("MESA_SHADER_CACHE_DIR");
        for (int i = 0; i < c.earlierStarts; ++i) {
            session.Start({sound});
            const std::string window = ProgramSession::WaitForWindow("^tone\\.wav");
            ASSERT_FALSE(window.empty()) << session.Log();
            ASSERT_TRUE(session.WaitUntilDrawn(window, std::string(c.name) + "-earlier")) << session.Log();
            // Asked to close, as a user would: the run ends as it should and keeps its per-user folders.
            ASSERT_TRUE(ProgramSession::RequestClose(window));
            ASSERT_TRUE(session.WaitForExit().has_value()) << session.Log();
        }

        const Watched watched = WatchStart(session, sound);
        ASSERT_TRUE(watched.shown) << session.Log();
        EXPECT_TRUE(watched.drawn) << session.Log();
        EXPECT_GT(watched.readings, 0);
        EXPECT_EQ(watched.blackReadings, 0) << "of " << watched.readings << " readings of the screen";
        EXPECT_TRUE(PNTest::WritePng(scratch / (std::string(c.name) + "-first-reading.png"), watched.firstPainted,
                                     watched.width, watched.height));
        session.Screenshot(std::string(c.name) + "-drawn");
    }
}

} // namespace
