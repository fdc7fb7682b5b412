// The zoom and scroll animators on 16 ms ticks of a fake clock: request
// precedence, continuous zoom and scroll, one-step zooms, the magnify and
// overview holds with the zoom window, and the frame-rate counter.

#include "InterfaceEngine/MyAutoZoomer.h"
#include "InterfaceEngine/TempZoomer.h"
#include "InterfaceEngine/WaveViewInterface.h"
#include "InterfaceEngine/ZoomWindowController.h"
#include "InterfaceEngine/support/ViewModelTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Records what the request list asks of a zoomer.
class RecordingZoomer : public PN::AutoZoomer {
public:
    std::vector<std::string> calls;
    void DoAutoScroll(double speed) override { calls.push_back("scroll " + Text(speed)); }
    void StopAutoScroll() override { calls.push_back("stop scroll"); }
    void DoAutoZoom(double speed) override { calls.push_back("zoom " + Text(speed)); }
    void StopAutoZoom() override { calls.push_back("stop zoom"); }

private:
    // Stream formatting writes 50 as "50" and 0.02 as "0.02", the spelling the expected lists use;
    // std::to_string would pad both to six decimals.
    static std::string Text(double v)
    {
        std::ostringstream out;
        out << v;
        return out.str();
    }
};

using Calls = std::vector<std::string>;

// Each case plays key presses and releases on three requests that share one zoomer, then compares
// the whole call list, so a superfluous call fails a case just as a missing one does.
TEST(AutoZoomer, ZoomKeyPrecedence)
{
    struct Step {
        char key;     // A, B, C
        double speed; // 0: released
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Calls calls;
    };
    // A repeated entry in a list is a request handed back. In the second case the fourth "zoom
    // 0.02" is B taking over again after C is released. In the fourth, A's change to 10 makes no
    // call while B is in force, but B's release then zooms at 10 and not at 50.
    const Case cases[] = {
        {"B over A, then A again, then stop",
         {{'A', 50}, {'B', 0.02}, {'B', 0}, {'A', 0}},
         {"zoom 50", "zoom 0.02", "zoom 50", "stop zoom"}},
        {"the newest remaining request is in force",
         {{'A', 50}, {'B', 0.02}, {'C', 0.02}, {'C', 0}},
         {"zoom 50", "zoom 0.02", "zoom 0.02", "zoom 0.02"}},
        {"releasing an older key changes nothing",
         {{'A', 50}, {'B', 0.02}, {'A', 0}},
         {"zoom 50", "zoom 0.02"}},
        {"asking again updates in place",
         {{'A', 50}, {'B', 0.02}, {'A', 10}, {'B', 0}},
         {"zoom 50", "zoom 0.02", "zoom 10"}},
        {"stopping a key that never asked", {{'A', 0}}, {}},
    };
    for (const Case& c : cases) {
        RecordingZoomer zoomer;
        // Declared after the zoomer they point to, so they are destroyed before it, even in the
        // cases that end with keys still held.
        PN::AutoZoomRequest a(&zoomer), b(&zoomer), cc(&zoomer);
        for (const Step& s : c.steps) {
            PN::AutoZoomRequest& r = s.key == 'A' ? a : s.key == 'B' ? b : cc;
            if (s.speed == 0)
                r.Stop();
            else
                r.Zoom(s.speed);
        }
        EXPECT_EQ(zoomer.calls, c.calls) << c.name;
    }
}

// Turning to scroll first withdraws the request's own zoom, so the older request's 50 is called
// again before the scroll starts. After that, zoom and scroll belong to different requests and
// each Stop ends just its own kind.
TEST(AutoZoomer, RequestTurningFromZoomToScrollHandsZoomBack)
{
    RecordingZoomer zoomer;
    PN::AutoZoomRequest older(&zoomer), turning(&zoomer);
    older.Zoom(50);
    turning.Zoom(0.02);
    turning.Scroll(300);
    EXPECT_EQ(zoomer.calls, (Calls{"zoom 50", "zoom 0.02", "zoom 50", "scroll 300"}));
    zoomer.calls.clear();
    turning.Stop();
    older.Stop();
    EXPECT_EQ(zoomer.calls, (Calls{"stop scroll", "stop zoom"}));
}

