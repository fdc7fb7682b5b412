#pragma once
// The window a document's waveform lives in. It draws nothing itself: the
// document's engine draws into it, either on an OpenGL canvas that covers the
// whole window or, when the scripts prefer the "gdi" renderer, into a backing
// bitmap through the bitmap painter. Mouse and key events go to the engine in
// its own terms: device pixels counted from the bottom edge, modifier bits
// 1 Control, 2 right button, 4 Alt, 8 Shift, 0x10 double click.
// Main thread only.

#include <wx/bitmap.h>
#include <wx/window.h>

#include <boost/shared_ptr.hpp>

#include <memory>

class wxGLCanvas;
class wxGLContext;
class wxMouseEvent;
class wxKeyEvent;
class wxMouseCaptureLostEvent;
class wxPaintEvent;
class wxSizeEvent;

namespace PN {
class WaveViewEngine;

class OGLPainter;
class Painter;

class WinWaveView : public wxWindow {
public:
    // Asks the scripts for "preferred-renderer" once; the mode never changes afterwards.
    explicit WinWaveView(wxWindow* parent);
    ~WinWaveView() override;

    void SetEngine(WaveViewEngine* engine);
    WaveViewEngine* GetEngine() const { return engine_; }

    // The viewport update of a drawing pass: with OpenGL the engine's drawing
    // is invalidated, the context made current and the viewport set to the
    // client area in device pixels; without OpenGL nothing.
    void OnSize();
    void SwapBuffers();
    // True when the window repaints by itself (the engine draws nothing now).
    bool RequestRedraw();
    // Without OpenGL a new bitmap painter per pass; with OpenGL the window's one painter.
    boost::shared_ptr<Painter> GetPainter();
    void SetCursorType(int kind);
    // Gives up the mouse capture of a press (a file drag needs the pointer
    // grab for itself); the press's release then goes to the drag.
    void ReleaseCaptureForDrag();

    // The backing bitmap's size for a window of `window` device pixels: the
    // bitmap's own while it covers the window with at most twice its area,
    // else a new one with 20 % spare each way (exactly the window's size for
    // the first bitmap).
    static wxSize NextBackingSize(const wxSize& window, const wxSize& bitmap, bool bitmapValid);

    bool UsesOpenGL() const { return canvas_ != nullptr; }
    wxGLCanvas* Canvas() const { return canvas_; }
    const wxBitmap& BackingBitmap() const { return backingBitmap_; }
    // Device pixels per logical pixel of this window.
    double ContentScale() const;

    void OnResize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnMouse(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event) { OnKey(event, true); }
    void OnKeyUp(wxKeyEvent& event) { OnKey(event, false); }
    void OnKey(wxKeyEvent& event, bool pressed);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    // The window that holds the mouse from a press to its release: the
    // canvas, where there is one.
    wxWindow* MouseWindow();

private:
    void OnCanvasPaint(wxPaintEvent& event);
    // The canvas cleared to the views' background colour, shown.
    void ShowPlainBackground();
    // The canvas's GL context, made the first time it is asked for.
    wxGLContext& Context();
    wxSize DeviceClientSize() const;

    wxGLCanvas* canvas_ = nullptr;
    std::unique_ptr<wxGLContext> context_;
    boost::shared_ptr<OGLPainter> oglPainter_;
    bool painting_ = false;
    wxBitmap backingBitmap_;
    WaveViewEngine* engine_ = nullptr;
    int lastMouseX_ = 0;
    int lastMouseY_ = 0;
    bool mouseCaptured_ = false;
    // The context could be made current (the canvas is on screen); until
    // then the canvas's first paint asks the engine for its drawing.
    bool glReady_ = false;
    // The toolkit has sent the canvas its first paint.
    bool exposed_ = false;

    wxDECLARE_EVENT_TABLE();
};

} // namespace PN
