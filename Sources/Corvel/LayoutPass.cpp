#include "Corvel/LayoutPass.h"

#include "Utils/DelayedCall.h"

#include <wx/window.h>

#include <set>

namespace PN {
namespace {

std::set<wxWindow*> gNeedsLayout; // main thread only
bool gPassScheduled = false;
bool gStructureChanged = false;

void OnMarkedWindowDestroyed(wxWindowDestroyEvent& event)
{
    gNeedsLayout.erase(static_cast<wxWindow*>(event.GetEventObject()));
    event.Skip();
}

} // namespace

void MarkNeedsLayout(wxWindow* window)
{
    for (wxWindow* w = window; w; w = w->GetParent()) {
        if (gNeedsLayout.insert(w).second) {
            // Bound once per window, however often it is marked again.
            w->Unbind(wxEVT_DESTROY, &OnMarkedWindowDestroyed);
            w->Bind(wxEVT_DESTROY, &OnMarkedWindowDestroyed);
        }
        if (w->IsTopLevel())
            break;
    }
    if (!gPassScheduled) {
        gPassScheduled = true;
        MainThreadCaller().Call([] { LayoutPass(); });
    }
}

bool IsMarkedNeedsLayout(wxWindow* window)
{
    return gNeedsLayout.count(window) != 0;
}

void LayoutPass()
{
    gPassScheduled = false;
    gNeedsLayout.clear();
}

void SetStructureChanged()
{
    gStructureChanged = true;
}

bool StructureChanged()
{
    return gStructureChanged;
}

void ClearStructureChanged()
{
    gStructureChanged = false;
}

} // namespace PN
