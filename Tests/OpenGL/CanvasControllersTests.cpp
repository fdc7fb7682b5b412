// The mouse controllers of the main view and the overview without a display:
// gestures fed through the view manager in canvas coordinates, checked on the
// document's selection, cursor, visible area, scrolling and cursor shapes.

#include "InterfaceEngine/SelectionController.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/support/SilentData.h"
#include "OpenGL/WavePainterMainController.h"
#include "OpenGL/WavePainterOverviewController.h"
#include "OpenGL/WaveView.h"
#include "EffectStack/EffectFromSCM.h"
#include "EffectStack/EffectManipulator.h"
#include "EffectStack/support/GraphTesting.h"
#include "MetaData/Markers.h"
#include "Support/SchemeEval.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>
#include <libguile.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps each scroll speed and counts the stops, so a test can check what the controller asked for
// without the view moving. Zoom requests are ignored.
class RecordingZoomer : public PN::AutoZoomer {
public:
    std::vector<double> scrolls;
    int stops = 0;
    void DoAutoScroll(double speed) override { scrolls.push_back(speed); }
    void StopAutoScroll() override { ++stops; }
    void DoAutoZoom(double) override {}
    void StopAutoZoom() override {}
};

// The result comes back as printed text, so a Scheme list reads "(4800)".
std::string Eval(const std::string& code)
{
    return PNTest::EvalWithPrimitives(code, &PN::RegisterCanvasControllerSchemeProcedures);
}

// The scripts' side that the controllers call: preferences and the handler.
void DefineScripts(bool autoPan)
{
    // get-pref answers for this one key and gives #f for others. The value is set again for each
    // scene, so a scene without auto-pan does not pass its #f on to the next.
    Eval("(define (call-with-handler proc . args) (apply proc args))"
         "(define auto-pan #t)"
         "(define (get-pref key) (if (eq? key 'enable-auto-pan) auto-pan #f))");
    Eval(autoPan ? "(set! auto-pan #t)" : "(set! auto-pan #f)");
}

constexpr int kWidth = 1000;
constexpr int kHeight = 400;

// Each channel ends with a space even when it has no range, so an empty mono selection reads "0: "
// and the expected strings need that trailing space.
std::string Ranges(const PN::MCEnsemble& s)
{
    std::string out;
    for (int c = 0; c < s.ChannelCount(); ++c) {
        out += std::to_string(c) + ":";
        for (const PN::Range& r : s.Channel(c).Ranges())
            out += "[" + std::to_string(r.begin) + "," + std::to_string(r.end) + ")";
        out += " ";
    }
    return out;
}

// A document's main view, 1000 × 400, showing [0, 100000): 100 frames a pixel.
struct MainScene {
    // Members are built in this order and destroyed in reverse. The selector and the view are
    // built from the values declared above them, so those must stay in front.
    PNTest::TestMainLoopScope loop;
    PN::OGLViewManager manager{[] {}};
    PNTest::SilentData data;
    PN::TrackableValue<PN::MCEnsemble> selection;
    PN::TrackableValue<PN::CursorPosition> cursor{PN::CursorPosition(0, {0})};
    PN::TrackableValue<PN::CursorPosition> playHead{PN::CursorPosition(-1, {})};
    PN::TrackableValue<PN::Markers> markers;
    PN::TrackableValue<PN::VisibleArea> area;
    PN::TrackableValue<double> verticalZoom{1.0};
    PN::TrackableValue<PN::Range> window;
    RecordingZoomer zoomer;
    PN::SelectionController selector{selection, cursor, markers};
    PN::WaveView view{&data, selection, cursor, playHead, markers};
    std::vector<std::string> scrubs;
    std::unique_ptr<PN::WavePainterMainController> controller;

