// The view system without a display: mouse routing with capture and hover,
// the window cursor, coalesced redraws, drawing passes and view clipping.

#include "OpenGL/OGLViewManager.h"
#include "OpenGL/Painter.h"
#include "Utils/Assert.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/function/function_base.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace PNTest;

namespace {

using Log = std::vector<std::string>;

// Gives one log entry, such as "A down 60,60". The coordinates are those the handler received, so
// a comparison with the log also checks the conversion from canvas to view coordinates.
std::string Event(const std::string& who, const char* what, int x, int y)
{
    std::ostringstream out;
    out << who << " " << what << " " << x << "," << y;
    return out.str();
}

// Writes every event it gets into a shared log.
class LoggingView : public PN::OGLView {
public:
    LoggingView(std::string name, Log& log, int x, int y, int w, int h)
        : PN::OGLView(x, y, w, h), name_(std::move(name)), log_(log)
    {
    }
    void MouseDown(int x, int y, PN::Modifiers) override { log_.push_back(Event(name_, "down", x, y)); }
    void MouseUp(int x, int y, PN::Modifiers) override { log_.push_back(Event(name_, "up", x, y)); }
    void MouseDragged(int x, int y, PN::Modifiers) override { log_.push_back(Event(name_, "drag", x, y)); }
    void MouseEntered(int x, int y, PN::Modifiers) override { log_.push_back(Event(name_, "enter", x, y)); }
    void MouseExited(int x, int y, PN::Modifiers) override { log_.push_back(Event(name_, "exit", x, y)); }
    void ModifiersChanged(PN::Modifiers m) override { log_.push_back(name_ + " modifiers " + std::to_string(m)); }
    void Draw() override { log_.push_back(name_ + " draw"); }

private:
    std::string name_;
    // Held by reference, so the log must outlive the view. Sharing one log between views is what
    // lets a test check the order of events across them.
    Log& log_;
};

// Writes to the same log under the name "ctl" and passes nothing on to the view, so an entry with
// the view's own name would show that an event went past the controller.
class LoggingController : public PN::OGLViewController {
public:
    explicit LoggingController(Log& log) : log_(log) {}
    void MouseDown(int x, int y, PN::Modifiers) override { log_.push_back(Event("ctl", "down", x, y)); }
    void MouseUp(int x, int y, PN::Modifiers) override { log_.push_back(Event("ctl", "up", x, y)); }
    void MouseDragged(int x, int y, PN::Modifiers) override { log_.push_back(Event("ctl", "drag", x, y)); }
    void MouseEntered(int x, int y, PN::Modifiers) override { log_.push_back(Event("ctl", "enter", x, y)); }
    void MouseExited(int x, int y, PN::Modifiers) override { log_.push_back(Event("ctl", "exit", x, y)); }
    void ModifiersChanged(PN::Modifiers m) override { log_.push_back("ctl modifiers " + std::to_string(m)); }

private:
    Log& log_;
};

// Records the viewports it is given; draws nothing.
class RecordingPainter : public PN::Painter {
public:
    // One row of eight numbers for each SetViewport call: the view's frame on the canvas, then the
    // visible part in view coordinates.
    std::vector<std::vector<int>> viewports;
    std::string Name() override { return "recording"; }
    std::string DriverInfo() override { return {}; }
    void FillDisc(float, float, float, float, float, float) override {}
    void AfterStroke(int) override {}
    void SetLineColor(float, float, float) override {}
    void AddLinePoint(float, float) override {}
    void StrokeLineStrip() override {}
    void BeginRun() override {}
    void SetColor(float, float, float) override {}
    void SetGradientColor(float, float, float, float, float, float, float, float, float, float) override {}
    void AddLine(int, int, int, int) override {}
    void DrawLines() override {}
    void FillRect(float, float, float, int, int, int, int) override {}
    void FillRectAlpha(float, float, float, float, int, int, int, int) override {}
    void FillVerticalGradient(float, float, float, float, float, float, float, float, int, int, int, int) override {}
    void FillHorizontalGradient(float, float, float, float, float, float, float, float, int, int, int, int) override
    {
    }
    void DrawPolygon(const float*, int, float, float, float, float, float, float, float, float) override {}
    int TextWidth(const std::string&, int) override { return 0; }
    void DrawText(const std::string&, int, int, int, bool, float, float, float) override {}
    void DrawPixels(int, int, int, int, const uint8_t*, bool) override {}
    void GetImageSize(const std::string&, int* w, int* h) override { *w = *h = 0; }
    void DrawImage(const std::string&, float, float) override {}
    void TileImage(const std::string&, float, float, float, float, float, float) override {}
    void SetViewport(int vx, int vy, int vw, int vh, int cx, int cy, int cw, int ch) override
    {
        viewports.push_back({vx, vy, vw, vh, cx, cy, cw, ch});
    }
};

// The order of the members matters, since they are destroyed in reverse: the views go first, while
// the manager they are registered with and the log they write to still exist. The manager's
// callback only counts the requested passes and draws nothing, so a view's mark stays set until a
// test calls Draw itself.
struct ViewCanvas {
    PNTest::TestMainLoopScope loop;
    Log log;
    int passes = 0;
    std::vector<int> cursors;
    PN::OGLViewManager manager{[this] { ++passes; }};
    // A at the left, B at the right, C overlapping A (added after it).
    LoggingView a{"A", log, 0, 0, 100, 100};
    LoggingView b{"B", log, 200, 0, 100, 100};
    LoggingView c{"C", log, 50, 50, 100, 100};

