#include "Utils/Gui/FontPixelHeight.h"

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/settings.h>

namespace PN {

int FontPixelHeight(wxDC& dc)
{
    if (!dc.GetFont().IsOk())
        return 0;
    // The DC's own measure: the font's GetPixelSize would open a screen DC each time.
    return dc.GetCharHeight();
}

void SetFontPixelHeight(wxDC& dc, int size)
{
    if (size <= 0 || FontPixelHeight(dc) == size)
        return;
    wxFont font = dc.GetFont().IsOk() ? dc.GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetPixelSize(wxSize(0, size));
    dc.SetFont(font);
    const int measured = FontPixelHeight(dc);
    if (measured != 0 && measured != size) {
        font.SetPixelSize(wxSize(0, size * size / measured));
        dc.SetFont(font);
    }
}

} // namespace PN