    MainScene(int channels, PN::SampleTime frames, bool autoPan = true, PN::Range shown = {0, 100000})
        : data(channels, frames)
    {
        DefineScripts(autoPan);
        selection.Set(PN::MCEnsemble(channels));
        selector.SetFrameCounts(std::vector<PN::SampleTime>(size_t(channels), frames));
        view.SetSize(kWidth, kHeight);
        manager.AddView(&view);
        // The last argument receives the node that a dragged handle yields; this scene drops it,
        // and a test that needs the node puts in its own controller.
        controller = std::make_unique<PN::WavePainterMainController>(
            &selector, &view, &data, &zoomer, area, verticalZoom, window, [](PN::SoundEffectPtr) {});
        view.SetController(controller.get());
        // Set after the controller is attached, so a test starts from a change of the area and not
        // from one the controller was built with.
        area.Set(PN::VisibleArea(shown, frames));
    }
    // The controller is declared after the view and is destroyed first. Without this line the view
    // would be left pointing to a destroyed controller.
    ~MainScene() { view.SetController(nullptr); }
    // Each call is kept as "on frame amount", with on as 1 or 0. A scene that does not call this
    // has no scrub callback, which one scrubbing case needs.
    void Scrubbable()
    {
        controller->SetScrubCallback([this](bool on, PN::SampleTime f, int amount) {
            scrubs.push_back(std::to_string(on) + " " + std::to_string(f) + " " + std::to_string(amount));
        });
    }
    // Presses at the first point, moves through the others and releases at the last, so the
    // release brings no new position. One point makes a click; the list must not be empty, as
    // front() needs an element.
    void Drag(std::vector<std::pair<int, int>> points, PN::Modifiers modifiers = 0)
    {
        manager.MouseDown(points.front().first, points.front().second, modifiers);
        for (size_t i = 1; i < points.size(); ++i)
            manager.MouseMoved(points[i].first, points[i].second, modifiers);
        manager.MouseUp(points.back().first, points.back().second, modifiers);
    }
};

TEST(MainController, ClickNearTheSelectionEndGrabsIt)
{
    // Presses at 505 and 495 are 5 pixels from the end and grab it, so the drag to pixel 600,
    // frame 60000, gives the exclusive end 60001. The press at 515 is out of reach and starts a
    // new selection at 51500.
    struct Case {
        int pressX;
        PN::Cursor cursorAtPress;
        const char* after;
    };
    // Selection [20000, 50000): its end at pixel 500. A drag takes the frame under
    // the mouse too.
    const Case cases[] = {
        {505, 9, "0:[20000,60001) "},
        {495, 9, "0:[20000,60001) "},
        {515, 11, "0:[51500,60001) "},
    };
    for (const Case& c : cases) {
        MainScene scene(1, 1000000);
        PN::MCEnsemble s(1);
        s.Channel(0).Add({20000, 50000});
        scene.selection.Set(s);
        scene.manager.MouseDown(c.pressX, 200, 0);
        EXPECT_EQ(scene.view.Cursor(), c.cursorAtPress) << c.pressX;
        scene.manager.MouseMoved(600, 200, 0);
        scene.manager.MouseUp(600, 200, 0);
        EXPECT_EQ(Ranges(scene.selection.Get()), c.after) << c.pressX;
    }
}

TEST(MainController, ScrubbingWithControlShiftOrTheRightButton)
{
    struct Case {
        PN::Modifiers modifiers;
        bool callback;
        std::vector<std::string> scrubs;
    };
    // Modifiers add up: 1 is control, 8 shift and 2 the right button, so 9 is control with shift.
    // The texts record the press at frame 30000, the move to 35000 with its 50 pixels, and the
    // end. Shift alone or with the right button does not scrub, nor does 9 when no callback is
    // set.
    const Case cases[] = {
        {9, true, {"1 30000 0", "1 35000 50", "0 0 0"}},
        {2, true, {"1 30000 0", "1 35000 50", "0 0 0"}},
        {9, false, {}},
        {10, true, {}},
        {8, true, {}},
    };
    for (const Case& c : cases) {
        MainScene scene(1, 1000000);
        if (c.callback)
            scene.Scrubbable();
        scene.Drag({{300, 200}, {350, 200}}, c.modifiers);
        EXPECT_EQ(scene.scrubs, c.scrubs) << c.modifiers;
    }
}

