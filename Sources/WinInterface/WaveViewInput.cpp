/*
 * Translates toolkit mouse and key events into plain call records, which hold a kind, a position
 * or character, and modifier bits. Both translators take their modifier bits from the same helper,
 * so the bits mean the same for mouse and keys. They keep no state and call no engine themselves;
 * an event that matches no case comes back with its default kind, Nothing or GoOn.
 */
#include "WinInterface/WaveViewInput.h"

#include <wx/event.h>

#include <cmath>
#include <cwctype>

namespace PN {

namespace {

int EventModifiers(const wxKeyboardState& state)
{
    return ModifierBits(state.RawControlDown(), state.AltDown(), state.ShiftDown());
}

} // namespace

int ModifierBits(bool control, bool alt, bool shift)
{
    return (control ? 1 : 0) | (alt ? 4 : 0) | (shift ? 8 : 0);
}

EngineMouseCall EngineCallForMouse(const wxMouseEvent& event, int clientHeight, double scale)
{
    EngineMouseCall call;
    call.x = int(std::lround(event.GetX() * scale));
    // Flips the axis before scaling: with height 400, scale 1.5 and event y 100, the result is
    // 450.
    call.y = int(std::lround((clientHeight - event.GetY()) * scale));
    const int flags = EventModifiers(event);
    const wxEventType type = event.GetEventType();
    // Double clicks arrive as Down with 0x10 added, and right-button events carry bit 2, so a
    // right double click with Shift gives 0x12 | 8 = 0x1A.
    if (type == wxEVT_LEFT_DOWN)
        call = {EngineMouseCall::Down, call.x, call.y, 0, 0, flags};
    else if (type == wxEVT_LEFT_DCLICK)
        call = {EngineMouseCall::Down, call.x, call.y, 0, 0, flags | 0x10};
    else if (type == wxEVT_LEFT_UP)
        call = {EngineMouseCall::Up, call.x, call.y, 0, 0, flags};
    else if (type == wxEVT_RIGHT_DOWN)
        call = {EngineMouseCall::Down, call.x, call.y, 0, 0, flags | 2};
    else if (type == wxEVT_RIGHT_DCLICK)
        call = {EngineMouseCall::Down, call.x, call.y, 0, 0, flags | 0x12};
    else if (type == wxEVT_RIGHT_UP)
        call = {EngineMouseCall::Up, call.x, call.y, 0, 0, flags | 2};
    else if (type == wxEVT_MOTION)
        call = {EngineMouseCall::Moved, call.x, call.y, 0, 0, flags | (event.RightIsDown() ? 2 : 0)};
    else if (type == wxEVT_MOUSEWHEEL && event.GetWheelDelta() != 0) {
        // Divided as floats so that part of a notch survives: rotation 30 with delta 120 gives
        // 0.25.
        const float delta = float(event.GetWheelRotation()) / float(event.GetWheelDelta());
        if (event.GetWheelAxis() == wxMOUSE_WHEEL_VERTICAL)
            call = {EngineMouseCall::Wheel, call.x, call.y, 0, delta, flags};
        else
            call = {EngineMouseCall::Wheel, call.x, call.y, -delta, 0, flags};
    }
    return call;
}

EngineKeyCall EngineCallForKey(const wxKeyEvent& event, bool pressed)
{
    EngineKeyCall call;
    const int code = event.GetKeyCode();
    // A modifier key's own event carries the keyboard state from before it.
    const int own = code == WXK_CONTROL ? 1 : code == WXK_ALT ? 4 : code == WXK_SHIFT ? 8 : 0;
    // Pressing Shift alone adds the missing 8; releasing it removes the 8 still reported.
    call.flags = pressed ? (EventModifiers(event) | own) : (EventModifiers(event) & ~own);
    switch (code) {
    case WXK_BACK: call.kind = EngineKeyCall::BackSpace; return call;
    case WXK_SPACE: call.kind = EngineKeyCall::Space; return call;
    case WXK_DELETE: call.kind = EngineKeyCall::Suppr; return call;
    case WXK_SHIFT:
    case WXK_ALT:
    case WXK_CONTROL: call.kind = EngineKeyCall::Modifiers; return call;
    case WXK_LEFT: call.kind = EngineKeyCall::Left; return call;
    case WXK_RIGHT: call.kind = EngineKeyCall::Right; return call;
    case WXK_UP: call.kind = EngineKeyCall::Up; return call;
    case WXK_DOWN: call.kind = EngineKeyCall::Down; return call;
    // Only the keypad's own codes match here; a plus typed elsewhere continues below as a
    // character.
    case WXK_NUMPAD_ADD: call.kind = EngineKeyCall::NumpadPlus; return call;
    case WXK_NUMPAD_SUBTRACT: call.kind = EngineKeyCall::NumpadMinus; return call;
    default: break;
    }
    const wxChar unicode = event.GetUnicodeKey();
    if (unicode == WXK_NONE)
        return call;
    wchar_t c = wchar_t(unicode);
    // Key-down events report letters in upper case, so without Shift "Z" becomes "z", whatever
    // Caps Lock says.
    if (!(call.flags & 8))
        c = wchar_t(std::towlower(wint_t(c)));
    // Control characters such as Return (13) and Escape (27) stay GoOn.
    if (c < 32)
        return call;
    // With Ctrl or Alt held a letter is a menu shortcut (Ctrl+Z is Undo), not
    // the view's own key: left to the frame's accelerators.
    if (call.flags & (1 | 4))
        return call;
    call.kind = EngineKeyCall::Other;
    call.character = c;
    return call;
}

} // namespace PN
