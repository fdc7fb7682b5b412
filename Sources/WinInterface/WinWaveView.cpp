#include "WinInterface/WinWaveView.h"

#include "Engine/WaveViewEngine.h"
#include "OpenGL/BackgroundPainter.h"
#include "OpenGL/GLDriverPreload.h"
#include "OpenGL/OGLPainter.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "WinInterface/GLViewFileDropTarget.h"
#include "WinInterface/WaveCursors.h"
#include "WinInterface/WaveViewInput.h"
#include "WinInterface/WinPainter.h"

#include <libguile.h>

#include <wx/dcclient.h>
#include <wx/glcanvas.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <cmath>

namespace PN {

wxBEGIN_EVENT_TABLE(WinWaveView, wxWindow)
    EVT_SIZE(WinWaveView::OnResize)
    EVT_PAINT(WinWaveView::OnPaint)
    EVT_KEY_DOWN(WinWaveView::OnKeyDown)
    EVT_KEY_UP(WinWaveView::OnKeyUp)
    EVT_MOUSE_EVENTS(WinWaveView::OnMouse)
    EVT_MOUSE_AUX1_DOWN(WinWaveView::OnMouse)
    EVT_MOUSE_AUX1_UP(WinWaveView::OnMouse)
    EVT_MOUSE_AUX1_DCLICK(WinWaveView::OnMouse)
    EVT_MOUSE_AUX2_DOWN(WinWaveView::OnMouse)
    EVT_MOUSE_AUX2_UP(WinWaveView::OnMouse)
    EVT_MOUSE_AUX2_DCLICK(WinWaveView::OnMouse)
    EVT_MAGNIFY(WinWaveView::OnMouse)
    EVT_MOUSE_CAPTURE_LOST(WinWaveView::OnCaptureLost)
wxEND_EVENT_TABLE()

namespace {

// The scripts' renderer choice; anything but a string counts as no choice.
std::string PreferredRenderer()
{
    ProtectedSCM reply = CallGuile<ProtectedSCM>("preferred-renderer");
    std::string renderer;
    if (reply.IsNull())
        return renderer;
    WithGuile([&] {
        if (scm_is_string(reply.Get()))
            renderer = FromSCM<std::string>(reply.Get());
    });
    return renderer;
}

} // namespace

WinWaveView::WinWaveView(wxWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, parent->GetClientSize(), 0)
{
    if (PreferredRenderer() == kBitmapPainterKey) {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        return;
    }
    AwaitGLDisplayPrepared();
    canvas_ = new wxGLCanvas(this, wxID_ANY, nullptr, wxDefaultPosition, GetClientSize(), 0, "GLCanvas");
    // GL draws every pixel: the toolkit erases nothing before it.
    canvas_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    for (const wxEventTypeTag<wxMouseEvent>& type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,
                             wxEVT_RIGHT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_MIDDLE_DCLICK, wxEVT_MOTION,
                             wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL})
        canvas_->Bind(type, &WinWaveView::OnMouse, this);
    // Unlike a composited window, an X window keeps nothing of the canvas
    // while it is unmapped or covered: its paints ask the engine to draw again.
    canvas_->Bind(wxEVT_PAINT, &WinWaveView::OnCanvasPaint, this);
    // The canvas holds the mouse between a press and its release (see MouseWindow).
    canvas_->Bind(wxEVT_MOUSE_CAPTURE_LOST, &WinWaveView::OnCaptureLost, this);
    // Keys typed while the canvas itself has the focus reach the engine too.
    canvas_->Bind(wxEVT_KEY_DOWN, &WinWaveView::OnKeyDown, this);
    canvas_->Bind(wxEVT_KEY_UP, &WinWaveView::OnKeyUp, this);
}

WinWaveView::~WinWaveView()
{
    backingBitmap_ = wxBitmap();
    oglPainter_.reset();
    context_.reset();
}

double WinWaveView::ContentScale() const { return GetContentScaleFactor(); }

wxSize WinWaveView::DeviceClientSize() const
{
    const wxSize size = GetClientSize();
    const double scale = ContentScale();
    return wxSize(int(std::lround(size.x * scale)), int(std::lround(size.y * scale)));
}

void WinWaveView::SetEngine(WaveViewEngine* engine)
{
    engine_ = engine;
    // With OpenGL the canvas covers the window and receives the drops. The
    // target points at the engine, so it goes when the engine does.
    wxWindow* dropWindow = canvas_ ? static_cast<wxWindow*>(canvas_) : this;
    dropWindow->SetDropTarget(engine_ ? new GLViewFileDropTarget(dropWindow, engine_) : nullptr);
    if (!engine_)
        return;
    const wxSize size = DeviceClientSize();
    engine_->SetViewSize(size.x, size.y);
}