TEST(MainController, ChannelsOfAGesture)
{
    // In stereo, presses 50 pixels from the line between the channels (y 250 and 150) take both,
    // while 350 and 50 take only their own. With three channels y 200 is the middle of the second
    // one and takes that alone. The lock takes all channels.
    struct Case {
        int channels;
        int y;
        bool lock;
        const char* selected;
    };
    // y upwards: in a stereo view 400 high the top channel is y 200 to 400.
    const Case cases[] = {
        {2, 350, false, "0:[30000,40001) 1: "},
        {2, 250, false, "0:[30000,40001) 1:[30000,40001) "},
        {2, 150, false, "0:[30000,40001) 1:[30000,40001) "},
        {2, 50, false, "0: 1:[30000,40001) "},
        {2, 350, true, "0:[30000,40001) 1:[30000,40001) "},
        {3, 390, false, "0:[30000,40001) 1: 2: "},
        {3, 200, false, "0: 1:[30000,40001) 2: "},
        {3, 390, true, "0:[30000,40001) 1:[30000,40001) 2:[30000,40001) "},
    };
    for (const Case& c : cases) {
        MainScene scene(c.channels, 1000000);
        // The lock is global and not part of the scene, so it is switched off right after the
        // drag; left on, it would change the cases and tests that follow.
        PN::SetLockChannelsTogether(c.lock);
        scene.Drag({{300, c.y}, {400, c.y}});
        PN::SetLockChannelsTogether(false);
        EXPECT_EQ(Ranges(scene.selection.Get()), c.selected) << c.channels << " channels, y " << c.y << " lock "
                                                             << c.lock;
    }
}

TEST(MainController, LockChannelsTogetherFromTheScripts)
{
    MainScene scene(2, 1000);
    // A symbol switches the lock on because in Scheme any value but #f is true. The #f afterwards
    // also leaves the lock off for later tests.
    Eval("(lock-channels-together 'yes)");
    EXPECT_TRUE(PN::LockChannelsTogether());
    Eval("(lock-channels-together #f)");
    EXPECT_FALSE(PN::LockChannelsTogether());
}

TEST(MainController, DragAtTheEdgeScrolls)
{
    struct Case {
        bool autoPan;
        int x;
        std::vector<double> scrolls;
    };
    // Scrolling starts within 20 pixels of an edge, and the speed grows by 50 a pixel: x 990 gives
    // -(990 + 20 - 1000 + 1) * 50 = -550, x 5 gives 750. In the middle, or with auto-pan off,
    // nothing is called.
    const Case cases[] = {
        {true, 990, {-(990 + 20 - kWidth + 1) * 50.0}},
        {true, 5, {-(5 - 20) * 50.0}},
        {true, 500, {}},
        {false, 990, {}},
    };
    for (const Case& c : cases) {
        MainScene scene(1, 1000000, c.autoPan, {400000, 500000});
        scene.manager.MouseDown(500, 200, 0);
        scene.manager.MouseMoved(c.x, 200, 0);
        EXPECT_EQ(scene.zoomer.scrolls, c.scrolls) << c.x << " auto-pan " << c.autoPan;
        scene.manager.MouseUp(c.x, 200, 0);
        // A stop is demanded only when scrolling had begun; otherwise any number passes.
        EXPECT_GE(scene.zoomer.stops, c.scrolls.empty() ? 0 : 1);
    }
}