    ViewCanvas()
    {
        // Three different kinds, so a number in `cursors` tells which view it came from.
        a.SetCursor(4);
        b.SetCursor(9);
        c.SetCursor(11);
        manager.AddView(&a);
        manager.AddView(&b);
        manager.AddView(&c);
        manager.SetCursorCallback([this](PN::Cursor kind) { cursors.push_back(kind); });
        // The pointer starts at (0, 0), over A: move it onto empty canvas.
        manager.MouseMoved(170, 10, 0);
        // Runs what the set-up has queued before the records are cleared, so a test starts from
        // zero passes and empty logs, with the pointer over no view.
        loop->Settle();
        passes = 0;
        log.clear();
        cursors.clear();
    }
};

TEST(OGLViewManager, OverlapGoesToTheViewAddedFirst)
{
    ViewCanvas canvas;
    // (60, 60) lies in both A and C, and A wins. (120, 120) is past A's edge at 100 but inside C,
    // which reaches to 150, and (150, 10) is in none.
    EXPECT_EQ(canvas.manager.ViewAt(60, 60), &canvas.a);
    EXPECT_EQ(canvas.manager.ViewAt(120, 120), &canvas.c);
    EXPECT_EQ(canvas.manager.ViewAt(150, 10), nullptr);
    canvas.manager.MouseMoved(60, 60, 0);
    canvas.manager.MouseDown(60, 60, 0);
    canvas.manager.MouseUp(60, 60, 0);
    // A hover move onto a view gives an enter and then a drag at the same point. The press and
    // release happen where the pointer already is, so they add no further drag.
    EXPECT_EQ(canvas.log, (Log{"A enter 60,60", "A drag 60,60", "A down 60,60", "A up 60,60"}));
    EXPECT_EQ(canvas.cursors, std::vector<int>{4});
}

TEST(OGLViewManager, PressOnEmptyCanvasCapturesNothing)
{
    ViewCanvas canvas;
    canvas.manager.MouseDown(170, 10, 0);
    EXPECT_TRUE(canvas.manager.IsButtonDown());
    // The button is still down here, yet B is entered as in a plain hover, because the press hit
    // no view. The release over B then gives no "up". B starts at x = 200, so 210 arrives as 10.
    canvas.manager.MouseMoved(210, 10, 0);
    canvas.manager.MouseUp(210, 10, 0);
    EXPECT_EQ(canvas.log, (Log{"B enter 10,10", "B drag 10,10"})) << "moves are hover moves";
    EXPECT_EQ(canvas.cursors, std::vector<int>{9});
}

TEST(OGLViewManager, DragFromAOverBGoesToA)
{
    ViewCanvas canvas;
    canvas.manager.MouseMoved(10, 10, 0);
    canvas.manager.MouseDown(10, 10, 0);
    canvas.manager.MouseMoved(150, 10, 0);
    canvas.manager.MouseMoved(250, 20, 0);
    canvas.manager.MouseUp(250, 20, 0);
    // While A holds the capture it gets each move, even outside its own frame, in its own
    // coordinates. The release goes to A first; only then is A left and B entered, at 250 - 200 =
    // 50.
    EXPECT_EQ(canvas.log, (Log{"A enter 10,10", "A drag 10,10", "A down 10,10", "A drag 150,10", "A drag 250,20",
                               "A up 250,20", "A exit 250,20", "B enter 50,20"}));
    // B's kind 9 is not reported when the pointer crosses into B at 250, only once the capture
    // ends.
    EXPECT_EQ(canvas.cursors, (std::vector<int>{4, 9})) << "B's kind at release";
    canvas.log.clear();
    canvas.manager.MouseMoved(251, 20, 0);
    EXPECT_EQ(canvas.log, (Log{"B drag 51,20"})) << "B is hovered after the release";
}

TEST(OGLViewManager, AReleaseAwayFromTheLastMotionDragsThereFirst)
{
    ViewCanvas canvas;
    canvas.manager.MouseMoved(10, 10, 0);
    canvas.manager.MouseDown(10, 10, 0);
    canvas.manager.MouseMoved(40, 10, 0);
    // The last motion was at (40, 10), so the release at (80, 12) first produces a drag to that
    // point and then the up. A view that follows drags therefore ends at the release position.
    canvas.manager.MouseUp(80, 12, 0);
    canvas.manager.MouseDown(80, 12, 0);
    canvas.manager.MouseUp(80, 12, 0);
    EXPECT_EQ(canvas.log, (Log{"A enter 10,10", "A drag 10,10", "A down 10,10", "A drag 40,10", "A drag 80,12",
                               "A up 80,12", "A down 80,12", "A up 80,12"}))
        << "a click where the pointer rests drags nowhere";
}

TEST(OGLViewManager, HoverFromAToB)
{
    ViewCanvas canvas;
    Log order;
    // Replaces the fixture's callback so that cursor changes land in the event log, where their
    // place among the enter and exit events can be checked.
    canvas.manager.SetCursorCallback([&](PN::Cursor kind) {
        canvas.log.push_back("cursor " + std::to_string(kind));
    });
    canvas.log.clear();
    canvas.manager.MouseMoved(10, 10, 0);
    canvas.manager.MouseMoved(210, 10, 0);
    // The old view gets the move first, as a drag outside its frame. Then the cursor changes, the
    // new view is entered and dragged, and the old view's exit comes last.
    EXPECT_EQ(canvas.log, (Log{"cursor 4", "A enter 10,10", "A drag 10,10", "A drag 210,10", "cursor 9",
                               "B enter 10,10", "B drag 10,10", "A exit 210,10"}));
}

TEST(OGLViewManager, LeavingOntoEmptyCanvas)
{
    ViewCanvas canvas;
    canvas.manager.MouseMoved(10, 10, 0);
    canvas.log.clear();
    canvas.manager.MouseMoved(170, 10, 0);
    EXPECT_EQ(canvas.log, (Log{"A drag 170,10", "A exit 170,10"}));
    // Kind 0 is reported when the pointer is over no view.
    EXPECT_EQ(canvas.cursors, (std::vector<int>{4, 0}));
    canvas.manager.MouseDown(10, 10, 0);
    canvas.manager.MouseUp(170, 10, 0);
    // The press on A adds no second 4, but the release over empty canvas reports 0 again although
    // 0 was the last kind sent: a release reports the cursor without comparing it to the previous
    // one.
    EXPECT_EQ(canvas.cursors, (std::vector<int>{4, 0, 0})) << "released over nothing";
}

TEST(OGLViewManager, ControllerTakesTheEvents)
{
    ViewCanvas canvas;
    LoggingController controller(canvas.log);
    canvas.a.SetController(&controller);
    canvas.manager.MouseMoved(10, 10, 0);
    canvas.manager.MouseDown(10, 10, 0);
    canvas.manager.MouseUp(10, 10, 0);
    // A modifier change goes to every view, not just the hovered one. Only A has a controller, so
    // its entry comes from "ctl" while B and C answer themselves.
    canvas.manager.ModifiersChanged(8);
    EXPECT_EQ(canvas.log, (Log{"ctl enter 10,10", "ctl drag 10,10", "ctl down 10,10", "ctl up 10,10",
                               "ctl modifiers 8", "B modifiers 8", "C modifiers 8"}));
}

TEST(OGLViewManager, CursorChangeIgnoredDuringAnotherViewsCapture)
{
    ViewCanvas canvas;
    canvas.manager.MouseMoved(10, 10, 0);
    canvas.manager.MouseDown(10, 10, 0);
    canvas.manager.MouseMoved(210, 10, 0);
    // The pointer is over B, but A holds the capture, so B's new kind is not reported. A's change
    // two lines on is, though the pointer is outside A.
    canvas.b.SetCursor(10);
    EXPECT_EQ(canvas.cursors, std::vector<int>{4});
    canvas.a.SetCursor(5);
    EXPECT_EQ(canvas.cursors, (std::vector<int>{4, 5})) << "the captured view's own change shows";
    canvas.manager.MouseUp(210, 10, 0);
}

TEST(OGLViewManager, RedrawsAreCoalesced)
{
    ViewCanvas canvas;
    for (int i = 0; i < 10; ++i)
        canvas.a.SetNeedsDisplay();
    EXPECT_TRUE(canvas.manager.NeedsDisplay());
    // The ten marks have only queued work so far. Settle lets the loop run it, and it results in a
    // single pass.
    canvas.loop->Settle();
    EXPECT_EQ(canvas.passes, 1);

    canvas.manager.SetEnabled(false);
    canvas.b.SetNeedsDisplay();
    canvas.manager.SetNeedsDisplay();
    canvas.loop->Settle();
    EXPECT_EQ(canvas.passes, 1) << "a disabled manager posts nothing";
    EXPECT_TRUE(canvas.b.NeedsDisplay()) << "the view keeps its mark";
}

TEST(OGLViewManager, DrawingPassDrawsMarkedViewsWithAPainter)
{
    ViewCanvas canvas;
    canvas.a.SetNeedsDisplay();
    canvas.c.SetNeedsDisplay();
    // Without a painter the pass leaves the marks alone, so the same views are still due once a
    // painter is set. B was never marked and stays out of the log.
    canvas.manager.Draw();
    EXPECT_TRUE(canvas.log.empty()) << "no painter, no drawing";
    EXPECT_TRUE(canvas.a.NeedsDisplay());

    RecordingPainter painter;
    canvas.manager.SetPainter(&painter);
    Log tasks;
    // The task adds another while the tasks are running. If that one ran in the same pass, a task
    // that queues itself again would never let Draw finish.
    canvas.manager.AddAfterDrawTask([&] {
        tasks.push_back("first");
        canvas.manager.AddAfterDrawTask([&] { tasks.push_back("queued by a task"); });
    });
    canvas.manager.Draw();
    EXPECT_EQ(canvas.log, (Log{"A draw", "C draw"}));
    EXPECT_EQ(tasks, Log{"first"}) << "a task queued by a task waits for the next pass";
    canvas.manager.Draw();
    EXPECT_EQ(tasks, (Log{"first", "queued by a task"}));

    canvas.manager.AddAfterDrawTask({});
    canvas.manager.AddAfterDrawTask([&] { tasks.push_back("after the empty one"); });
    // Calling an empty boost::function throws, and Draw lets the exception out. The task behind it
    // is lost, not postponed: the next Draw runs nothing and the count stays at 2.
    EXPECT_THROW(canvas.manager.Draw(), boost::bad_function_call);
    canvas.manager.Draw();
    EXPECT_EQ(tasks.size(), 2u) << "the rest of that pass is dropped";
    // The painter was declared after the canvas and is destroyed before it, so the manager must
    // let go of its address first.
    canvas.manager.SetPainter(nullptr);
}

TEST(OGLView, PrepareGLClipsToTheView)
{
    PNTest::TestMainLoopScope loop;
    PN::OGLViewManager manager([] {});
    PN::OGLView view(30, 40, 100, 50);
    manager.AddView(&view);
    // The missing painter is reported on standard output as well as by the return value, so the
    // text is captured and compared exactly.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(view.PrepareGL());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No painter in OGLView::PrepareGL()\n");

    RecordingPainter painter;
    manager.SetPainter(&painter);
    struct Case {
        int x, y, w, h;
        bool drawn;
        std::vector<int> viewport;
    };
    // The rectangle is cut to the view's 100 by 50. From x = -5 with a width of 20, 0 to 15
    // remains; from (90, 45) with 20 by 20, 10 by 5 remains. One that starts at the right edge,
    // ends above the view or has no width leaves nothing, and then no viewport may be set.
    const Case cases[] = {
        {-5, 0, 20, 10, true, {30, 40, 100, 50, 0, 0, 15, 10}},
        {0, 0, 100, 50, true, {30, 40, 100, 50, 0, 0, 100, 50}},
        {90, 45, 20, 20, true, {30, 40, 100, 50, 90, 45, 10, 5}},
        {100, 0, 10, 10, false, {}},
        {0, -20, 10, 10, false, {}},
        {0, 0, 0, 10, false, {}},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so a rejected rectangle is compared with an empty list and not
        // with the previous case's viewport.
        painter.viewports.clear();
        EXPECT_EQ(view.PrepareGL(c.x, c.y, c.w, c.h), c.drawn) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        const std::vector<std::vector<int>> expected =
            c.drawn ? std::vector<std::vector<int>>{c.viewport} : std::vector<std::vector<int>>{};
        EXPECT_EQ(painter.viewports, expected) << c.x << "," << c.y;
    }
    manager.SetPainter(nullptr);
}

TEST(OGLViewManager, RemovingAnUnknownViewIsReported)
{
    PNTest::TestMainLoopScope loop;
    PN::OGLViewManager manager([] {});
    PN::OGLView a, b;
    manager.AddView(&a);
    int reports = 0;
    std::string expression;
    // The handler captures local variables by reference, so it has to be taken out again before
    // the test returns.
    PN::SetAssertionHandler([&](const PN::AssertionContext& context) {
        ++reports;
        expression = context.expression;
    });
    manager.RemoveView(&b);
    PN::SetAssertionHandler({});
    EXPECT_EQ(reports, 1);
    // This is the text of the asserted condition itself, so rewording that condition or renaming
    // its variables in RemoveView makes the test fail.
    EXPECT_EQ(expression, "it != views_.end()");
    // After the report the removal changes nothing: the view that was registered is still there.
    EXPECT_EQ(manager.Views(), std::vector<PN::OGLView*>{&a});
}

TEST(OGLView, DestroyedViewsLeaveTheirManager)
{
    PNTest::TestMainLoopScope loop;
    PN::OGLViewManager manager([] {});
    PN::OGLView keep;
    {
        // The view is hovered and holds the capture when the block ends and destroys it. Its
        // destructor therefore has to clear more than the manager's list, or the next move would
        // be sent through a dangling pointer.
        auto gone = std::make_unique<PN::OGLView>(0, 0, 10, 10);
        manager.AddView(gone.get());
        manager.AddView(&keep);
        manager.MouseMoved(5, 5, 0);
        manager.MouseDown(5, 5, 0);
    }
    EXPECT_EQ(manager.Views(), std::vector<PN::OGLView*>{&keep});
    manager.MouseMoved(6, 6, 0); // must not reach the destroyed view
    // Ends the press whose view no longer exists; the release has to cope with a capture that is
    // gone.
    manager.MouseUp(6, 6, 0);
}

} // namespace
