#pragma once
// How the wave view's mouse and key events become engine calls: positions in
// device pixels counted up from the bottom edge, modifier bits 1 Control,
// 2 right button, 4 Alt, 8 Shift, 0x10 double click.

class wxKeyEvent;
class wxMouseEvent;

namespace PN {

// The engine's modifier bits of a keyboard state.
int ModifierBits(bool control, bool alt, bool shift);

struct EngineMouseCall {
    enum Kind { Nothing, Down, Up, Moved, Wheel };
    Kind kind = Nothing;
    int x = 0;
    int y = 0;
    double dx = 0;
    double dy = 0;
    int flags = 0;
};

// `clientHeight` in logical pixels, `scale` device pixels per logical pixel.
EngineMouseCall EngineCallForMouse(const wxMouseEvent& event, int clientHeight, double scale);

struct EngineKeyCall {
    // GoOn: the engine does not take the key; Other: WaveViewEngine::OtherKey.
    enum Kind { GoOn, BackSpace, Space, Suppr, Modifiers, Left, Right, Up, Down, NumpadPlus, NumpadMinus, Other };
    Kind kind = GoOn;
    wchar_t character = 0;
    int flags = 0;
};

EngineKeyCall EngineCallForKey(const wxKeyEvent& event, bool pressed);

} // namespace PN