TEST(MainController, ControlDragPansOrZooms)
{
    // 100 frames a pixel over [400000, 500000).
    MainScene pan(1, 1000000, true, {400000, 500000});
    // Modifier 1 is control. A drag decides once between panning and zooming and keeps to it until
    // the release, which both scenes check with a later move in the other direction.
    pan.manager.MouseDown(500, 200, 1);
    EXPECT_EQ(pan.view.Cursor(), 7);
    pan.manager.MouseMoved(515, 200, 1); // undecided yet: judged on the previous position
    const PN::VisibleArea before = pan.area.Get();
    pan.manager.MouseMoved(530, 201, 1); // 15 across: a pan
    EXPECT_EQ(pan.view.Cursor(), 5);
    // The pan runs faster than the mouse: 15 pixels count as 15^1.4, about 44.3, so the view
    // begins some 4431 frames earlier. The sign is negative because dragging right brings earlier
    // frames into view.
    EXPECT_NEAR(pan.area->Begin() - before.Begin(), -std::pow(15.0, 1.4) * 100, 1e-6);
    EXPECT_NEAR(pan.area->Length(), 100000, 1e-6);
    pan.manager.MouseMoved(500, 230, 1); // decided: vertical moves still pan
    EXPECT_NEAR(pan.area->Length(), 100000, 1e-6);
    pan.manager.MouseUp(500, 230, 1);
    EXPECT_TRUE(Ranges(pan.selection.Get()) == "0: ") << "a command drag selects nothing";

    MainScene zoom(1, 1000000, true, {400000, 500000});
    zoom.manager.MouseDown(500, 200, 1);
    // Each pixel upwards divides the visible length by 1.02, so 11 pixels leave 100000 / 1.2434,
    // about 80426 frames. The next 11 divide that length again.
    zoom.manager.MouseMoved(501, 189, 1);
    const double length = zoom.area->Length();
    EXPECT_NEAR(length, 100000 / std::pow(1.02, 11), 1e-6) << "up zooms in";
    zoom.manager.MouseMoved(502, 178, 1); // 11 up: a zoom
    EXPECT_NEAR(zoom.area->Length(), length / std::pow(1.02, 11), 1e-6);
    zoom.manager.MouseMoved(540, 178, 1); // decided: across does not pan
    EXPECT_NEAR(zoom.area->Length(), length / std::pow(1.02, 11), 1e-6);
    zoom.manager.MouseUp(540, 178, 1);
}

TEST(MainController, CursorKinds)
{
    struct Case {
        int mode;
        PN::Cursor cursor;
    };
    // Modes 1 to 12 are each listed once, and several share a cursor: 1, 6, 9 and 12 all give 11.
    const Case modes[] = {{1, 11}, {6, 11}, {9, 11}, {12, 11}, {2, 1}, {7, 1}, {10, 1},
                          {3, 2},  {8, 2},  {11, 2}, {4, 3},   {5, 9}};
    for (const Case& c : modes)
        EXPECT_EQ(PN::WavePainterMainController::CursorForMode(c.mode), c.cursor) << "mode " << c.mode;

    // No button is pressed here. At x 503, 3 pixels from the selection's end, the cursor is 9
    // without a modifier; with shift it is 9 at 300 too. A window that is set wins over the place:
    // [1000, 2000) covers pixels 10 to 20, yet cursor 4 shows at 300.
    struct Hover {
        PN::Modifiers modifiers;
        int x;
        bool window;
        PN::Cursor cursor;
    };
    // Selection [20000, 50000): near its end at 500.
    const Hover hovers[] = {
        {0, 300, false, 11}, {0, 503, false, 9}, {8, 300, false, 9}, {4, 300, false, 1},
        {12, 300, false, 2}, {1, 300, false, 7}, {0, 300, true, 4},
    };
    for (const Hover& h : hovers) {
        MainScene scene(1, 1000000);
        PN::MCEnsemble s(1);
        s.Channel(0).Add({20000, 50000});
        scene.selection.Set(s);
        if (h.window)
            scene.window.Set({1000, 2000});
        scene.manager.MouseMoved(h.x, 200, h.modifiers);
        EXPECT_EQ(scene.view.Cursor(), h.cursor) << "modifiers " << h.modifiers << " x " << h.x;
    }
}

