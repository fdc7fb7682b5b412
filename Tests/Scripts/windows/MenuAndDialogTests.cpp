// The real program under an X server of the test's own with a window manager
// (openbox), driven as a person would with the keyboard and the mouse: menu
// shortcuts follow the document as it is now, also for menus built on
// opening; dialogs come up whole and centred on their document window; a
// question or an error at a fresh start leaves the editor open. Where an
// edit results, sox, soxi and ffprobe read the saved file.

#include "Program/support/ProgramSession.h"
#include "Support/Pattern.h"
#include "Support/RunTool.h"
#include "Support/ScreenGrab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using PNTest::RunTool;
using PNTest::RunToolQuietly;

constexpr int kMdScreenWidth = PNTest::ProgramSession::kScreenWidth;
constexpr int kMdScreenHeight = PNTest::ProgramSession::kScreenHeight;
constexpr long kMdToneFrames = 2 * 22050;

std::string MdTrimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

using MdRect = PNTest::ProgramSession::Geometry;

// The program with its own X server, window manager and empty per-user folders.
class MdSession : public PNTest::ProgramSession {
public:
    explicit MdSession(const PNTest::ScratchFolder& scratch) : ProgramSession(scratch.Path(), {"menus-dialogs", true})
    {
    }

    static std::string Name(const std::string& window) { return MdTrimmed(WindowName(window)); }
    // The client area on the screen: the window manager frames the windows.
    static MdRect Geometry(const std::string& window) { return ClientGeometry(window); }

    // Raised as well as focused, and slower: the window manager has its say.
    static void Keys(const std::string& window, const std::vector<std::string>& keys)
    {
        ProgramSession::Keys(window, keys, 120, true);
    }
    static void Type(const std::string& text) { ProgramSession::Type(text, 40); }
    static void Drag(int x1, int y, int x2) { ProgramSession::Drag(x1, y, x2, y, 10); }

    // Opens `file`; its window's id once it shows.
    std::string Open(const std::string& file, const std::string& titlePattern)
    {
        Start({file});
        return WaitForWindow(titlePattern);
    }
};

bool MdBlue(const std::vector<uint8_t>& rgb, int x, int y)
{
    if (rgb.size() < size_t(kMdScreenWidth) * kMdScreenHeight * 3)
        return false;
    const uint8_t* p = &rgb[(size_t(y) * kMdScreenWidth + x) * 3];
    return int(p[2]) > int(p[0]) + 60 && int(p[2]) > int(p[1]) + 30;
}

// The lowest blue band in column x of a document window's client area (the
// main view's wave, in the window's lower part: the overview and an active
// title bar above it are blue too) as (top, bottom), or (-1, -1).
std::pair<int, int> MdWaveBand(const std::vector<uint8_t>& rgb, int x, const MdRect& window)
{
    int last = -1, start = -1;
    std::pair<int, int> band{-1, -1};
    for (int y = window.y + window.height / 3; y < std::min(window.y + window.height, kMdScreenHeight); ++y) {
        if (MdBlue(rgb, x, y)) {
            if (start < 0 || y > last + 2)
                start = y;
            last = y;
            if (last - start >= 10)
                band = {start, last};
        }
    }
    return band;
}

// Pixels of a rectangle of a screenshot that `test` takes; -1 without a whole screenshot.
template <typename Test>
int MdCountPixels(const std::vector<uint8_t>& rgb, const MdRect& r, Test test)
{
    int count = 0;
    if (rgb.size() < size_t(kMdScreenWidth) * kMdScreenHeight * 3)
        return -1;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, kMdScreenHeight); ++y)
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, kMdScreenWidth); ++x)
            count += test(&rgb[(size_t(y) * kMdScreenWidth + x) * 3]);
    return count;
}

// Dark pixels: text, a check mark.
int MdDarkPixels(const std::vector<uint8_t>& rgb, const MdRect& r)
{
    return MdCountPixels(rgb, r, [](const uint8_t* p) { return p[0] < 110 && p[1] < 110 && p[2] < 110; });
}

