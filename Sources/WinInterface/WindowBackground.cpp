#include "WinInterface/WindowBackground.h"

#include <wx/window.h>

#include <algorithm>

namespace PN {

void OnFollowedSysColourChanged(wxSysColourChangedEvent& event)
{
    event.Skip(); // the toolkit and other handlers still see the change
    wxWindow* window = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (window && window->GetParent())
        window->SetBackgroundColour(window->GetParent()->GetBackgroundColour());
}

void FollowParentBackground(wxWindow* window)
{
    if (!window || !window->GetParent())
        return;
    window->SetBackgroundColour(window->GetParent()->GetBackgroundColour());
    window->Unbind(wxEVT_SYS_COLOUR_CHANGED, &OnFollowedSysColourChanged);
    window->Bind(wxEVT_SYS_COLOUR_CHANGED, &OnFollowedSysColourChanged);
}

void SetAtLeastMinSize(wxWindow* window, const wxSize& size)
{
    const wxSize best = window->GetBestSize();
    const wxSize wanted(std::max(best.x, size.x), std::max(best.y, size.y));
    window->SetInitialSize(wanted);
    window->SetMinSize(wanted);
}

} // namespace PN