TEST(MainController, CutHandleOfValueZeroIsCaughtRightOfItsLineAtTheTop)
{
    // The handle is caught over 20 pixels from its own line, 300 to 319, and only in the top 20: y
    // 381 hits, 380 misses. Left of the line, 299 already misses.
    struct Case {
        int x, y;
        PN::Cursor cursor;
    };
    // A cut handle at frame 30000 (pixel 300), value false; the channel 400 high.
    const Case cases[] = {
        {300, 395, 9}, {310, 395, 9}, {319, 395, 9}, {320, 395, 11}, {299, 395, 11}, {290, 395, 11},
        {305, 381, 9}, {305, 380, 11}, {305, 200, 11},
    };
    PNTest::TestMainLoopScope loop;
    for (const Case& c : cases) {
        MainScene scene(1, 1000000);
        // The cut handle holds a Scheme value, so it is built inside WithGuile. The list of
        // ordinary handles has one empty channel, so only the cut handle can be hit.
        PN::WithGuile([&] {
            PN::EffectManipulator::CutHandles cuts(1);
            cuts[0].push_back({{30000, false}, PN::ProtectedSCM()});
            scene.controller->SetManipulator(
                std::make_shared<PN::EffectManipulator>(PN::EffectManipulator::Handles(1), cuts, false));
        });
        scene.manager.MouseMoved(c.x, c.y, 0);
        EXPECT_EQ(scene.view.Cursor(), c.cursor) << c.x << "," << c.y;
    }
}

// The overview of a 1 000 000-frame document, 1000 wide: 1000 frames a pixel,
// the main view showing [100000, 200000).
struct OverviewScene {
    PNTest::TestMainLoopScope loop;
    PN::OGLViewManager manager{[] {}};
    PNTest::SilentData data;
    PN::TrackableValue<PN::MCEnsemble> selection;
    PN::TrackableValue<PN::CursorPosition> cursor;
    PN::TrackableValue<PN::CursorPosition> playHead{PN::CursorPosition(-1, {})};
    PN::TrackableValue<PN::Markers> markers;
    PN::TrackableValue<PN::VisibleArea> area;
    PN::WaveView view{&data, selection, cursor, playHead, markers};
    std::unique_ptr<PN::WavePainterOverviewController> controller;

    explicit OverviewScene(std::vector<int> cursorChannels = {0}) : data(2, 1000000)
    {
        selection.Set(PN::MCEnsemble(2));
        // The cursor starts at frame 5, outside the visible range, so the double-click test can
        // see it move.
        cursor.Set(PN::CursorPosition(5, cursorChannels));
        view.SetSize(1000, 100);
        manager.AddView(&view);
        controller = std::make_unique<PN::WavePainterOverviewController>(&view, area, selection, cursor);
        view.SetController(controller.get());
        area.Set(PN::VisibleArea({100000, 200000}, 1000000));
    }
    ~OverviewScene() { view.SetController(nullptr); }
};

