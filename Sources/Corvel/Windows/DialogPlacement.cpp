#include "Corvel/Windows/DialogPlacement.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <climits>

namespace PN {
namespace {

bool CanOwn(const wxWindow* candidate, const wxTopLevelWindow* dialog)
{
    return candidate && candidate != dialog && candidate->IsTopLevel() && !candidate->IsBeingDeleted() &&
           candidate->IsShown();
}

// The client size that holds every shown control of the dialog, keeping
// on the far sides the margins the controls keep on the near sides.
wxSize ContentExtent(const wxWindow* dialog)
{
    int left = INT_MAX, top = INT_MAX, right = 0, bottom = 0;
    for (const wxWindow* child : dialog->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown())
            continue;
        const wxRect r = child->GetRect();
        left = std::min(left, std::max(r.x, 0));
        top = std::min(top, std::max(r.y, 0));
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
    }
    if (left == INT_MAX)
        return wxSize(0, 0);
    return wxSize(right + left, bottom + top);
}

} // namespace

wxWindow* DialogOwner(const wxTopLevelWindow* dialog)
{
    if (wxWindow* parent = dialog->GetParent(); CanOwn(parent, dialog))
        return parent;
    // A dialog shown at the same time (one closing, say) is nobody's owner.
    wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (CanOwn(top, dialog) && !dynamic_cast<wxDialog*>(top))
        return top;
    for (wxWindow* window : wxTopLevelWindows)
        if (CanOwn(window, dialog) && !dynamic_cast<wxDialog*>(window))
            return window;
    return nullptr;
}

void FitAndCentreDialog(wxTopLevelWindow* dialog)
{
    const wxSize client = dialog->GetClientSize();
    const wxSize content = ContentExtent(dialog);
    const wxSize fitted(std::max(client.x, content.x), std::max(client.y, content.y));
    if (fitted != client)
        dialog->SetClientSize(fitted);

    wxWindow* owner = DialogOwner(dialog);
    const int displayIndex = wxDisplay::GetFromWindow(owner ? owner : dialog);
    const wxRect work = wxDisplay(displayIndex == wxNOT_FOUND ? 0u : unsigned(displayIndex)).GetClientArea();
    const wxRect over = owner ? owner->GetRect() : work;
    const wxSize extent = dialog->GetSize();
    int x = over.x + (over.width - extent.x) / 2;
    int y = over.y + (over.height - extent.y) / 2;
    // Whole on the screen: a dialog larger than the work area keeps its top left corner there.
    x = std::max(work.x, std::min(x, work.GetRight() + 1 - extent.x));
    y = std::max(work.y, std::min(y, work.GetBottom() + 1 - extent.y));
    dialog->Move(x, y);
}

} // namespace PN
