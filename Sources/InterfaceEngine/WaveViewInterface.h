#pragma once
// Everything the waveform display and the document engine need from the
// window that hosts a document's canvas: the drawing surface, a 16 ms tick,
// the mouse, the scroll bar, the mouse cursor and file dragging. The host
// owns the implementation and outlives the views that hold a plain pointer.
// Main thread only.

#include <boost/shared_ptr.hpp>

namespace PN {

class Painter;

// A mouse cursor shape: 0 arrow, 1 "+", 2 "−", 3 "∩", 4 and 5 hand, 6 "⏵",
// 9 horizontal resize, 10 vertical resize, 11 I-beam; anything else the arrow.
using Cursor = int;

class WaveViewInterface {
public:
    virtual ~WaveViewInterface() {}

    // Start of every drawing pass: make the context current, mark the whole
    // drawing invalid, set the viewport to the client area in device pixels.
    virtual void UpdateViewport() = 0;
    virtual void SwapBuffers() = 0;
    // True when the host schedules a repaint of its own instead (the caller then draws nothing now).
    virtual bool RequestRedraw() = 0;
    virtual boost::shared_ptr<PN::Painter> GetPainter() = 0;
    // Device pixels per logical pixel.
    virtual double BackingScaleFactor() = 0;
    // A repeating 16 ms main-thread tick; a second start replaces the first.
    virtual void StartTickTimer() = 0;
    virtual void StopTickTimer() = 0;
    // The pointer in client coordinates (logical pixels), also between events.
    virtual void MousePosition(int& x, int& y) = 0;
    // position: begin / (frame count − visible length); fraction: visible length / frame count.
    virtual void SetScrollbarPosition(float position, float visibleFraction) = 0;
    virtual void SetCursor(PN::Cursor kind) = 0;
    // Drags the selection out as a file; returns when the drag has ended.
    virtual void StartFileDrag() = 0;
    // The left button's state now, not at the last event.
    virtual bool IsMouseButtonDown() = 0;
};

} // namespace PN