TEST(OverviewController, ClicksAndDrags)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> points;
        PN::Modifiers modifiers;
        double begin, end;
    };
    const double z = std::pow(1.02, 10);
    // A press at 800 centres the 100000 visible frames on 800000. At 990 they would reach 1040000,
    // so the range is shifted back whole. An edge jumps to the mouse on the press, and the left
    // edge dragged past 200000 makes the old end the new beginning. Control with an upward move
    // zooms out, the opposite of the main view, around the centre 150000. The two moves of 5
    // pixels down multiply to the same factor z as one of 10.
    const Case cases[] = {
        {"far outside recentres", {{800, 50}}, 0, 750000, 850000},
        {"near the end, clipped", {{990, 50}}, 0, 900000, 1000000},
        {"outside, then dragged", {{800, 50}, {820, 50}}, 0, 770000, 870000},
        {"left edge resizes", {{102, 50}}, 0, 102000, 200000},
        {"left edge past the end swaps", {{102, 50}, {300, 50}}, 0, 200000, 300000},
        {"right edge resizes", {{200, 50}, {250, 50}}, 0, 100000, 250000},
        {"body moves", {{150, 50}, {180, 50}}, 0, 130000, 230000},
        {"control and up zooms out", {{150, 50}, {150, 60}}, 1, 150000 - 50000 * z, 150000 + 50000 * z},
        {"control and down zooms in", {{150, 50}, {150, 45}, {150, 40}}, 1, 150000 - 50000 / z, 150000 + 50000 / z},
    };
    for (const Case& c : cases) {
        OverviewScene scene;
        EXPECT_EQ(scene.view.Window().begin, 100000);
        scene.manager.MouseDown(c.points.front().first, c.points.front().second, c.modifiers);
        for (size_t i = 1; i < c.points.size(); ++i)
            scene.manager.MouseMoved(c.points[i].first, c.points[i].second, c.modifiers);
        EXPECT_NEAR(scene.area->Begin(), c.begin, 1e-6) << c.name;
        EXPECT_NEAR(scene.area->End(), c.end, 1e-6) << c.name;
        scene.manager.MouseUp(c.points.back().first, c.points.back().second, c.modifiers);
        // The view's window follows the area in whole frames: after zooming out the area begins at
        // about 89050.28 and the window at 89050.
        EXPECT_EQ(scene.view.Window().begin, PN::SampleTime(scene.area->Begin())) << c.name;
    }
}

TEST(OverviewController, RegionsAndCursors)
{
    // The left edge covers pixels 97 to 103, and the right one 196 to 202, around 199 as the last
    // pixel inside. The cases come in pairs on either side of each boundary.
    struct Case {
        int x;
        PN::WavePainterOverviewController::Region region;
        PN::Cursor cursor;
    };
    using R = PN::WavePainterOverviewController;
    // The window from pixel 100 to its end pixel 200, edges 7 wide centred on them.
    const Case cases[] = {{96, R::outside, 8}, {97, R::leftEdge, 9}, {103, R::leftEdge, 9}, {104, R::body, 4},
                          {195, R::body, 4},   {196, R::rightEdge, 9}, {202, R::rightEdge, 9}, {203, R::outside, 8}};
    for (const Case& c : cases) {
        OverviewScene scene;
        EXPECT_EQ(scene.controller->RegionAt(c.x), c.region) << c.x;
        scene.manager.MouseMoved(c.x, 50, 0);
        EXPECT_EQ(scene.view.Cursor(), c.cursor) << c.x;
        // Pressed: the hand while moving, the resize arrows while resizing.
        scene.manager.MouseDown(c.x, 50, 0);
        // A press outside recentres the window and goes on as a move, so cursor 8 turns into 5
        // just as the body's 4 does.
        EXPECT_EQ(scene.view.Cursor(), c.cursor == 9 ? 9 : 5) << c.x;
        scene.manager.MouseUp(c.x, 50, 0);
    }
}

TEST(OverviewController, DoubleClickSelectsTheVisibleRangeOnTheCursorsChannels)
{
    OverviewScene scene({1});
    scene.manager.MouseDown(150, 50, 0);
    scene.manager.MouseUp(150, 50, 0);
    // Modifier 16 makes this press a double click. The click before it did not move the mouse, so
    // the visible range is still [100000, 200000) when it is selected.
    scene.manager.MouseDown(150, 50, 16);
    EXPECT_EQ(Ranges(scene.selection.Get()), "0: 1:[100000,200000) ");
    EXPECT_EQ(scene.cursor->Position(), 100000);
    EXPECT_EQ(scene.cursor->Channels(), std::vector<int>{1});
    scene.manager.MouseUp(150, 50, 16);
}

} // namespace

