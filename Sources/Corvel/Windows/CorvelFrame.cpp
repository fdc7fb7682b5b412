#include "Corvel/Windows/CorvelFrame.h"

#include "Corvel/Dispatch.h"
#include "Corvel/WindowRegistry.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/GuileSymbol.h"

#include <wx/app.h>
#include <wx/frame.h>

namespace PN {

namespace {

constexpr long kAlways = wxCLIP_CHILDREN | wxCLOSE_BOX | wxSYSTEM_MENU;
constexpr long kResizable = wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxMINIMIZE_BOX;

wxWindow* UsableParent(wxWindow* window)
{
    window = window ? wxGetTopLevelParent(window) : nullptr;
    if (!window || window->IsBeingDeleted() || !window->IsShownOnScreen())
        return nullptr;
    return window;
}

// The window the toolkit picks for a dialog given no parent: the active
// window, else the application's main window, when shown.
wxWindow* ParentFor(bool parented)
{
    if (!parented)
        return nullptr;
    if (wxWindow* active = UsableParent(wxGetActiveWindow()))
        return active;
    return UsableParent(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
}

} // namespace

long CorvelFrame::StyleFor(bool resizable, bool titled, bool parented)
{
    long style = kAlways | (parented ? wxFRAME_FLOAT_ON_PARENT : wxDIALOG_NO_PARENT);
    if (resizable)
        style |= kResizable;
    if (titled)
        style |= wxCAPTION;
    return style;
}

CorvelFrame::CorvelFrame(const char* titleUTF8, bool resizable, bool titled, bool parentedA, bool parentedB,
                         SCM delegate)
    : wxDialog(ParentFor(parentedA || parentedB), wxID_ANY, wxString::FromUTF8(titleUTF8), wxDefaultPosition,
               wxDefaultSize, StyleFor(resizable, titled, parentedA || parentedB))
{
    PN::WithGuile([&] { delegate_ = PN::ProtectedSCM(delegate); });
    if (wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr) {
        if (top != this) {
            const wxRect area = top->GetRect();
            const wxSize extent = GetSize();
            Move(area.x + (area.width - extent.x) / 2, area.y + (area.height - extent.y) / 2);
        }
    }
    Bind(wxEVT_ACTIVATE, &CorvelFrame::OnActivate, this);
    Bind(wxEVT_CLOSE_WINDOW, &CorvelFrame::OnClose, this);
    Bind(wxEVT_SIZE, &CorvelFrame::OnSize, this);
    Bind(wxEVT_MENU, &CorvelFrame::OnAccelerator, this);
    Bind(wxEVT_BUTTON, &CorvelFrame::OnAccelerator, this);
    PN::RegisterCorvelWindow(this);
}

// The delegate's protection is released through the main run loop.
CorvelFrame::~CorvelFrame() = default;

void CorvelFrame::SetFrameKey(const std::string& key)
{
    frameKey_ = key;
    LoadFrame();
}

void CorvelFrame::LoadFrame()
{
    if (!frameKey_.empty())
        PN::LoadDefaultWindowFrame(this, frameKey_);
}

void CorvelFrame::SaveFrame()
{
    if (!frameKey_.empty())
        PN::SaveDefaultWindowFrame(this, frameKey_);
}

void CorvelFrame::AddAccelerator(const wxAcceleratorEntry& entry)
{
    std::erase_if(accelerators_, [&](const wxAcceleratorEntry& e) {
        return e.GetFlags() == entry.GetFlags() && e.GetKeyCode() == entry.GetKeyCode();
    });
    accelerators_.push_back(entry);
    SetAcceleratorTable(wxAcceleratorTable(int(accelerators_.size()), accelerators_.data()));
}

void CorvelFrame::CallDelegate(const char* message)
{
    // Held for the call: the frame may be destroyed while the delegate runs.
    PN::ProtectedSCM delegate = delegate_;
    PN::CallGuile(PN::GuileCallSite(delegate.Get(), "window delegate"), PN::GuileSymbol(message));
}

void CorvelFrame::OnActivate(wxActivateEvent& event)
{
    event.Skip();
    if (!IsShown())
        return;
    CallDelegate(event.GetActive() ? "become-key" : "resign-key");
}

void CorvelFrame::OnClose(wxCloseEvent& event)
{
    if (event.CanVeto()) {
        PN::ProtectedSCM delegate = delegate_;
        // #f and a call that does not complete (logged) both keep the window.
        if (!PN::CallGuile<bool>(PN::GuileCallSite(delegate.Get(), "window delegate"), PN::GuileSymbol("should-close"))) {
            event.Veto();
            return;
        }
    }
    SaveFrame();
    PN::ForgetCorvelWindowTree(this);
    // The delegate outlives the deferred deletion: it is called after it.
    PN::ProtectedSCM delegate = delegate_;
    Destroy();
    PN::CallGuile(PN::GuileCallSite(delegate.Get(), "window delegate"), PN::GuileSymbol("closed"));
}

void CorvelFrame::OnSize(wxSizeEvent& event)
{
    event.Skip();
    PN::WindowSizeChanged(this);
    Refresh(false);
}

// A key equivalent arrives as a menu event (and, when that is not handled, a
// button event) carrying the control's id and no event object; the control's
// own events carry the control and go their usual way.
void CorvelFrame::OnAccelerator(wxCommandEvent& event)
{
    if (!event.GetEventObject()) {
        wxWindow* control = FindWindow(event.GetId());
        if (control && control != this) {
            PN::DispatchViewEvent(control);
            return;
        }
    }
    event.Skip();
}

} // namespace PN
