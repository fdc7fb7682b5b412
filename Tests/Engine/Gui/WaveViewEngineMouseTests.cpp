// The mouse over a document's canvas on the test's JACK server: presses in a
// time ruler put the cursor there and scrub, their release ends what they
// started; the wheel pans and zooms, Control the vertical zoom; the scroll
// bar, the edges, pinches and the file drop target move the view and cursor.

#include "Engine/Gui/support/EngineCanvas.h"
#include "Engine/WaveViewEngine.h"
#include "Engine/support/EngineOnJack.h"
#include "OpenGL/WaveRuler.h"
#include "OpenGL/WaveView.h"
#include "Support/RunTool.h"

#include <cmath>

namespace {

// Length of the tone in frames, and the position expected for a press past the end.
constexpr PN::SampleTime kFrames = 480000;
// Modifier bits for the mouse calls. The right button arrives as one of them, kSecondary, and not
// through a call of its own.
constexpr int kCommand = 1;
constexpr int kSecondary = 2;
constexpr int kShift = 8;

// The main loop and the script recorder come from the base fixture, while the document and its
// canvas belong to this one. Tests send mouse events straight to the engine, with coordinates
// taken from its views.
class WaveViewEngineMouse : public PNTest::EngineOnJack {
protected:
    // The base is set up before the engine is opened. Clearing the recorder at the end keeps calls
    // made while opening and showing the document out of the tests' counts.
    void SetUp() override
    {
        PNTest::EngineOnJack::SetUp();
        PNTest::PrepareEngineTest(scheme_);
        PNTest::MakeToneWav(scratch_ / "tone.wav", kFrames);
        engine_ = PNTest::OpenProcessed(50, scratch_ / "tone.wav", kFrames);
        PNTest::Show(*engine_, host_);
        scheme_.Clear();
    }

    // A test that failed midway may have left playback running, so it is stopped first. The base,
    // set up first, is taken down last.
    void TearDown() override
    {
        if (engine_) {
            engine_->StopPlaying();
            engine_->SetWindow(nullptr);
        }
        PNTest::EngineOnJack::TearDown();
    }

    // A point in the middle of a view's height.
    static int MidY(const PN::OGLView& view) { return view.Y() + view.Height() / 2; }