TEST(AutoZoomer, RequestIdsCountFromOneCounter)
{
    RecordingZoomer zoomer;
    PN::AutoZoomRequest a(&zoomer), b(&zoomer);
    // Just the difference is checked, because requests made by other tests in the same process may
    // have moved the counter on.
    EXPECT_EQ(b.Id(), a.Id() + 1);
}

// A host whose mouse and scale the test sets.
class FakeHost : public PN::WaveViewInterface {
public:
    int mouseX = 0;
    // Device pixels per logical pixel; mouseX is in logical pixels.
    double scale = 1.0;
    void UpdateViewport() override {}
    void SwapBuffers() override {}
    bool RequestRedraw() override { return false; }
    boost::shared_ptr<PN::Painter> GetPainter() override { return {}; }
    double BackingScaleFactor() override { return scale; }
    void StartTickTimer() override {}
    void StopTickTimer() override {}
    void MousePosition(int& x, int& y) override
    {
        x = mouseX;
        y = 0;
    }
    void SetScrollbarPosition(float, float) override {}
    void SetCursor(PN::Cursor) override {}
    void StartFileDrag() override {}
    bool IsMouseButtonDown() override { return false; }
};

// One document's animators on a fake 16 ms tick.
struct Animators {
    PN::Testing::FakeClock clock;
    // Declared before the timer manager, whose callback appends to it, so that it exists for as
    // long as the manager does.
    std::vector<bool> switched;
    PN::TimerManager timers{[this](bool on) { switched.push_back(on); }};
    PN::TrackableValue<PN::VisibleArea> area;
    PN::TrackableValue<PN::CursorPosition> cursor;
    FakeHost host;
    int areaChanges = 0;

    explicit Animators(PN::VisibleArea start) : area(start)
    {
        // The callbacks capture this, so the struct has to stay where it was built and must not be
        // copied or moved. The starting area is not counted as a change.
        area.Observe([this](const PN::VisibleArea&) { ++areaChanges; });
    }
    // The last switch tells the state; an empty list means that no timer was ever started.
    bool Ticking() const { return !switched.empty() && switched.back(); }
    void Tick()
    {
        // The clock moves before the timers fire, so that the animators see 16 ms gone by. Timers
        // are fired whether or not the tick is switched on.
        clock.Advance(0.016);
        timers.FireTimers();
    }
};

// The base comes first in construction, so the timers, area and cursor that these members are
// built on are ready for them.
struct AutoZoom : Animators {
    PN::TimerManager::Timer timer{&timers};
    PN::MyAutoZoomer zoomer{area, cursor, &timer};
    bool centredOnMouse = false;

    explicit AutoZoom(PN::VisibleArea start) : Animators(start)
    {
        zoomer.SetInterface(&host);
        // This width is in device pixels, which is why a mouse position has to be multiplied by
        // the scale before it is compared with it.
        zoomer.SetViewWidth(1000);
        // The setting is read through the reference to this, so a test can change centredOnMouse
        // after construction.
        zoomer.SetCenteredOnMouseSetting([this] { return centredOnMouse; });
    }
};

// Each start already lies at the limit the request pushes against. The request still starts the
// timer; the first tick finds nothing to change, clears the speeds and stops the timer, although
// the request has not been stopped. Observers of the area hear nothing.
TEST(MyAutoZoomer, StopsAtTheShortestAreaAndAtTheDocumentEdge)
{
    struct Case {
        const char* name;
        PN::VisibleArea start;
        bool zoom;
        // A zoom factor per second above 1 zooms in and below 1 zooms out; for a scroll, a
        // positive speed moves towards the start.
        double speed;
    };
    const Case cases[] = {
        {"zoom in on 40 frames", PN::VisibleArea(PN::Range{100, 140}, 1000), true, 50},
        {"zoom out on the whole document", PN::VisibleArea(PN::Range{0, 1000}, 1000), true, 0.02},
        {"scroll towards the start at the start", PN::VisibleArea(PN::Range{0, 100}, 1000), false, 300},
        {"scroll towards the end at the end", PN::VisibleArea(PN::Range{900, 1000}, 1000), false, -300},
    };
    for (const Case& c : cases) {
        AutoZoom doc(c.start);
        PN::AutoZoomRequest request(&doc.zoomer);
        c.zoom ? request.Zoom(c.speed) : request.Scroll(c.speed);
        EXPECT_TRUE(doc.Ticking()) << c.name;
        doc.Tick();
        EXPECT_FALSE(doc.Ticking()) << c.name << ": the timer stops";
        EXPECT_FALSE(doc.zoomer.IsRunning()) << c.name;
        EXPECT_EQ(doc.zoomer.ZoomSpeed(), 0) << c.name;
        EXPECT_EQ(doc.zoomer.ScrollSpeed(), 0) << c.name;
        EXPECT_EQ(doc.areaChanges, 0) << c.name;
        EXPECT_EQ(*doc.area, c.start) << c.name;
    }
}

