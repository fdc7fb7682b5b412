/*
 * Runs a drawing callback on a white wxBitmap and copies the result into a plain RGB array that
 * tests can query. The array holds its bottom row first while wxImage holds its top row first, so
 * rows are turned over both when reading back and when saving. Draw must run before any pixel is
 * read or saved, as the array is empty until then. The icon writers put PNG files where the
 * painter looks for them.
 */
#include "WinInterface/support/BitmapCanvas.h"

#include "Utils/Gui/ImageHandlers.h"
#include "Utils/PlatformUtils.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <filesystem>
#include <unistd.h>

namespace PNTest {

void BitmapCanvas::Draw(const std::function<void(PN::WinPainter&)>& draw)
{
    wxBitmap bitmap(width, height, 24);
    {
        // The inner scope releases the bitmap from this DC before the painter takes it over.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
    }
    {
        // The painter must be destroyed before the bitmap is converted, so that all its drawing
        // has reached the bitmap.
        PN::WinPainter painter(bitmap, height);
        draw(painter);
    }
    const wxImage image = bitmap.ConvertToImage();
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    // At height 100, row 0 of the array is taken from image row 99.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k)
                rgb[(static_cast<size_t>(y) * width + x) * 3 + k] =
                    image.GetData()[(static_cast<size_t>(height - 1 - y) * width + x) * 3 + k];
}

std::string BitmapCanvas::RGB(int x, int y) const
{
    const uint8_t* p = Pixel(x, y);
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

void BitmapCanvas::SavePNG(const std::string& path) const
{
    wxImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetRGB(x, height - 1 - y, Pixel(x, y)[0], Pixel(x, y)[1], Pixel(x, y)[2]);
    PN::EnsurePNGHandler();
    image.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
}

void WriteIcon(const std::string& file, const wxImage& image)
{
    const std::string folder = PN::ProgramDirectory() + "/img/Icons";
    std::filesystem::create_directories(folder);
    PN::EnsurePNGHandler();
    // The process id keeps parallel writers apart. The temporary file lies in the target folder,
    // so the rename stays within one file system and readers see either the old file or the
    // complete new one.
    const std::string temporary = folder + "/." + file + "." + std::to_string(getpid());
    image.SaveFile(wxString::FromUTF8(temporary.c_str()), wxBITMAP_TYPE_PNG);
    std::filesystem::rename(temporary, folder + "/" + file);
}

void WriteIcon(const std::string& file, int w, int h, uint8_t r, uint8_t g, uint8_t b)
{
    wxImage image(w, h);
    image.SetRGB(wxRect(0, 0, w, h), r, g, b);
    // Adds an alpha channel, fully opaque for an image without a mask.
    image.InitAlpha();
    WriteIcon(file, image);
}

} // namespace PNTest