    // Destroyed in reverse order: the engine first, then its canvas, then the folder with the
    // sound file.
    PNTest::ScratchFolder scratch_;
    PNTest::EngineCanvas host_{600, 300};
    std::unique_ptr<PN::WaveViewEngine> engine_;
};

TEST_F(WaveViewEngineMouse, APressInATimeRulerScrubsUntilTheRelease)
{
    struct Case {
        const char* name;
        bool overviewRuler;
        int modifiers;
        // With an offset of 200, a press at 100 lies 100 pixels before frame 0 and is held to 0.
        // With -100000 it lies 100100 pixels after it, beyond the end, and is held to kFrames.
        PN::SampleTime pixelOffset; // given to the ruler: where frame 0 lies
        int x;                  // from the ruler's left edge
        PN::SampleTime expected;    // −1: the cursor stays; −2: the frame under the press
        bool plays;             // from the end nothing is left to play
    } cases[] = {
        {"main ruler", false, 0, 0, 100, -2, true},
        {"overview ruler", true, 0, 0, 300, -2, true},
        {"left of frame 0", false, 0, 200, 100, 0, true},
        {"past the end", false, 0, -100000, 100, kFrames, false},
        {"right button", false, kSecondary, 0, 100, -1, false},
    };
    for (const Case& c : cases) {
        const PN::WaveViewEngine::CanvasViews views = engine_->Views();
        PN::WaveRuler& ruler = c.overviewRuler ? *views.overviewRuler : *views.mainRuler;
        // A position and a channel set that no press in the table produces, so an untouched cursor
        // can be told from one a press has put on both channels.
        engine_->SetCursorPosition(PN::CursorPosition(17, {1}));
        scheme_.Clear();
        ruler.SetPixelOffset(c.pixelOffset);
        const int x = ruler.X() + c.x;
        // GetZoom is in pixels per frame: at 0.01, a press at x 100 means frame 10000. The formula
        // leaves out the pixel offset, so it fits just the cases whose offset is 0.
        const PN::SampleTime expected = c.expected == -2 ? PN::SampleTime(c.x / ruler.GetZoom()) : c.expected;
        engine_->MouseDown(x, MidY(ruler), c.modifiers);
        // Scrubbing and playing differ: a press past the end scrubs although nothing plays.
        const bool scrubs = c.expected != -1;
        EXPECT_EQ(engine_->IsPlaying(), c.plays) << c.name;
        EXPECT_EQ(engine_->IsScrubbing(), scrubs) << c.name;
        EXPECT_EQ(engine_->GetCursorPosition(),
                  scrubs ? PN::CursorPosition(expected, {0, 1}) : PN::CursorPosition(17, {1}))
            << c.name;
        engine_->MouseMoved(x + 20, MidY(ruler), c.modifiers);
        EXPECT_EQ(engine_->IsPlaying(), c.plays) << c.name << ": a move re-targets, playback goes on";
        engine_->MouseUp(x + 20, MidY(ruler), c.modifiers);
        EXPECT_FALSE(engine_->IsPlaying()) << c.name;
        EXPECT_FALSE(engine_->IsScrubbing()) << c.name;
        // Press, move and release together report one edit to the scripts, not one for each event;
        // the right button reports none.
        EXPECT_EQ(scheme_.CallsOf("cursor-position-edited").size(), scrubs ? 1u : 0u) << c.name;
        // The cases share one ruler, so its offset is put back for the next one.
        ruler.SetPixelOffset(0);
        loop_->Settle(20);
    }
}

TEST_F(WaveViewEngineMouse, AScrubWhilePlayingLeavesThatPlaybackAlone)
{
    engine_->SetCursorPosition(PN::CursorPosition(1000, {0, 1}));
    // Playback starts before the press, so the press finds a transport it did not start itself.
    engine_->StartPlaying(false);
    ASSERT_TRUE(engine_->IsPlaying());
    loop_->Settle(20);
    // Drops what the first start has recorded; a "player-started" call seen from here on would
    // mean a restart.
    scheme_.Clear();
    const PN::WaveRuler& ruler = *engine_->Views().mainRuler;
    engine_->MouseDown(ruler.X() + 300, MidY(ruler), 0);
    EXPECT_FALSE(engine_->IsScrubbing());
    // Gives a restart time to reach the scripts before its absence is checked.
    loop_->Settle(20);
    EXPECT_TRUE(scheme_.CallsOf("player-started").empty()) << "playback did not restart";
    engine_->MouseMoved(ruler.X() + 320, MidY(ruler), 0);
    engine_->MouseUp(ruler.X() + 320, MidY(ruler), 0);
    EXPECT_TRUE(engine_->IsPlaying()) << "the release leaves the playback that was running";
    EXPECT_EQ(scheme_.CallsOf("cursor-position-edited"), std::vector<std::string>{"cursor-position-edited 50"});
}

// The larger of the two movements decides. Horizontal pans and vertical zooms, and Shift swaps the
// two. One unit pans by 10 pixels or zooms by a factor of 1.05, so 3 units of zoom turn 100000
// frames into about 86384.
TEST_F(WaveViewEngineMouse, TheWheelPansAndZooms)
{
    const PN::WaveView& view = *engine_->Views().mainView;
    const int x = view.X() + view.Width() / 2;
    struct Case {
        const char* name;
        double dx, dy;
        int modifiers;
        double zoom;   // the visible length is divided by it
        double pixels; // panned by, in view pixels
    } cases[] = {
        {"horizontal dominates", 3, 1, 0, 1, -30},
        {"shift zooms by the horizontal", 3, 1, kShift, std::pow(1.05, 3), 0},
        {"vertical zooms", 0.5, -2, 0, std::pow(1.05, -2), 0},
        {"shift pans by the vertical", 0, 2, kShift, 1, -20},
        {"a fractional step", 0, 0.25, 0, std::pow(1.05, 0.25), 0},
    };
    for (const Case& c : cases) {
        engine_->SetVisibleArea(PN::VisibleArea(PN::Range{100000, 200000}, kFrames));
        // Turns the table's pixels into frames: a view 500 pixels wide would show 200 frames per
        // pixel, and panning by -30 would move the beginning from 100000 to 94000.
        const double framesPerPixel = 100000.0 / view.Width();
        // Taken before the wheel turns, while the area is still the one set above.
        const PN::SampleTime under = view.PositionAt(x - view.X());
        const double zoomBefore = engine_->VerticalZoom();
        engine_->ScrollWheel(x, MidY(view), c.dx, c.dy, c.modifiers);
        const PN::VisibleArea area = engine_->GetVisibleArea();
        EXPECT_NEAR(area.Length(), 100000 / c.zoom, 1) << c.name;
        if (c.zoom == 1) {
            EXPECT_NEAR(area.Begin(), 100000 + c.pixels * framesPerPixel, 1) << c.name;
        } else { // about the frame under the pointer: it stays under the pointer
            // Compares the frame's relative place in the area before and after: frame 150000 sits
            // at 0.5 of the old area and must sit at 0.5 of the new one.
            EXPECT_NEAR((under - area.Begin()) / area.Length(), (under - 100000) / 100000.0, 1e-3) << c.name;
        }
        EXPECT_EQ(engine_->VerticalZoom(), zoomBefore) << c.name;
    }
}

TEST_F(WaveViewEngineMouse, ControlWheelZoomsVerticallyUnlessTheZoomIsAutomatic)
{
    struct Case {
        bool automatic;
        // One unit multiplies the zoom of 2 by 1.05, giving 2.1; in automatic mode it stays 2.
        double expected;
    } cases[] = {{false, 2 * 1.05}, {true, 2}};
    for (const Case& c : cases) {
        scheme_.SetPref("enable-auto-vertical-zoom", c.automatic);
        // A separate engine for each case, created after the preference is set. It has no sound
        // and no canvas.
        auto engine = std::make_unique<PN::WaveViewEngine>(51, "");
        // Set as a manual zoom, because automatic mode would otherwise not take the value 2.
        engine->SetVerticalZoom(2, true);
        const PN::VisibleArea area = engine->GetVisibleArea();
        engine->ScrollWheel(10, 10, 0, 1, kCommand);
        EXPECT_NEAR(engine->VerticalZoom(), c.expected, 1e-9) << (c.automatic ? "automatic" : "fixed");
        // The wheel turns the manual flag off in both cases, even where the zoom itself doesn't
        // change.
        EXPECT_FALSE(*engine->ManualVerticalZoom());
        EXPECT_EQ(engine->GetVisibleArea(), area);
    }
    // The last case left the automatic mode on.
    scheme_.SetPref("enable-auto-vertical-zoom", false);
}

TEST_F(WaveViewEngineMouse, TheScrollBarEdgesAndPinchesMoveTheView)
{
    struct Case {
        const char* name;
        void (*act)(PN::WaveViewEngine&);
        // The fraction covers the range the beginning can move in, not the document's length: 0.5
        // of 480000 - 100000 is 190000. The pinch by log 2 halves the length, and as it is centred
        // on the view's left edge, the beginning stays at 100000.
        double begin, length;
    } cases[] = {
        {"fraction 0", [](PN::WaveViewEngine& e) { e.ScrollToFraction(0); }, 0, 100000},
        {"fraction 1", [](PN::WaveViewEngine& e) { e.ScrollToFraction(1); }, kFrames - 100000, 100000},
        {"fraction ½", [](PN::WaveViewEngine& e) { e.ScrollToFraction(0.5); }, 190000, 100000},
        {"the start", [](PN::WaveViewEngine& e) { e.ScrollToEdge(1); }, 0, 100000},
        {"the end", [](PN::WaveViewEngine& e) { e.ScrollToEdge(-1); }, kFrames - 100000, 100000},
        {"no edge", [](PN::WaveViewEngine& e) { e.ScrollToEdge(0); }, 100000, 100000},
        {"pinch in", [](PN::WaveViewEngine& e) { e.Magnify(e.Views().mainView->X(), 100, std::log(2)); }, 100000, 50000},
    };
    for (const Case& c : cases) {
        engine_->SetVisibleArea(PN::VisibleArea(PN::Range{100000, 200000}, kFrames));
        int signals = 0;
        // Connected after the area is set, so the count covers just the action under test.
        auto connection = engine_->VisibleAreaValue().Observe([&](const PN::VisibleArea&) { ++signals; });
        c.act(*engine_);
        EXPECT_NEAR(engine_->GetVisibleArea().Begin(), c.begin, 1) << c.name;
        EXPECT_NEAR(engine_->GetVisibleArea().Length(), c.length, 1) << c.name;
        // One signal for a move, none when the area ends up as it was.
        EXPECT_EQ(signals, c.begin == 100000 && c.length == 100000 ? 0 : 1) << c.name;
        // The observer refers to the local counter, so it must be gone before the counter is.
        connection.disconnect();
    }
}

TEST_F(WaveViewEngineMouse, TheCursorFollowsFilesDraggedOverTheCanvas)
{
    const PN::WaveView& view = *engine_->Views().mainView;
    engine_->SetVisibleArea(PN::VisibleArea(PN::Range{100000, 200000}, kFrames));
    // On channel 1 alone, to show that following the pointer changes the position and keeps the
    // channels.
    engine_->SetCursorPosition(PN::CursorPosition(5, {1}));
    host_.mouseX = int((view.X() + view.Width() / 4) / engine_->ScaleFactor());
    engine_->MoveCursorToMouse();
    // Starts from the pointer as stored, whose fraction was cut off, so that it names the same
    // pixel the engine reads.
    const PN::SampleTime expected = view.PositionAt(int(host_.mouseX * engine_->ScaleFactor()) - view.X());
    // Checks the expectation itself: a quarter of the way from 100000 to 200000 is 125000, give or
    // take one pixel's worth of frames and one more for rounding.
    EXPECT_NEAR(double(expected), 125000, 100000.0 / view.Width() + 1);
    EXPECT_EQ(engine_->GetCursorPosition(), PN::CursorPosition(expected, {1}));
}

} // namespace
