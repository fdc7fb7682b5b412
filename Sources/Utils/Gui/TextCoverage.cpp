#include "Utils/Gui/TextCoverage.h"

#include <fontconfig/fontconfig.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/image.h>

#include <thread>

namespace PN {

std::vector<uint8_t> TextCoverage(const wxString& text, const wxFont& font, int width, int height)
{
    // Black on white: a memory DC has no alpha to draw into on every port, but
    // its grey levels are the coverage the rasteriser computed.
    wxBitmap bitmap(width, height, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetFont(font);
        dc.SetTextForeground(*wxBLACK);
        dc.DrawText(text, 0, 0);
    }
    const wxImage image = bitmap.ConvertToImage();
    const unsigned char* rgb = image.GetData();
    std::vector<uint8_t> coverage(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < coverage.size(); ++i) {
        const unsigned char* p = rgb + 3 * i;
        coverage[i] = static_cast<uint8_t>(255 - (p[0] + p[1] + p[2]) / 3);
    }
    return coverage;
}

// The toolkit reads the font configuration (a hundred files and the font
// caches) on a thread it starts at the first text it measures, and waits for
// it there, in the first window's first toolbar button: some 20-30 ms with
// nothing else going on. Read beside the start's other work instead, it is
// ready by then (the library makes one configuration however many threads
// ask at once). Not earlier: the boot sets the environment and the locale,
// which the library reads.
void StartReadingFontConfiguration()
{
    std::thread([] { FcInit(); }).detach();
}


} // namespace PN