void WinWaveView::OnResize(wxSizeEvent&)
{
    if (canvas_)
        canvas_->SetSize(GetSize());
    else
        Refresh(true);
    if (engine_) {
        const wxSize size = DeviceClientSize();
        engine_->SetViewSize(size.x, size.y);
    }
}

void WinWaveView::OnPaint(wxPaintEvent&)
{
    if (canvas_ || !engine_) {
        wxPaintDC dc(this);
        return;
    }
    const double scale = ContentScale();
    const wxSize logical = GetSize();
    const wxSize window(int(std::lround(logical.x * scale)), int(std::lround(logical.y * scale)));
    const wxSize current = backingBitmap_.IsOk() ? backingBitmap_.GetSize() : wxSize(0, 0);
    const wxSize next = NextBackingSize(window, current, backingBitmap_.IsOk());
    if (next != current && next.x > 0 && next.y > 0)
        backingBitmap_ = wxBitmap(next.x, next.y, wxBITMAP_SCREEN_DEPTH);
    if (backingBitmap_.IsOk()) {
        // The bitmap painter selects the bitmap into a memory DC of its own.
        struct Painting {
            bool& flag;
            explicit Painting(bool& f) : flag(f) { flag = true; }
            ~Painting() { flag = false; }
        } painting(painting_);
        engine_->Draw();
    }
    wxPaintDC dc(this);
    if (!backingBitmap_.IsOk())
        return;
    if (scale != 1)
        dc.SetUserScale(1 / scale, 1 / scale);
    dc.DrawBitmap(backingBitmap_, 0, 0, false);
}

wxSize WinWaveView::NextBackingSize(const wxSize& window, const wxSize& bitmap, bool bitmapValid)
{
    const int w = window.x, h = window.y;
    const int bw = bitmapValid ? bitmap.x : 0, bh = bitmapValid ? bitmap.y : 0;
    if (bw >= w && bh >= h && 2.0 * w * h >= double(bw) * bh)
        return bitmap;
    // Spare room, so that dragging a border does not make a bitmap at every paint.
    return bitmapValid ? wxSize(int(1.2 * w), int(1.2 * h)) : window;
}

void WinWaveView::OnCanvasPaint(wxPaintEvent&)
{
    wxPaintDC dc(canvas_);
    if (engine_)
        engine_->InvalidateAll(true);
    if (exposed_)
        return;
    // The toolkit paints the window around the canvas in this pass and shows
    // it when the pass ends; GL comes after (see OnSize). First the views'
    // plain background, which a clear gives without a shader, then the first
    // frame, drawn as the host's paint: the pass the engine asked for before
    // found no canvas to draw on. Posted to this window, the calls go with it.
    exposed_ = true;
    CallAfter([this] {
        ShowPlainBackground();
        CallAfter([this] {
            if (engine_)
                engine_->Draw();
        });
    });
}

wxGLContext& WinWaveView::Context()
{
    // Made when GL is first drawn with, after the window is on the screen:
    // with software GL the context starts the driver's threads and
    // compiler, some 10-20 ms that would otherwise keep the window from
    // being mapped.
    if (!context_)
        context_ = std::make_unique<wxGLContext>(canvas_);
    return *context_;
}

void WinWaveView::ShowPlainBackground()
{
    if (!canvas_->IsShownOnScreen() || !canvas_->SetCurrent(Context()))
        return;
    float r = 0, g = 0, b = 0;
    PlainBackgroundColour(r, g, b);
    const wxSize size = DeviceClientSize();
    glViewport(0, 0, size.x, size.y);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    canvas_->SwapBuffers();
}

boost::shared_ptr<Painter> WinWaveView::GetPainter()
{
    if (!canvas_) {
        const double scale = ContentScale();
        return boost::shared_ptr<Painter>(new WinPainter(backingBitmap_, int(std::lround(GetSize().y * scale))));
    }
    if (!oglPainter_) {
        oglPainter_.reset(new OGLPainter);
        // Its renderer report reads the current context's display and drawable.
        if (canvas_->SetCurrent(Context()))
            oglPainter_->SetDC(glXGetCurrentDisplay(), static_cast<unsigned long>(glXGetCurrentDrawable()));
    }
    return oglPainter_;
}

void WinWaveView::OnSize()
{
    if (!canvas_)
        return;
    if (engine_)
        engine_->InvalidateAll(true);
    const wxSize size = DeviceClientSize();
    // Not before the toolkit's first paint of the window: the first frame
    // (shaders compiled, text rendered) would keep the menus, the toolbar and
    // the status bar from showing until it is done.
    glReady_ = exposed_ && canvas_->IsShownOnScreen() && canvas_->SetCurrent(Context());
    if (glReady_)
        glViewport(0, 0, size.x, size.y);
}

