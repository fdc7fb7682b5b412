/*
 * Runs the scripts' dispatcher for a control's event and lets it ask which control that was.
 * DispatchControlEvent takes the source window from the event and passes it to DispatchViewEvent,
 * which holds a CurrentDispatch for the length of the Guile call. The Scheme procedures and the
 * C++ getters read the two globals it sets.
 */
#include "Corvel/Dispatch.h"

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/DispatchFunction.h"
#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/CorvelFrame.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/ProtectedSCM.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/event.h>
#include <wx/weakref.h>

#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

// Main thread only. Followed weakly: the dispatcher may destroy the control.
wxWeakRef<wxWindow> gCurrentView;
wxWeakRef<wxWindow> gCurrentWindow;

// Sets the current view and window for one dispatch and puts back the ones of
// the dispatch it interrupted, however the call ends.
class CurrentDispatch {
public:
    explicit CurrentDispatch(wxWindow* control) : outerView_(gCurrentView), outerWindow_(gCurrentWindow)
    {
        gCurrentView = control;
        // Looked up now, so the window stays known if the dispatcher destroys only the control.
        gCurrentWindow = wxGetTopLevelParent(control);
    }
    ~CurrentDispatch()
    {
        // If control B's dispatch interrupts A's, the current view goes A, B, A; had A been
        // destroyed meanwhile, its weak reference gives null here, not a dangling pointer.
        gCurrentView = outerView_.get();
        gCurrentWindow = outerWindow_.get();
    }
    CurrentDispatch(const CurrentDispatch&) = delete;
    CurrentDispatch& operator=(const CurrentDispatch&) = delete;

private:
    wxWeakRef<wxWindow> outerView_;
    wxWeakRef<wxWindow> outerWindow_;
};

view current_view()
{
    return view(gCurrentView.get());
}

window current_window()
{
    return window(gCurrentWindow.get());
}

bool has_current_window()
{
    return gCurrentWindow.get() != nullptr;
}

window create_window(const char* title, bool widthResizable, bool heightResizable, bool titled, bool parentedA,
                     bool parentedB, SCM delegate, bool)
{
    if (!wxTheApp)
        throw std::runtime_error("create-window needs the running application");
    // The frame takes one resizable flag, set when either direction may resize; width true and
    // height false still gives true, and SetWindowGravity gets the two separately.
    auto* frame = new CorvelFrame(title, widthResizable || heightResizable, titled, parentedA, parentedB, delegate);
    SetWindowGravity(frame, false, false, widthResizable, false, false, heightResizable);
    return window(frame);
}

} // namespace

void DispatchViewEvent(wxWindow* control)
{
    // The focus moves before the button becomes current, and even when no dispatcher is set.
    if (dynamic_cast<wxButton*>(control))
        control->SetFocus();
    // Held for the call: the dispatcher may install another one.
    ProtectedSCM dispatcher = TheDispatchFunction();
    if (dispatcher.IsNull())
        return;
    CurrentDispatch current(control);
    CallGuile(GuileCallSite(dispatcher.Get(), "the function set by set-the-function"));
}

void DispatchControlEvent(const wxEvent& event)
{
    if (auto* control = dynamic_cast<wxWindow*>(event.GetEventObject()))
        DispatchViewEvent(control);
}

wxWindow* CurrentDispatchView()
{
    return gCurrentView.get();
}

wxWindow* CurrentDispatchWindow()
{
    return gCurrentWindow.get();
}

void RegisterDispatchSchemeProcedures()
{
    // Static, so the lambda below can name the table without capturing it.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("current-view", current_view),
        PN_SCHEME_PROCEDURE("current-window", current_window),
        PN_SCHEME_PROCEDURE("has-current-window", has_current_window),
        PN_SCHEME_PROCEDURE("create-window", create_window),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