TEST(MyAutoZoomer, ZoomsAboutTheCursorOrTheMouse)
{
    {
        AutoZoom doc(PN::VisibleArea(PN::Range{0, 10000}, 10000));
        doc.cursor.Set(PN::CursorPosition(9000, {0}));
        PN::AutoZoomRequest key(&doc.zoomer);
        key.Zoom(50);
        doc.Tick();
        // The speed is a factor per second, so one tick divides the length by 50 to the power
        // 0.016, about 1.0646, which leaves about 9393 frames.
        const double length = 10000 / std::pow(50.0, 0.016);
        EXPECT_EQ(doc.areaChanges, 1) << "one change a tick";
        EXPECT_NEAR(doc.area->Length(), length, 1e-6);
        // A view of 9393 frames centred on 9000 would end near 13697, beyond the document, so the
        // end is held at 10000 and the start alone moves.
        EXPECT_NEAR(doc.area->End(), 10000, 1e-9) << "closes in on the cursor without leaving the area";
        key.Stop();
        EXPECT_FALSE(doc.Ticking());
    }
    {
        AutoZoom doc(PN::VisibleArea(PN::Range{0, 10000}, 10000));
        doc.centredOnMouse = true;
        doc.host.mouseX = 125;
        doc.host.scale = 2.0;
        PN::AutoZoomRequest key(&doc.zoomer);
        key.Zoom(50);
        for (int i = 0; i < 5; ++i)
            doc.Tick();
        // 125 logical pixels are 250 device pixels: frame 2500 stays a quarter in.
        const PN::VisibleArea& a = *doc.area;
        // The mouse is at 250 of 1000 device pixels, a quarter of the view. Five ticks shorten the
        // area to about 7313 frames, so it has to begin near 672 for frame 2500 to stay under the
        // mouse.
        EXPECT_NEAR((2500 - a.Begin()) / a.Length(), 0.25, 1e-9);
        EXPECT_LT(a.Length(), 10000);
        key.Stop();
    }
}

TEST(MyAutoZoomer, ScrollsByPixelsPerSecond)
{
    AutoZoom doc(PN::VisibleArea(PN::Range{5000, 6000}, 100000));
    PN::AutoZoomRequest drag(&doc.zoomer);
    drag.Scroll(100); // towards the start; 1000 frames over 1000 pixels
    doc.Tick();
    // 100 pixels a second for 0.016 s are 1.6 pixels, and at one frame per pixel 1.6 frames.
    EXPECT_NEAR(doc.area->Begin(), 5000 - 1.6, 1e-9);
    EXPECT_NEAR(doc.area->Length(), 1000, 1e-9);
    // The same request reverses without a Stop in between, and an equal tick the other way undoes
    // the first.
    drag.Scroll(-100);
    doc.Tick();
    EXPECT_NEAR(doc.area->Begin(), 5000, 1e-9);
    drag.Stop();
    EXPECT_FALSE(doc.Ticking());
}

// The order of the members matters: the zoomer is given the window's range, so the controller has
// to be built before it.
struct Temp : Animators {
    PN::TimerManager::Timer timer{&timers};
    PN::ZoomWindowController window{area};
    PN::TempZoomer zoomer{area, window.Window(), &timer};

    explicit Temp(PN::VisibleArea start) : Animators(start) {}
    // Ticks until the animation rests; the number of ticks.
    int TicksToRest()
    {
        // The bound keeps an animation that never rests from hanging the run; it would return 1000
        // and fail the comparison of ticks.
        int ticks = 0;
        while (zoomer.IsAnimating() && ticks < 1000) {
            Tick();
            ++ticks;
        }
        return ticks;
    }
};

