#include "Utils/Gui/ImageHandlers.h"

#include <wx/image.h>
#include <wx/imagpng.h>

namespace PN {

void EnsurePNGHandler()
{
    // Written here and read by nothing: volatile, so that the compiler keeps
    // the store and the handler stays reachable. Guarded by the main thread.
    static wxImageHandler* volatile held = nullptr;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        held = new wxPNGHandler;
        wxImage::AddHandler(held);
    }
}

} // namespace PN
