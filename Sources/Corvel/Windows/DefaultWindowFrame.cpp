// Saved window frames: the scripts store them under keys; the program asks for
// one when a window is brought to the front and hands it back on close.
// Coordinates are the window system's: outer position and size in pixels.

#include "Corvel/Windows/CorvelFrame.h"

#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Logging.h"

#include <libguile.h>
#include <wx/display.h>
#include <wx/toplevel.h>

#include <optional>
#include <vector>

namespace PN {
namespace {

// (x y width height), or nothing for #f, a non-list or another length. An
// element that is not a 32-bit integer is logged and the answer ignored: the
// window stays as it was rather than an error escaping into the frame code.
std::optional<wxRect> SavedFrame(const ProtectedSCM& answer, const std::string& key)
{
    std::optional<wxRect> frame;
    WithGuile([&] {
        SCM list = answer.Get();
        if (!list || scm_is_false(list) || scm_is_false(scm_list_p(list)) || scm_ilength(list) != 4)
            return;
        int values[4];
        for (int i = 0; i < 4; ++i, list = scm_cdr(list)) {
            SCM element = scm_car(list);
            if (!scm_is_signed_integer(element, INT32_MIN, INT32_MAX)) {
                PN_LOG_WARN << "get-default-window-frame gave a non-integer for \"" << key << "\"";
                return;
            }
            values[i] = scm_to_int32(element);
        }
        frame = wxRect(values[0], values[1], values[2], values[3]);
    });
    return frame;
}

} // namespace

void LoadDefaultWindowFrame(wxTopLevelWindow* window, const std::string& key)
{
    const std::optional<wxRect> saved = SavedFrame(CallGuile<ProtectedSCM>("get-default-window-frame", key), key);
    if (!saved)
        return;
    wxPoint position = saved->GetPosition();
    wxSize extent = window->GetSize();
    if (window->HasFlag(wxRESIZE_BORDER)) {
        extent = saved->GetSize();
        const wxSize minSize = window->GetMinSize();
        const wxSize maxSize = window->GetMaxSize();
        if (minSize.x > 0)
            extent.x = std::max(extent.x, minSize.x);
        if (minSize.y > 0)
            extent.y = std::max(extent.y, minSize.y);
        if (maxSize.x > 0)
            extent.x = std::min(extent.x, maxSize.x);
        if (maxSize.y > 0)
            extent.y = std::min(extent.y, maxSize.y);
    }
    const wxRect display = wxDisplay(window).GetGeometry();
    if (!display.Contains(wxRect(position, extent))) {
        position.x = display.x + (display.width - extent.x) / 2;
        position.y = display.y + (display.height - extent.y) / 2;
    }
    if (display.Contains(wxRect(position, extent)))
        window->SetSize(position.x, position.y, extent.x, extent.y);
}

void SaveDefaultWindowFrame(wxTopLevelWindow* window, const std::string& key)
{
    const wxPoint position = window->GetPosition();
    const wxSize extent = window->GetSize();
    CallGuile("set-default-window-frame", key, position.x, position.y, extent.x, extent.y);
}

} // namespace PN