void WinWaveView::SwapBuffers()
{
    if (canvas_ && glReady_)
        canvas_->SwapBuffers();
}

bool WinWaveView::RequestRedraw()
{
    if (!canvas_) {
        if (painting_)
            return false;
        Refresh(true);
        return true;
    }
    // A canvas not on screen yet has no context to draw with; its first
    // paint asks again.
    return !glReady_;
}

void WinWaveView::SetCursorType(int kind) { SetCursor(MakeWaveCursor(kind)); }

wxWindow* WinWaveView::MouseWindow()
{
    // The window the presses come to takes the capture. A grab of this one
    // would report the presses made while it holds to this window, not the
    // canvas, and the toolkit pairs a double click's two presses only within
    // one window: when the program was slow to take the first release (a
    // busy machine), the second press came during the grab and a double
    // click was two single clicks.
    return canvas_ ? static_cast<wxWindow*>(canvas_) : this;
}

void WinWaveView::ReleaseCaptureForDrag()
{
    mouseCaptured_ = false;
    if (MouseWindow()->HasCapture())
        MouseWindow()->ReleaseMouse();
}

void WinWaveView::OnMouse(wxMouseEvent& event)
{
    // A wheel event the canvas leaves to others goes on to this window too
    // (GTK hands an unhandled scroll to the parent widget), and one notch
    // would act twice: the canvas keeps its wheel events.
    if (!(canvas_ && event.GetEventType() == wxEVT_MOUSEWHEEL))
        event.Skip();
    if (!engine_)
        return;
    const EngineMouseCall call = EngineCallForMouse(event, GetClientSize().y, ContentScale());
    // Where the engine last saw the pointer: a lost capture releases there.
    // An enter or leave event (a file drag's grab sends one) moved nothing.
    if (call.kind == EngineMouseCall::Down || call.kind == EngineMouseCall::Up || call.kind == EngineMouseCall::Moved) {
        lastMouseX_ = call.x;
        lastMouseY_ = call.y;
    }

    const wxEventType type = event.GetEventType();
    const bool press = type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN || type == wxEVT_LEFT_DCLICK ||
                       type == wxEVT_RIGHT_DCLICK;
    const bool release = type == wxEVT_LEFT_UP || type == wxEVT_RIGHT_UP;
    if (press && !mouseCaptured_) {
        MouseWindow()->CaptureMouse();
        mouseCaptured_ = true;
    } else if (release && mouseCaptured_) {
        mouseCaptured_ = false;
        if (MouseWindow()->HasCapture())
            MouseWindow()->ReleaseMouse();
    }

    switch (call.kind) {
    case EngineMouseCall::Down: engine_->MouseDown(call.x, call.y, call.flags); break;
    case EngineMouseCall::Up: engine_->MouseUp(call.x, call.y, call.flags); break;
    case EngineMouseCall::Moved: engine_->MouseMoved(call.x, call.y, call.flags); break;
    case EngineMouseCall::Wheel: engine_->ScrollWheel(call.x, call.y, call.dx, call.dy, call.flags); break;
    case EngineMouseCall::Nothing: break;
    }
}

void WinWaveView::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    mouseCaptured_ = false;
    if (engine_)
        engine_->MouseUp(lastMouseX_, lastMouseY_, 0);
}

void WinWaveView::OnKey(wxKeyEvent& event, bool pressed)
{
    if (!engine_) {
        event.Skip();
        return;
    }
    const EngineKeyCall call = EngineCallForKey(event, pressed);
    switch (call.kind) {
    case EngineKeyCall::BackSpace: engine_->BackSpace(pressed, call.flags); break;
    case EngineKeyCall::Space: engine_->Space(pressed, call.flags); break;
    case EngineKeyCall::Suppr: engine_->Suppr(pressed, call.flags); break;
    case EngineKeyCall::Modifiers: engine_->ModifiersChanged(call.flags); break;
    case EngineKeyCall::Left: engine_->LeftArrow(pressed, call.flags); break;
    case EngineKeyCall::Right: engine_->RightArrow(pressed, call.flags); break;
    case EngineKeyCall::Up: engine_->UpArrow(pressed); break;
    case EngineKeyCall::Down: engine_->DownArrow(pressed); break;
    case EngineKeyCall::NumpadPlus: engine_->NumpadPlus(pressed); break;
    case EngineKeyCall::NumpadMinus: engine_->NumpadMinus(pressed); break;
    case EngineKeyCall::Other:
        if (!engine_->OtherKey(call.character, pressed))
            event.Skip();
        break;
    case EngineKeyCall::GoOn: event.Skip(); break;
    }
}

} // namespace PN