// Light pixels: a menu's background.
int MdLightPixels(const std::vector<uint8_t>& rgb, const MdRect& r)
{
    return MdCountPixels(rgb, r, [](const uint8_t* p) { return p[0] >= 232 && p[1] >= 232 && p[2] >= 232; });
}

// The menu that is open: GTK's pop-up window, which carries the program's name.
std::optional<MdRect> MdOpenMenu()
{
    std::optional<MdRect> menu;
    PNTest::WaitUntil(
        [&] {
            const std::string id = MdSession::FindWindow("^Peltrane$");
            if (id.empty())
                return false;
            menu = MdSession::Geometry(id);
            return menu->width > 0;
        },
        20s);
    return menu;
}

// Check marks drawn in an open menu: the column left of the labels holds
// nothing dark unless an item is checked.
int MdCheckMarksShown(MdSession& session, const std::string& name)
{
    const std::optional<MdRect> menu = MdOpenMenu();
    if (!menu)
        return -1;
    // The menu's window is up before its items are painted (a grab right away
    // shows the document beneath, or the menu closed before it): read it once
    // its frame is drawn and most of it is the menu's own light background.
    std::vector<uint8_t> shot;
    PNTest::WaitUntil([&] {
        shot = session.Screenshot(name);
        return MdSession::MenuFramed(shot, *menu) && MdLightPixels(shot, *menu) * 10 >= menu->width * menu->height * 6;
    });
    // A disabled item's mark is drawn grey: anything darker than the background counts.
    return MdCountPixels(shot, MdRect{menu->x + 4, menu->y + 4, 20, menu->height - 8},
                         [](const uint8_t* p) { return p[0] < 200 && p[1] < 200 && p[2] < 200; });
}