namespace {

// Static because DeliverTestNode is a plain function called from Scheme and cannot reach a test's
// local variables.
std::vector<PN::SoundEffectPtr>& Nodes()
{
    static std::vector<PN::SoundEffectPtr> nodes;
    return nodes;
}

// Script values stand for nodes as small integers: the test's
// "convert-effect-from-scm" hands node n back through this.
void DeliverTestNode(int index)
{
    // An index out of range delivers nothing, so a wrong number in a script shows up as a missing
    // node.
    if (index >= 0 && size_t(index) < Nodes().size())
        PN::DeliverConvertedEffect(Nodes()[size_t(index)]);
}

TEST(MainController, DraggedHandleAddsTheManipulatorsNode)
{
    MainScene scene(1, 1000000);
    std::vector<PN::SoundEffectPtr> added;
    // This assignment destroys the scene's first controller while the view still points to it, so
    // SetController must follow before any mouse event is sent.
    scene.controller = std::make_unique<PN::WavePainterMainController>(
        &scene.selector, &scene.view, &scene.data, &scene.zoomer, scene.area, scene.verticalZoom, scene.window,
        [&](PN::SoundEffectPtr node) { added.push_back(node); });
    scene.view.SetController(scene.controller.get());
    Nodes() = {boost::make_shared<PN::Testing::SourceNode>(1, 48000, 100),
               boost::make_shared<PN::Testing::SourceNode>(1, 48000, 200)};
    std::shared_ptr<PN::EffectManipulator> manipulator;
    PN::WithGuile([&] {
        static const PN::SchemeProcedure procedures[] = {
            PN_SCHEME_PROCEDURE("deliver-test-node", DeliverTestNode),
        };
        // The module has to be defined and then used before the script code below can call
        // deliver-test-node.
        PN::DefineSchemeModule("pn canvas-controller-test", procedures);
        scm_c_use_module("pn canvas-controller-test");
        scm_c_eval_string("(define (convert-effect-from-scm value) (when (integer? value) (deliver-test-node value)))"
                          "(define dragged-by '())");
        // The handle at frame 30000 answers node 1 and moves the view to frame 1000.
        SCM handles = scm_c_eval_string(
            "`(((30000 . ,(lambda (pos) (set! dragged-by (cons pos dragged-by)) (cons 1 1000)))))");
        // The views hold std pointers; the scripts' manipulators come as boost ones.
        const auto made = PN::MakeEffectManipulator(handles, SCM_EOL, false);
        // The deleter deletes nothing but holds a copy of the boost pointer, which keeps the
        // manipulator alive as long as a std pointer shares it. A real delete here would destroy
        // it twice.
        manipulator = std::shared_ptr<PN::EffectManipulator>(made.get(), [made](PN::EffectManipulator*) {});
    });
    scene.controller->SetManipulator(manipulator);
    scene.manager.MouseMoved(306, 200, 0);
    EXPECT_EQ(scene.view.Cursor(), 9) << "a handle under the mouse";
    scene.manager.MouseDown(306, 200, 0);
    scene.manager.MouseMoved(354, 200, 0);
    scene.manager.MouseUp(354, 200, 0);
    EXPECT_EQ(added, std::vector<PN::SoundEffectPtr>{Nodes()[1]});
    // From the press at 306 to 354 are 48 pixels, 4800 frames, counted from the press and not from
    // the handle at 300. The single entry shows that the script is called once for the whole drag.
    EXPECT_EQ(Eval("dragged-by"), "(4800)") << "the displacement in frames";
    // The script answers (1 . 1000): the first part picks Nodes()[1], the second becomes the new
    // beginning of the view, whose length stays.
    EXPECT_DOUBLE_EQ(scene.area->Begin(), 1000);
    EXPECT_DOUBLE_EQ(scene.area->Length(), 100000);
    EXPECT_EQ(Ranges(scene.selection.Get()), "0: ") << "a handle drag selects nothing";
}

} // namespace