TEST(TempZoomer, TicksToReachEachTarget)
{
    struct Case {
        const char* name;
        // A pointer to the method that starts the animation, so one loop can drive all four; its
        // argument is the centre frame.
        void (PN::TempZoomer::*begin)(double);
        int ticks;
        // Single steps end in mode 0, with nothing held. The two holds rest in 3 (magnified) and 4
        // (overview) until End is called.
        int restingMode;
        double length;
    };
    const Case cases[] = {
        {"one step in", &PN::TempZoomer::ZoomIn, 3, 0, 5000},
        {"one step out", &PN::TempZoomer::ZoomOut, 3, 0, 20000},
        {"magnify", &PN::TempZoomer::BeginMagnify, 9, 3, 10000.0 / 16},
        {"overview", &PN::TempZoomer::BeginOverview, 6, 4, 60000},
    };
    for (const Case& c : cases) {
        Temp doc(PN::VisibleArea(PN::Range{40000, 50000}, 100000));
        (doc.zoomer.*c.begin)(45000);
        EXPECT_TRUE(doc.Ticking()) << c.name;
        EXPECT_EQ(doc.TicksToRest(), c.ticks) << c.name;
        EXPECT_EQ(doc.zoomer.Mode(), c.restingMode) << c.name;
        EXPECT_FALSE(doc.Ticking()) << c.name << ": the timer stops at rest";
        EXPECT_NEAR(doc.area->Length(), c.length, 1e-6) << c.name;
        // The centre can stay exact because no target reaches a document edge: even the overview's
        // 60000 frames about 45000 run from 15000 to 75000.
        EXPECT_NEAR((doc.area->Begin() + doc.area->End()) / 2, 45000, 1e-6) << c.name << ": about the centre";
        EXPECT_EQ(doc.areaChanges, c.ticks) << c.name << ": one change a tick";
        doc.zoomer.End();
        doc.TicksToRest();
    }
}

// A scroll made while magnified does not shift the place returned to. The final comparison is
// exact, so a rounding error left over from zooming in and out would fail it.
TEST(TempZoomer, MagnifyScrollReleaseReturnsExactly)
{
    const PN::VisibleArea start(PN::Range{12345, 23456}, 100000);
    Temp doc(start);
    doc.zoomer.BeginMagnify(17000);
    doc.TicksToRest();
    ASSERT_EQ(doc.zoomer.Mode(), 3);
    PN::VisibleArea scrolled = *doc.area;
    scrolled.Translate(-123.75);
    doc.area.Set(scrolled);
    doc.zoomer.End();
    // The mode changes in End itself, before any tick: 7 is the way back from magnified.
    EXPECT_EQ(doc.zoomer.Mode(), 7);
    doc.TicksToRest();
    EXPECT_EQ(doc.zoomer.Mode(), 0);
    EXPECT_EQ(*doc.area, start);
}

// The overview shows 60000 frames, so over 1000 pixels each pixel stands for 60. A mouse 100
// pixels from x = 0 moves the window by 6000 frames, from 40000 to 46000. Moves of 5000 pixels
// would pass the document's ends; the window stops there and keeps its 10000 frames.
TEST(TempZoomer, OverviewFollowsTheMouseAndShowsTheWindow)
{
    struct Case {
        const char* name;
        int mouseX;
        PN::Range expected;
    };
    const Case cases[] = {
        {"a little right", 100, {46000, 56000}},
        {"far right stops at the end", 5000, {90000, 100000}},
        {"far left stops at the start", -5000, {0, 10000}},
    };
    for (const Case& c : cases) {
        Temp doc(PN::VisibleArea(PN::Range{40000, 50000}, 100000));
        doc.zoomer.BeginOverview(45000);
        doc.window.MoveTo(0, 1000);
        EXPECT_TRUE(doc.window.Window()->Empty()) << c.name << ": no window while reducing";
        doc.TicksToRest();
        // The window appears when the overview comes to rest, without another mouse move.
        EXPECT_EQ(*doc.window.Window(), (PN::Range{40000, 50000})) << c.name << ": what was visible";
        doc.window.MoveTo(c.mouseX, 1000);
        EXPECT_EQ(*doc.window.Window(), c.expected) << c.name;
        doc.zoomer.End();
        // The window is emptied as soon as End is called, yet the view still animates to the range
        // it marked, so that range has to be taken before the window is cleared.
        EXPECT_TRUE(doc.window.Window()->Empty()) << c.name << ": the window goes at release";
        doc.TicksToRest();
        EXPECT_EQ(doc.zoomer.Mode(), 0) << c.name;
        EXPECT_EQ(doc.area->Range(), c.expected) << c.name;
        EXPECT_NEAR(doc.area->Length(), 10000, 1e-6) << c.name;
    }
}

