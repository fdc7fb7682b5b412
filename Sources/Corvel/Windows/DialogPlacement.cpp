#include "Corvel/Windows/DialogPlacement.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>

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

// A shown window's client area on the screen (its menu bar and tool bar
// included: all that lies inside the window manager's frame), and the
// frame's left and top widths. The toolkit's own outer sizes are a guess for
// a window not yet shown, so centring goes by client areas and takes the
// frame of the owner for the dialog's.
bool InsideFrame(wxWindow* window, wxRect& client, wxPoint& frame)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GdkWindow* native = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!native)
        return false;
    int x = 0, y = 0;
    gdk_window_get_origin(native, &x, &y);
    GdkRectangle outer;
    gdk_window_get_frame_extents(native, &outer);
    client = wxRect(x, y, gdk_window_get_width(native), gdk_window_get_height(native));
    frame = wxPoint(x - outer.x, y - outer.y);
    return true;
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
    wxRect over = work;
    wxPoint frame(0, 0);
    if (owner && !InsideFrame(owner, over, frame))
        over = owner->GetRect();
    // The dialog's client area centred on the owner's; Move places the frame.
    const wxSize inner = dialog->GetClientSize();
    int x = over.x + (over.width - inner.x) / 2 - frame.x;
    int y = over.y + (over.height - inner.y) / 2 - frame.y;
    // Whole on the screen, frame and all (its right and bottom edges taken
    // as thin as its left one): a dialog larger than the work area keeps its
    // top left corner there.
    const wxSize extent(inner.x + 2 * frame.x, inner.y + frame.y + frame.x);
    x = std::max(work.x, std::min(x, work.GetRight() + 1 - extent.x));
    y = std::max(work.y, std::min(y, work.GetBottom() + 1 - extent.y));
    dialog->Move(x, y);
}

} // namespace PN
