/*
 * Queues window work by two routes, MainThreadCaller for the flash restore and CallAfter for the
 * close; each closure tests a weak reference when it runs.
 */
#include "Corvel/DeferredWindowCalls.h"

#include "Utils/DelayedCall.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/weakref.h>

namespace PN {

void RestoreFlashedView(wxWindow* view)
{
    view->SetBackgroundColour(wxNullColour);
    // Refresh only marks the view for repainting; Update then paints it without waiting.
    view->Refresh(true);
    view->Update();
}

void PostFlashRestore(const WeakWindowRef& view)
{
    MainThreadCaller().Call([view] {
        if (wxWindow* w = view.Get())
            RestoreFlashedView(w);
    });
}

void PostDeferredClose(wxDialog* dialog)
{
    wxTheApp->CallAfter([dialog = wxWeakRef<wxDialog>(dialog)] {
        if (dialog)
            dialog->Close(false);
    });
}

} // namespace PN