// Each block interrupts or repeats an animation. The modes on the way are 5 for magnifying and 8
// for returning from an overview released early.
TEST(TempZoomer, ModeChanges)
{
    const PN::VisibleArea start(PN::Range{40000, 50000}, 100000);
    {
        Temp doc(start);
        doc.zoomer.ZoomOut(45000);
        doc.Tick();
        doc.zoomer.ZoomIn(0);
        EXPECT_EQ(doc.zoomer.Factor(), 1.0) << "a step starts afresh";
        // Taken after ZoomIn but before the next tick, so it is the partly zoomed-out length, and
        // the step halves that and not the original 10000.
        const double from = doc.area->Length();
        doc.TicksToRest();
        EXPECT_NEAR(doc.area->Length(), from / 2, 1e-6) << "from the view of that moment";
    }
    {
        Temp doc(start);
        doc.zoomer.BeginMagnify(45000);
        doc.TicksToRest();
        doc.zoomer.BeginMagnify(10);
        doc.zoomer.BeginOverview(10);
        EXPECT_EQ(doc.zoomer.Mode(), 3) << "magnified ignores holds";
        // A hold that is ignored must not restart the timer either.
        EXPECT_FALSE(doc.Ticking());
    }
    {
        Temp doc(start);
        doc.zoomer.BeginMagnify(45000);
        doc.Tick();
        doc.zoomer.BeginOverview(45000);
        EXPECT_EQ(doc.zoomer.Mode(), 5) << "magnifying ignores the overview";
    }
    {
        Temp doc(start);
        doc.zoomer.BeginOverview(45000);
        doc.Tick();
        const double factor = doc.zoomer.Factor();
        EXPECT_LT(factor, 1);
        doc.zoomer.BeginMagnify(0);
        EXPECT_EQ(doc.zoomer.Mode(), 5);
        // Unlike a single step, a hold does not reset the factor to 1, so the view turns round
        // without a jump.
        EXPECT_EQ(doc.zoomer.Factor(), factor) << "continues from the current factor";
        doc.TicksToRest();
        EXPECT_NEAR(doc.area->Length(), 10000.0 / 16, 1e-6) << "about the first centre";
    }
    {
        Temp doc(start);
        doc.zoomer.BeginOverview(45000);
        doc.Tick();
        doc.zoomer.End();
        EXPECT_EQ(doc.zoomer.Mode(), 8);
        doc.TicksToRest();
        // No window was shown yet, so there is no other range to go to and the starting area comes
        // back exactly.
        EXPECT_EQ(*doc.area, start) << "released while reducing: back without a window";
    }
}

TEST(FPSCalculator, CountsFramesWhileEnabled)
{
    PN::Testing::FakeClock clock;
    std::vector<bool> switched;
    PN::TimerManager timers([&](bool on) { switched.push_back(on); });
    PN::TimerManager::Timer timer(&timers);
    PN::FPSCalculator fps(&timer);
    // 120 frames spread over two seconds, a rate of 60; while disabled they neither count nor
    // start the timer.
    for (int i = 0; i < 120; ++i) {
        clock.Advance(2.0 / 120);
        fps.FrameDrawn();
    }
    EXPECT_EQ(fps.FPS(), 0) << "disabled counts nothing";
    EXPECT_TRUE(switched.empty());

    fps.SetEnabled(true);
    EXPECT_EQ(switched, std::vector<bool>{true}) << "keeps the tick alive";
    for (int i = 0; i < 120; ++i) {
        clock.Advance(2.0 / 120);
        fps.FrameDrawn();
    }
    // The tolerance allows for a frame on the edge of the measured time: 119 or 121 frames in two
    // seconds give 59.5 or 60.5.
    EXPECT_NEAR(fps.FPS(), 60, 1.0);
    fps.SetEnabled(false);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(switched, (std::vector<bool>{true, false}));
}

} // namespace