bool MdHaveTools()
{
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "ffmpeg", "ffprobe", "sox", "soxi"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

double MdPeak(const std::string& path)
{
    // sox's stat writes to standard error.
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    const std::string out = PNTest::RunToolWith({"sox", path, "-n", "stat"}, options).out;
    std::vector<std::string> m;
    static const PNTest::Pattern line(R"(Maximum amplitude:\s+([0-9.]+))");
    return line.Search(out, &m) ? std::stod(m[1]) : -1;
}

// The dialog sits inside its document window, centred on it, whole.
void MdExpectCentredOn(const MdRect& dialog, const MdRect& window, const std::string& what)
{
    EXPECT_TRUE(dialog.Inside(window)) << what << ": dialog " << dialog << " window " << window;
    // The two title bars differ in nothing but their width: the client
    // areas' centres meet within a few pixels.
    EXPECT_NEAR(dialog.CentreX(), window.CentreX(), 8) << what << ": dialog " << dialog << " window " << window;
    EXPECT_NEAR(dialog.CentreY(), window.CentreY(), 8) << what << ": dialog " << dialog << " window " << window;
}

// The tone open in a window of its own, on the program's own X server, its
// wave painted in the main view.
struct MdToneWindow {
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    std::string tone = MdSession::QuietTone(scratch.Path());
    MdSession session{scratch};
    std::string window;
    MdRect frame{};
    std::pair<int, int> band{-1, -1};

    // False, with the reason as a failure, when the window or its wave does not show.
    bool Open()
    {
        if (!session.Ready()) {
            ADD_FAILURE() << "the program's session did not start";
            return false;
        }
        window = session.Open(tone, "^tone\\.wav");
        if (window.empty()) {
            ADD_FAILURE() << "no window\n" << session.Log();
            return false;
        }
        frame = MdSession::SettledGeometry(window);
        const bool painted = PNTest::WaitUntil([&] {
            return (band = MdWaveBand(session.Screenshot("opened"), frame.x + frame.width / 2, frame)).first > 0;
        });
        if (!painted)
            ADD_FAILURE() << "no wave painted\n" << session.Log();
        return painted;
    }
};

// Cut by its shortcut after the Edit menu was seen with nothing to cut, Gain
// by its shortcut before the Effects menu was ever opened; neither leaves a
// check mark behind, and the saved file holds both edits.
TEST(ProgramMenusAndDialogs, ShortcutsFollowTheDocumentAsItIsNow)
{
    if (!MdHaveTools()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, ffmpeg and sox are needed";
    }
    MdToneWindow opened;
    ASSERT_TRUE(opened.Open());
    const std::string& tone = opened.tone;
    MdSession& session = opened.session;
    const std::string& window = opened.window;
    const MdRect frame = opened.frame;
    const std::pair<int, int> band = opened.band;

    // Edit menu with no selection: Cut is disabled there.
    ASSERT_TRUE(session.Menu(window, {"Right"})) << session.Log();
    ASSERT_EQ(0, MdCheckMarksShown(session, "1-edit-menu-no-selection"));
    MdSession::Keys(window, {"Escape", "Escape"});
    ASSERT_TRUE(PNTest::WaitUntil([] { return MdSession::FindWindow("^Peltrane$").empty(); }));

    // A range dragged with the mouse across the middle; it shows dark
    // around the wave once selected.
    const int left = frame.x + frame.width * 3 / 10, right = frame.x + frame.width * 6 / 10;
    MdSession::Drag(left, (band.first + band.second) / 2, right);
    ASSERT_TRUE(PNTest::WaitUntil([&] {
        const std::vector<uint8_t> shot = session.Screenshot("2-selected");
        if (shot.size() < size_t(kMdScreenWidth) * kMdScreenHeight * 3)
            return false;
        const uint8_t* p = &shot[(size_t(band.first - 6) * kMdScreenWidth + (left + right) / 2) * 3];
        return p[0] < 100 && p[1] < 100;
    }, 20s)) << session.Log();
    MdSession::Keys(window, {"ctrl+x"});
    std::vector<std::string> cut;
    const PNTest::Pattern cutLine(R"(Cut: \(\(\((\d+) \. (\d+)\)\)\))");
    std::string log;
    ASSERT_TRUE(PNTest::WaitUntil([&] { return cutLine.Search(log = session.Log(), &cut); }, 20s))
        << "Ctrl+X did not cut\n"
        << log;
    const long cutFrames = std::stol(cut[2]) - std::stol(cut[1]);
    ASSERT_LT(0, cutFrames);
    EXPECT_TRUE(PNTest::WaitUntil([&] { return MdSession::Name(window).find('*') != std::string::npos; }));

    // Ctrl+G: the Effects menu, built when it opens, has never been opened.
    MdSession::Keys(window, {"ctrl+g"});
    const std::string gain = MdSession::WaitForWindow("^Gain$");
    ASSERT_FALSE(gain.empty()) << "Ctrl+G opened nothing\n" << session.Log();
    session.Screenshot("3-gain");
    MdExpectCentredOn(MdSession::Geometry(gain), MdSession::Geometry(window), "Gain");
    MdSession::Keys(gain, {"ctrl+a"});
    MdSession::Type("6");
    MdSession::Keys(gain, {"Return"});
    ASSERT_TRUE(PNTest::WaitUntil([] { return MdSession::FindWindow("^Gain$").empty(); }));

    // An item chosen in the menu: the last one, Preferences, through the keys.
    ASSERT_TRUE(session.Menu(window, {"Right", "Up", "Return"})) << session.Log();
    const std::string preferences = MdSession::WaitForWindow("^Preferences$");
    ASSERT_FALSE(preferences.empty()) << session.Log();
    MdSession::Keys(preferences, {"Escape"});
    ASSERT_TRUE(PNTest::WaitUntil([] { return MdSession::FindWindow("^Preferences$").empty(); }));

    // No item carries a check mark after its shortcut or its choice.
    ASSERT_TRUE(session.Menu(window, {"Right"})) << session.Log();
    EXPECT_EQ(0, MdCheckMarksShown(session, "4-edit-menu-after"));
    MdSession::Keys(window, {"Escape", "Escape"});
    ASSERT_TRUE(PNTest::WaitUntil([] { return MdSession::FindWindow("^Peltrane$").empty(); }));

    MdSession::Keys(window, {"ctrl+s"});
    ASSERT_TRUE(PNTest::WaitUntil([&] { return MdSession::Name(window).find('*') == std::string::npos; })) << session.Log();
    EXPECT_EQ(std::to_string(kMdToneFrames - cutFrames), MdTrimmed(RunTool({"soxi", "-s", tone}).out));
    // -12 dBFS raised by 6 dB.
    EXPECT_NEAR(0.501, MdPeak(tone), 0.01);

    MdSession::Keys(window, {"ctrl+q"});
    const std::optional<int> exit = session.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << session.Log();
    EXPECT_EQ(0, *exit);
}

// The shortcut of an item disabled now (Cut, Copy and Delete with nothing
// selected) does nothing and leaves no check mark on it: the toolkit toggles
// a check item it activates, whatever the item's state.
TEST(ProgramMenusAndDialogs, AShortcutOfADisabledItemLeavesNoCheckMark)
{
    if (!MdHaveTools()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, ffmpeg and sox are needed";
    }
    MdToneWindow opened;
    ASSERT_TRUE(opened.Open());
    MdSession& session = opened.session;
    const std::string& window = opened.window;
    const std::vector<std::string> shortcuts{"ctrl+x", "ctrl+c", "Delete"};
    for (const std::string& keys : shortcuts) {
        SCOPED_TRACE(keys);
        MdSession::Keys(window, {keys});
        ASSERT_TRUE(session.Menu(window, {"Right"})) << session.Log();
        EXPECT_EQ(0, MdCheckMarksShown(session, "edit-menu-after-" + keys));
        MdSession::Keys(window, {"Escape", "Escape"});
        ASSERT_TRUE(PNTest::WaitUntil([] { return MdSession::FindWindow("^Peltrane$").empty(); }));
    }
    // Nothing was cut or deleted.
    EXPECT_EQ(std::string::npos, MdSession::Name(window).find('*')) << MdSession::Name(window);
}

// Home, End, Shift+Home, Shift+End and Escape over the wave view, and Ctrl+=
// for Zoom In, as a user tries them first: each cut that follows names the
// range the keys selected (the scripts log it with the document's length).
TEST(ProgramMenusAndDialogs, HomeEndEscapeAndCtrlEqualsDoWhatTheySay)
{
    if (!MdHaveTools()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, ffmpeg and sox are needed";
    }
    MdToneWindow opened;
    ASSERT_TRUE(opened.Open());
    MdSession& session = opened.session;
    const std::string& window = opened.window;
    const MdRect frame = opened.frame;
    const std::pair<int, int> band = opened.band;

    const PNTest::Pattern cutLine(R"(Cut: \(\(\((\d+) \. (\d+)\)\)\))");
    // The n-th cut's range (counting from 1), once the log shows it.
    auto nthCut = [&](size_t n) {
        std::vector<std::vector<std::string>> cuts;
        PNTest::WaitUntil([&] { return (cuts = cutLine.FindAll(session.Log())).size() >= n; }, 20s);
        EXPECT_EQ(cuts.size(), n) << session.Log();
        return cuts.size() >= n ? std::make_pair(std::stol(cuts[n - 1][1]), std::stol(cuts[n - 1][2]))
                                : std::make_pair(-1L, -1L);
    };
    const int clickX = frame.x + frame.width * 3 / 10, clickY = (band.first + band.second) / 2;

    // A click puts the cursor; Shift+End selects from it to the end.
    MdSession::Click(clickX, clickY);
    MdSession::Keys(window, {"shift+End", "ctrl+x"});
    const auto [clicked, end] = nthCut(1);
    EXPECT_EQ(end, kMdToneFrames);
    EXPECT_GT(clicked, kMdToneFrames / 5);
    EXPECT_LT(clicked, kMdToneFrames * 2 / 5);

    // End, then Shift+Home: everything, from the end back to the start.
    MdSession::Keys(window, {"ctrl+z", "End", "shift+Home", "ctrl+x"});
    EXPECT_EQ(nthCut(2), std::make_pair(0L, kMdToneFrames));

    // Home, Shift+End, then Escape: nothing is left to cut; the next cut is
    // the third.
    MdSession::Keys(window, {"ctrl+z", "Home", "shift+End", "Escape", "ctrl+x", "shift+Home", "ctrl+x"});
    EXPECT_EQ(nthCut(3), std::make_pair(0L, kMdToneFrames));

    // Ctrl+= zooms in around the middle: the same click lands later in the sound.
    MdSession::Keys(window, {"ctrl+z", "ctrl+equal"});
    MdSession::Click(clickX, clickY);
    MdSession::Keys(window, {"shift+End", "ctrl+x"});
    const auto [zoomedClick, zoomedEnd] = nthCut(4);
    EXPECT_EQ(zoomedEnd, kMdToneFrames);
    EXPECT_GT(zoomedClick, clicked + kMdToneFrames / 20) << "Ctrl+= did not zoom in";
    session.Screenshot("zoomed-and-cut");
}

// How a dialog is opened: keys to the document window, or a click on the
// markers strip that makes a marker and a double click that edits it.
struct MdDialogCase {
    const char* title;
    std::vector<std::string> keys;
    bool marker;
};

// The Effects menu's entries, asked of the program in a script run: the keys
// that reach one depend on what comes before it.
std::vector<std::string> MdEffectsLabels(const PNTest::ScratchFolder& scratch)
{
    const std::string answer = scratch / "effects.txt";
    const std::string batch = scratch / "effects.scm";
    PNTest::WriteFile(batch, "(call-with-output-file \"" + answer +
                                 "\"\n"
                                 "  (lambda (port)\n"
                                 "    (for-each (lambda (entry)\n"
                                 "                (display (if (string? (car entry)) (car entry) \"-\") port)\n"
                                 "                (newline port))\n"
                                 "              (effects-menu-entries))))\n");
    RunTool({PN_BINARY_DIR "/Peltrane", "--script", batch});
    return PNTest::TextLines(PNTest::ReadFile(answer));
}

// F10, to Effects, down to the entry whose label starts with `label`.
std::vector<std::string> MdEffectKeys(const std::vector<std::string>& labels, const std::string& label)
{
    std::vector<std::string> keys{"F10", "Right", "Right"};
    for (const std::string& entry : labels) {
        if (entry != "-")
            keys.push_back("Down");
        if (entry.rfind(label, 0) == 0) {
            keys.push_back("Return");
            return keys;
        }
    }
    return {};
}

// A session on a quiet tone in a scratch folder (kept when the test fails)
// whose user clicks slowly: a marker's double click is two clicks xdotool
// sends 80 ms apart; on a busy machine they may be held up past the toolkit's
// 400 ms, and the program rightly sees two single clicks.
struct MdSlowClickerSession {
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
    const std::string tone = MdSession::QuietTone(scratch.Path());
    MdSession session{scratch};

    MdSlowClickerSession()
    {
        std::filesystem::create_directories(scratch / "config/gtk-3.0");
        PNTest::WriteFile(scratch / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-double-click-time=3000\n");
    }
};

// Each dialog comes up inside its document window, centred on it, and whole:
// its OK button is where the dialog's bottom right corner says, and a click
// there closes it. The marker's rename lands in the saved file.
TEST(ProgramMenusAndDialogs, DialogsComeUpWholeAndCentredOnTheirWindow)
{
    if (!MdHaveTools()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, ffmpeg, ffprobe and sox are needed";
    }
    MdSlowClickerSession prelude;
    auto& [scratch, keep, tone, session] = prelude;
    ASSERT_TRUE(session.Ready());
    // Asked with the session's display: the program needs one even for a script.
    const std::vector<std::string> effects = MdEffectsLabels(scratch);
    ASSERT_FALSE(effects.empty()) << "no Effects entries";
    const MdDialogCase cases[] = {
        {"Gain", {"ctrl+g"}, false},
        {"Fade In", MdEffectKeys(effects, "Fade In"), false},
        {"Normalize", MdEffectKeys(effects, "Normalize"), false},
        {"Pitch and Speed", MdEffectKeys(effects, "Pitch and Speed"), false},
        {"Preferences", {"ctrl+comma"}, false},
        {"Marker", {}, true},
    };
    const std::string window = session.Open(tone, "^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    const MdRect frame = MdSession::SettledGeometry(window);
    ASSERT_TRUE(PNTest::WaitUntil(
        [&] { return MdWaveBand(session.Screenshot("opened"), frame.x + frame.width / 2, frame).first > 0; }));
    // Everything selected: every effect is enabled, so the keys count every entry.
    MdSession::Keys(window, {"ctrl+a"});

    for (const MdDialogCase& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(c.marker || !c.keys.empty()) << "no such entry in the Effects menu";
        if (c.marker) {
            // The strip between the rulers: a click makes a marker, a double
            // click edits it. The double click comes once the marker shows,
            // a little to its right, where it still takes the clicks: too far
            // from the first click for the toolkit to count that one in,
            // however soon it comes.
            const int stripY = frame.y + 171;
            const int markerX = frame.x + frame.width / 2 - 6;
            const auto strip = [&] { return PNTest::GrabScreen(markerX - 12, stripY - 10, 60, 20); };
            const std::vector<uint8_t> empty = strip();
            ASSERT_FALSE(empty.empty());
            MdSession::Click(markerX, stripY);
            ASSERT_TRUE(PNTest::WaitUntil([&] { return strip() != empty; })) << "the click made no marker";
            MdSession::Click(markerX + 12, stripY, 2);
        } else if (c.keys.front() == "F10") {
            ASSERT_TRUE(session.Menu(window, {c.keys.begin() + 1, c.keys.end()})) << session.Log();
        } else {
            MdSession::Keys(window, c.keys);
        }
        const std::string pattern = std::string("^") + c.title + "$";
        const std::string dialog = MdSession::WaitForWindow(pattern);
        ASSERT_FALSE(dialog.empty()) << session.Log();
        const MdRect placed = MdSession::Geometry(dialog);
        session.Screenshot(std::string("dialog-") + c.title);
        MdExpectCentredOn(placed, MdSession::Geometry(window), c.title);
        if (c.marker) {
            MdSession::Keys(dialog, {"ctrl+a"});
            MdSession::Type("Chorus");
        }
        // OK is the last button of the bottom row, 16 pixels in from the corner.
        MdSession::Click(placed.x + placed.width - 66, placed.y + placed.height - 31);
        EXPECT_TRUE(PNTest::WaitUntil([&] { return MdSession::FindWindow(pattern).empty(); }, 10s))
            << "OK is not where the dialog's corner puts it";
        if (!MdSession::FindWindow(pattern).empty()) {
            MdSession::Keys(dialog, {"Escape"});
            ASSERT_TRUE(PNTest::WaitUntil([&] { return MdSession::FindWindow(pattern).empty(); }));
        }
    }

    MdSession::Keys(window, {"ctrl+s"});
    ASSERT_TRUE(PNTest::WaitUntil([&] { return MdSession::Name(window).find('*') == std::string::npos; })) << session.Log();
    const std::string chapters =
        RunTool({"ffprobe", "-v", "error", "-show_chapters", "-of", "compact", tone}).out;
    EXPECT_NE(std::string::npos, chapters.find("title=Chorus")) << chapters;
}

// Whether the process is stopped (by a signal), as /proc tells.
bool MdStopped(const std::string& pid)
{
    const std::string stat = PNTest::ReadFile("/proc/" + pid + "/stat");
    const size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'T';
}

// A double click on a marker's label opens its dialog also when the program
// is slow to take the click's first press: the scripts stop the program
// while it takes that press (where the cursor moves to the marker), and the
// rest of the double click comes while it stands still. The name typed there
// is the chapter's title in the saved file (ffprobe).
struct MdHeldDoubleClickCase {
    const char* name;
    bool held;           // stopped on the first press until the rest has come
    const char* renamed; // typed in the marker's dialog
};

TEST(ProgramMenusAndDialogs, AMarkersDoubleClickOpensItsDialogWhenTheFirstPressIsTakenLate)
{
    if (!MdHaveTools())
        GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, ffmpeg, ffprobe and sox are needed";
    const MdHeldDoubleClickCase cases[] = {
        {"taken at once", false, "Verse"},
        {"held up on the first press", true, "Bridge"},
    };
    MdSlowClickerSession prelude;
    auto& [scratch, keep, tone, session] = prelude;
    ASSERT_TRUE(session.Ready());
    PNTest::EditsDriver driver(scratch / "driver");
    const std::string window = session.OpenWithDriver(tone, "^tone\\.wav", &driver, 60s);
    ASSERT_FALSE(window.empty()) << session.Log();
    const std::optional<std::string> pid = driver.Ask("(getpid)");
    ASSERT_TRUE(pid.has_value()) << session.Log();
    // A marker at 1 s, the middle of the view; the cursor stays at the start.
    ASSERT_EQ(driver.Ask("(begin (apply-edit 0 \"Markers\" (sound-effect-set-markers (current-effect 0) "
                         "(list (cons 22050 \"Intro\")))) #t)"),
              "#t")
        << session.Log();
    const MdRect frame = MdSession::SettledGeometry(window);
    // The marker's label, in the strip between the rulers, right of its flag.
    const int labelX = frame.x + frame.width / 2 + 6;
    const int stripY = frame.y + 171;
    ASSERT_TRUE(PNTest::WaitUntil([&] {
        const std::vector<uint8_t> rgb = session.Screenshot("marker");
        return MdDarkPixels(rgb, {labelX, stripY - 10, 30, 20}) > 0;
    })) << "the marker is not drawn";
    ASSERT_TRUE(session.WaitUntilTakesInput(window, true));

    for (const MdHeldDoubleClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Back at the start: the press on the marker moves the cursor, which
        // the scripts hear of while the program takes the press.
        ASSERT_EQ(driver.Ask("(begin (set-cursor-position 0 0) #t)"), "#t") << session.Log();
        if (c.held)
            ASSERT_EQ(driver.Ask("(let ((heard cursor-position-changed))\n"
                                 "  (set! cursor-position-changed\n"
                                 "        (lambda (number position)\n"
                                 "          (set! cursor-position-changed heard)\n"
                                 "          (kill (getpid) SIGSTOP)\n"
                                 "          (heard number position)))\n"
                                 "  #t)"),
                      "#t")
                << session.Log();
        RunToolQuietly({"xdotool", "mousemove", "--sync", std::to_string(labelX), std::to_string(stripY)});
        if (c.held) {
            RunToolQuietly({"xdotool", "mousedown", "1"});
            ASSERT_TRUE(PNTest::WaitUntil([&] { return MdStopped(*pid); })) << "the press never reached the scripts";
            RunToolQuietly({"xdotool", "mouseup", "1", "click", "1"});
            kill(std::stoi(*pid), SIGCONT);
        } else {
            MdSession::Click(labelX, stripY, 2);
        }
        const std::string dialog = MdSession::WaitForWindow("^Marker$");
        ASSERT_FALSE(dialog.empty()) << session.Log();
        ASSERT_TRUE(session.WaitUntilTakesInput(dialog, true));
        MdSession::Keys(dialog, {"ctrl+a"});
        MdSession::Type(c.renamed);
        const MdRect placed = MdSession::Geometry(dialog);
        MdSession::Click(placed.x + placed.width - 66, placed.y + placed.height - 31);
        ASSERT_TRUE(PNTest::WaitUntil([] { return MdSession::FindWindow("^Marker$").empty(); }));
        MdSession::Keys(window, {"ctrl+s"});
        ASSERT_TRUE(PNTest::WaitUntil([&] { return MdSession::Name(window).find('*') == std::string::npos; }))
            << session.Log();
        const std::string chapters =
            RunTool({"ffprobe", "-v", "error", "-show_chapters", "-of", "compact", tone}).out;
        EXPECT_NE(std::string::npos, chapters.find(std::string("title=") + c.renamed)) << chapters;
    }
    ASSERT_TRUE(driver.Ask("(edits-test-stop)")) << session.Log();
}

// A fresh start whose only operand ends in a dialog: a missing file's error,
// or a script's question answered either way. After it the editor is still
// there, with the untitled document a fresh start opens.
struct MdFreshStartCase {
    const char* name;
    const char* operand;        // a file name in the scratch folder
    const char* dialog;         // the dialog's title, a pattern
    std::vector<std::string> answer;
    const char* logged;         // what the log must say, or null
    bool loads;                 // the script ran
};

TEST(ProgramMenusAndDialogs, AFreshStartEndingInADialogKeepsTheEditorOpen)
{
    if (!MdHaveTools()) {
        GTEST_SKIP() << "Xvfb, openbox, xdotool, x11-utils, ffmpeg and sox are needed";
    }
    const MdFreshStartCase cases[] = {
        {"missing file", "missing.wav", "could not be opened$", {"Return"}, "does not exist.", false},
        {"script, cancelled", "x.scm", "^Peltrane$", {"Return"}, nullptr, false},
        {"script, loaded", "x.scm", "^Peltrane$", {"Right", "Return"}, nullptr, true},
        {"preferences link", "com.peltrane.prefs://x?should-play-through=true", "^Change Preferences", {"Return"},
         nullptr, false},
    };
    for (const MdFreshStartCase& c : cases) {
        SCOPED_TRACE(c.name);
        PNTest::ScratchFolder scratch;
        PNTest::KeepScratchOnFailure keep{scratch};
        const std::string operand =
            std::string(c.operand).find("://") == std::string::npos ? scratch / c.operand : std::string(c.operand);
        const std::string loaded = scratch / "loaded.txt";
        if (std::string(c.operand) == "x.scm")
            PNTest::WriteFile(operand,
                              "(call-with-output-file \"" + loaded + "\" (lambda (port) (display \"ran\" port)))\n");
        MdSession session(scratch);
        ASSERT_TRUE(session.Ready());
        session.Start({operand});
        const std::string dialog = MdSession::WaitForWindow(c.dialog);
        ASSERT_FALSE(dialog.empty()) << session.Log();
        session.Screenshot("dialog");
        if (c.logged) {
            // The box's text, as the program logs it: the usual sentence and
            // the cause on the line below, naming the file.
            const std::string log = session.Log();
            EXPECT_NE(std::string::npos, log.find("Couldn't open the file. It may be corrupt")) << log;
            EXPECT_NE(std::string::npos, log.find("\"" + operand + "\" " + c.logged)) << log;
        }
        MdSession::Keys(dialog, c.answer);
        const std::string untitled = MdSession::WaitForWindow("^Untitled");
        EXPECT_FALSE(untitled.empty()) << session.Log();
        // Still there once it has taken keys after the dialog: an exit the
        // dialog's end set off would have come before its menu bar opens.
        if (!untitled.empty()) {
            EXPECT_TRUE(PNTest::WaitUntil([&] { return MdSession::FindWindow(c.dialog).empty(); }))
                << "the dialog stayed";
            EXPECT_FALSE(session.OpenBarMenu(untitled, 0).empty()) << session.Log();
            // The open menu holds the keyboard.
            RunToolQuietly({"xdotool", "key", "Escape"});
            EXPECT_TRUE(PNTest::WaitUntil([] { return MdSession::OpenMenus().empty(); })) << "the File menu stayed";
        }
        EXPECT_TRUE(session.Running()) << session.Log();
        EXPECT_EQ(c.loads, PNTest::ReadFile(loaded) == "ran");
        if (!untitled.empty() && session.Running()) {
            session.Screenshot("editor");
            MdSession::Keys(untitled, {"ctrl+q"});
            const std::optional<int> exit = session.WaitForExit();
            ASSERT_TRUE(exit.has_value()) << session.Log();
            EXPECT_EQ(0, *exit);
        }
    }
}

} // namespace
