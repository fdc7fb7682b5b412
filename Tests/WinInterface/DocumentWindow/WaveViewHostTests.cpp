// The wave view host: the drawing mode the scripts choose, the backing
// bitmap's sizes, and mouse and key events in the engine's terms.

#include "WinInterface/DocumentWindow/support/DocumentWindowFixture.h"

#include "Engine/WaveViewEngine.h"
#include "OpenGL/WaveView.h"
#include "WinInterface/MyTimer.h"
#include "WinInterface/WaveViewInput.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"
#include "WinInterface/WinWaveView.h"

#include <wx/frame.h>
#include <wx/weakref.h>

namespace PNTest {
namespace {

// Checks how the wave view window chooses its drawing mode, sizes its backing bitmap and passes
// input on to the engine. The translation of mouse and key events and the choice of bitmap size
// are plain functions, tested with tables of cases and without a window. Further tests send events
// to a real document's view, to see which ones it consumes, how a drag ends and what remains once
// the document is closed.
class WaveViewHost : public DocumentWindowTest {};

TEST_F(WaveViewHost, OnlyGdiChoosesTheBitmap)
{
    struct Case {
        const char* reply;
        bool openGL;
    };
    // The comparison is exact: just the string "gdi" in lower case selects the bitmap. Other
    // strings, the symbol 'gdi and #f all lead to OpenGL.
    const Case cases[] = {{"\"gdi\"", false}, {"\"GDI\"", true}, {"\"metal\"", true},
                          {"\"\"", true},     {"'gdi", true},    {"#f", true}};
    auto* frame = new wxFrame(nullptr, wxID_ANY, "host", wxDefaultPosition, wxSize(300, 200));
    for (const Case& c : cases) {
        Reply("preferred-renderer", c.reply);
        // The mode is settled when the view is constructed, so each reply needs a view of its own.
        auto* view = new PN::WinWaveView(frame);
        EXPECT_EQ(view->UsesOpenGL(), c.openGL) << c.reply;
        // This background style tells wxWidgets that the paint handler draws the whole area, so
        // nothing is erased beforehand. It goes with the bitmap mode alone.
        EXPECT_EQ(view->GetBackgroundStyle() == wxBG_STYLE_PAINT, !c.openGL) << c.reply;
        view->Destroy();
    }
    frame->Destroy();
}

TEST_F(WaveViewHost, TheBackingBitmapGrowsWithSpareRoomAndIsReused)
{
    struct Case {
        wxSize window;
        wxSize bitmap; // before the paint; (0, 0): none yet
        wxSize expected;
    };
    // The first bitmap fits the window exactly. One that is too small is replaced by 1.2 times the
    // window, fractions dropped: 810 x 600 gives 972 x 720. A window that still fits keeps its
    // bitmap, as 450 x 340 does in 480 x 360, until it has become much smaller: 339 x 254 gives
    // 406 x 304.
    const Case cases[] = {
        {{800, 600}, {0, 0}, {800, 600}},     {{810, 600}, {800, 600}, {972, 720}},
        {{400, 300}, {972, 720}, {480, 360}}, {{450, 340}, {480, 360}, {480, 360}},
        {{480, 360}, {480, 360}, {480, 360}}, {{339, 254}, {480, 360}, {406, 304}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PN::WinWaveView::NextBackingSize(c.window, c.bitmap, c.bitmap != wxSize(0, 0)), c.expected)
            << c.window.x << " x " << c.window.y;

    // Dragging a border one pixel at a time makes a bitmap only now and then.
    for (const int step : {1, -1}) {
        // Each answer serves as the bitmap of the next step, as in a real drag. Widening to 801
        // makes one 961 wide, which lasts until 962 asks for 1154, and that is enough for the
        // remaining steps up to 1000.
        wxSize bitmap(800, 600);
        int made = 0;
        for (int i = 1; i <= 200; ++i) {
            const wxSize next = PN::WinWaveView::NextBackingSize(wxSize(800 + step * i, 600), bitmap, true);
            made += next != bitmap;
            bitmap = next;
        }
        EXPECT_LE(made, 4) << (step > 0 ? "widening" : "narrowing");
    }

    // And a window of the bitmap mode paints through it.
    Reply("preferred-renderer", "\"gdi\"");
    PN::WinDocument* document = OpenTone(1);
    ASSERT_NE(document, nullptr);
    PN::WinWaveView* view = WaveViewOf(document);
    ASSERT_FALSE(view->UsesOpenGL());
    const wxSize first = view->BackingBitmap().GetSize();
    EXPECT_EQ(first, view->GetSize()) << "the first bitmap is the window's size";
    // The first bitmap has no spare room, so ten more pixels of width are enough to outgrow it.
    view->SetSize(first.x + 10, first.y);
    view->Refresh();
    view->Update();
    // Both sides get the spare fifth, although only the width has grown. The cast drops fractions
    // just as the sizes in the table do.
    const wxSize grown(int(1.2 * (first.x + 10)), int(1.2 * first.y));
    PumpUntil([&] { return view->BackingBitmap().GetSize() == grown; });
    EXPECT_EQ(view->BackingBitmap().GetSize(), grown);
}

// Sets no more than type and position; cases that need buttons, modifiers or a wheel add them to
// the event themselves.
wxMouseEvent Mouse(wxEventType type, int x, int y)
{
    wxMouseEvent event(type);
    event.m_x = x;
    event.m_y = y;
    return event;
}

TEST_F(WaveViewHost, MouseEventsBecomeEngineCalls)
{
    using Call = PN::EngineMouseCall;
    struct Case {
        const char* name;
        wxMouseEvent event;
        double scale;
        Call expected;
    };
    // Works on its own copy and returns it, so that a case can adjust an event in the middle of
    // the table.
    auto with = [](wxMouseEvent event, auto change) {
        change(event);
        return event;
    };
    // The expected values are kind, x, y, dx, dy and flags. The engine counts y from the bottom,
    // so in a window 300 high row 0 becomes 300 and row 299 becomes 1. The flags add up: 1
    // control, 2 right button, 4 alt, 8 shift, 0x10 double click; a double click with shift is
    // therefore 0x18. At a scale of 2, position and height are both doubled, which turns 10, 0
    // into 20, 600.
    const Case cases[] = {
        {"top row", Mouse(wxEVT_LEFT_DOWN, 10, 0), 1, {Call::Down, 10, 300, 0, 0, 0}},
        {"bottom row", Mouse(wxEVT_LEFT_UP, 10, 299), 1, {Call::Up, 10, 1, 0, 0, 0}},
        {"shift double click", with(Mouse(wxEVT_LEFT_DCLICK, 5, 100), [](auto& e) { e.m_shiftDown = true; }), 1,
         {Call::Down, 5, 200, 0, 0, 0x18}},
        {"right double click", Mouse(wxEVT_RIGHT_DCLICK, 5, 100), 1, {Call::Down, 5, 200, 0, 0, 0x12}},
        {"right press", Mouse(wxEVT_RIGHT_DOWN, 5, 100), 1, {Call::Down, 5, 200, 0, 0, 2}},
        {"right release", Mouse(wxEVT_RIGHT_UP, 5, 100), 1, {Call::Up, 5, 200, 0, 0, 2}},
        {"right drag", with(Mouse(wxEVT_MOTION, 5, 100), [](auto& e) { e.m_rightDown = true; }), 1,
         {Call::Moved, 5, 200, 0, 0, 2}},
        {"control alt motion",
         with(Mouse(wxEVT_MOTION, 5, 100),
              [](auto& e) {
                  e.m_controlDown = true;
                  e.m_altDown = true;
              }),
         1,
         {Call::Moved, 5, 200, 0, 0, 5}},
        {"wheel up a notch",
         with(Mouse(wxEVT_MOUSEWHEEL, 5, 100),
              [](auto& e) {
                  // A rotation equal to the delta is one notch, which becomes a dy of 1.
                  e.m_wheelRotation = 120;
                  e.m_wheelDelta = 120;
                  e.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
              }),
         1,
         {Call::Wheel, 5, 200, 0, 1, 0}},
        {"wheel sideways a notch",
         with(Mouse(wxEVT_MOUSEWHEEL, 5, 100),
              [](auto& e) {
                  // The same positive notch on the horizontal axis becomes a dx of -1: the sign is
                  // turned round for sideways scrolling, but not for the vertical axis.
                  e.m_wheelRotation = 120;
                  e.m_wheelDelta = 120;
                  e.m_wheelAxis = wxMOUSE_WHEEL_HORIZONTAL;
              }),
         1,
         {Call::Wheel, 5, 200, -1, 0, 0}},
        {"middle button", Mouse(wxEVT_MIDDLE_DOWN, 5, 100), 1, {Call::Nothing, 5, 200, 0, 0, 0}},
        {"entering", Mouse(wxEVT_ENTER_WINDOW, 5, 100), 1, {Call::Nothing, 5, 200, 0, 0, 0}},
        {"display at 200 %", Mouse(wxEVT_LEFT_DOWN, 10, 0), 2, {Call::Down, 20, 600, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Call call = PN::EngineCallForMouse(c.event, 300, c.scale);
        EXPECT_EQ(call.kind, c.expected.kind) << c.name;
        // A call of this kind is not passed on, so its other fields carry no promise and are not
        // compared.
        if (call.kind == Call::Nothing)
            continue;
        EXPECT_EQ(call.x, c.expected.x) << c.name;
        EXPECT_EQ(call.y, c.expected.y) << c.name;
        EXPECT_EQ(call.dx, c.expected.dx) << c.name;
        EXPECT_EQ(call.dy, c.expected.dy) << c.name;
        EXPECT_EQ(call.flags, c.expected.flags) << c.name;
    }
}

// Takes the key code and the character separately, because keys such as F5 or the arrows have no
// character and are given WXK_NONE.
wxKeyEvent Key(int code, wxChar unicode, bool shift = false, bool control = false)
{
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = code;
    event.m_uniChar = unicode;
    event.m_shiftDown = shift;
    event.m_controlDown = control;
    return event;
}

TEST_F(WaveViewHost, KeysBecomeEngineCallsOrGoOn)
{
    using Call = PN::EngineKeyCall;
    struct Case {
        const char* name;
        wxKeyEvent event;
        bool pressed;
        Call::Kind kind;
        wchar_t character;
        int flags;
    };
    // Letter keys arrive with their capital whatever the shift state, so the character's case has
    // to come from the shift flag. For the modifier keys themselves the event holds the state from
    // before the key: pressing Shift comes without the flag and must still give 8, releasing it
    // comes with the flag and must give 0. Control pressed while Shift is held gives 1 + 8 = 9.
    const Case cases[] = {
        {"z", Key('Z', 'Z'), true, Call::Other, L'z', 0},
        {"z released", Key('Z', 'Z'), false, Call::Other, L'z', 0},
        {"Z", Key('Z', 'Z', true), true, Call::Other, L'Z', 8},
        {"Control Z goes on to the menu's shortcuts", Key('Z', 'Z', false, true), true, Call::GoOn, 0, 1},
        {"Enter", Key(WXK_RETURN, 13), true, Call::GoOn, 0, 0},
        {"Escape", Key(WXK_ESCAPE, 27), true, Call::GoOn, 0, 0},
        {"Tab", Key(WXK_TAB, 9), true, Call::GoOn, 0, 0},
        {"F5", Key(WXK_F5, WXK_NONE), true, Call::GoOn, 0, 0},
        {"Space", Key(WXK_SPACE, ' '), true, Call::Space, 0, 0},
        {"Shift Space", Key(WXK_SPACE, ' ', true), true, Call::Space, 0, 8},
        {"Backspace", Key(WXK_BACK, 8), true, Call::BackSpace, 0, 0},
        {"Control Delete", Key(WXK_DELETE, 127, false, true), true, Call::Suppr, 0, 1},
        {"Left", Key(WXK_LEFT, WXK_NONE, true), true, Call::Left, 0, 8},
        {"Right", Key(WXK_RIGHT, WXK_NONE), false, Call::Right, 0, 0},
        {"Up", Key(WXK_UP, WXK_NONE), true, Call::Up, 0, 0},
        {"Down", Key(WXK_DOWN, WXK_NONE), true, Call::Down, 0, 0},
        {"keypad +", Key(WXK_NUMPAD_ADD, '+'), true, Call::NumpadPlus, 0, 0},
        {"keypad -", Key(WXK_NUMPAD_SUBTRACT, '-'), true, Call::NumpadMinus, 0, 0},
        {"Shift pressed", Key(WXK_SHIFT, WXK_NONE), true, Call::Modifiers, 0, 8},
        {"Shift released", Key(WXK_SHIFT, WXK_NONE, true), false, Call::Modifiers, 0, 0},
        {"Control pressed with Shift held", Key(WXK_CONTROL, WXK_NONE, true), true, Call::Modifiers, 0, 9},
    };
    for (const Case& c : cases) {
        const Call call = PN::EngineCallForKey(c.event, c.pressed);
        EXPECT_EQ(call.kind, c.kind) << c.name;
        EXPECT_EQ(call.flags, c.flags) << c.name;
        // Only this kind carries a character; the other kinds say everything through kind and
        // flags.
        if (c.kind == Call::Other) {
            EXPECT_EQ(call.character, c.character) << c.name;
        }
    }
}

// Whether the wave view consumed the event (a handler ran and did not let it go on).
bool Consumed(wxWindow* window, wxEvent& event)
{
    event.SetEventObject(window);
    return window->GetEventHandler()->ProcessEvent(event);
}

TEST_F(WaveViewHost, TheWindowHandsKeysToTheEngineAndLetsTheRestGoOn)
{
    PN::WinDocument* document = OpenTone(1);
    ASSERT_NE(document, nullptr);
    PN::WinWaveView* view = WaveViewOf(document);
    scheme_.Clear();
    struct Case {
        const char* name;
        wxKeyEvent event;
        bool consumed;
    };
    // Both z and q are plain letters, yet only z is consumed: a key the engine has no use for must
    // go on to other handlers, as Enter does.
    const Case cases[] = {{"Space", Key(WXK_SPACE, ' '), true},
                          {"Enter", Key(WXK_RETURN, 13), false},
                          {"z", Key('Z', 'Z'), true},
                          {"q", Key('Q', 'Q'), false},
                          {"Left", Key(WXK_LEFT, WXK_NONE), true}};
    for (const Case& c : cases) {
        wxKeyEvent event = c.event;
        EXPECT_EQ(Consumed(view, event), c.consumed) << c.name;
        // Copied afresh from the case, since the press's handlers may have marked their event as
        // skipped. The release has to be consumed or let go just like its press.
        wxKeyEvent release = c.event;
        release.SetEventType(wxEVT_KEY_UP);
        EXPECT_EQ(Consumed(view, release), c.consumed) << c.name << " released";
    }
    // Space was both pressed and released, but the scripts may hear of it only once.
    EXPECT_EQ(CallsOf("space-pressed"), std::vector<std::string>{"space-pressed " + std::to_string(document->GetID())});
    PumpUntil([] { return PN::MyTimer::LiveCount() == 0; }); // the zoom key's animation ends
}

TEST_F(WaveViewHost, LosingTheCaptureEndsADragAndLaterEventsDoNothing)
{
    PN::WinDocument* document = OpenTone(2);
    ASSERT_NE(document, nullptr);
    PN::WaveViewEngine* engine = document->GetEngine();
    // The weak reference turns null by itself when the window is destroyed, so the end of the test
    // can ask whether the window is still there.
    wxWeakRef<PN::WinWaveView> view = WaveViewOf(document);
    const PN::OGLView& main = *engine->Views().mainView;
    const double scale = view->ContentScale();
    // Window coordinates of a point of the main view, `dx` device pixels from its left edge.
    auto at = [&](wxEventType type, int dx, bool leftDown) {
        // The main view's position is in device pixels counted from the bottom, while mouse events
        // use logical pixels counted from the top. Hence the division by the scale and the
        // subtraction from the client height; half the view's height puts the point in its middle
        // row.
        wxMouseEvent event = Mouse(type, int((main.X() + dx) / scale),
                                   int(view->GetClientSize().y - (main.Y() + main.Height() / 2) / scale));
        event.m_leftDown = leftDown;
        return event;
    };
    wxMouseEvent press = at(wxEVT_LEFT_DOWN, 20, true);
    Consumed(view, press);
    // The press must capture the mouse, so that the drag goes on outside the window and there is a
    // capture to lose.
    EXPECT_TRUE(view->MouseWindow()->HasCapture());
    wxMouseEvent drag = at(wxEVT_MOTION, 200, true);
    Consumed(view, drag);
    // The selection as the last motion left it, to hold against the one after the capture is lost.
    const PN::MCEnsemble dragged = engine->GetSelection();
    // A file drag's grab sends a leave event elsewhere before the capture goes:
    // the drag ends where the last motion left it.
    wxMouseEvent leave = at(wxEVT_LEAVE_WINDOW, 400, true);
    Consumed(view, leave);
    wxMouseCaptureLostEvent lost(view->GetId());
    Consumed(view, lost);
    // The event was made by hand and wxWidgets may still count the window as capturing; a real
    // loss would have ended that already.
    if (view->MouseWindow()->HasCapture())
        view->MouseWindow()->ReleaseMouse();
    const PN::MCEnsemble selected = engine->GetSelection();
    EXPECT_EQ(selected, dragged) << "the lost capture moved the drag's end";
    // The button still counts as held here, so only the view's own knowledge that the drag is over
    // keeps the selection from following to 300.
    wxMouseEvent later = at(wxEVT_MOTION, 300, true);
    Consumed(view, later);
    EXPECT_EQ(engine->GetSelection(), selected) << "the drag went on after the capture was lost";

    // The document closes; its window goes a moment later.
    Close(document);
    ASSERT_TRUE(view) << "the window went with the document at once";
    // The closed document takes its engine away while the window lives on, so handlers that still
    // run have to cope with a null engine.
    EXPECT_EQ(view->GetEngine(), nullptr);
    wxKeyEvent key = Key(WXK_SPACE, ' ');
    EXPECT_FALSE(Consumed(view, key));
    wxMouseEvent click = Mouse(wxEVT_LEFT_DOWN, 10, 10);
    Consumed(view, click);
    // A press without an engine must not start a drag: the capture would be held by a window about
    // to be destroyed.
    EXPECT_FALSE(view->MouseWindow()->HasCapture());
}

} // namespace
} // namespace PNTest
