/*
 * Turns each ISO-8859-1 code into a display list holding one glBitmap, drawn once with wxWidgets
 * and read back pixel by pixel. The list number is the base plus the code, so a converted string
 * can be passed to glCallLists as it is. The advance widths measured while building serve both
 * StringWidth and the clipping in DrawString.
 */
#include "OpenGL/WinOGLFont.h"

#include "Utils/TextEncoding.h"

#include <GL/gl.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/image.h>

#include <stdexcept>
#include <vector>

namespace PN {

WinOGLFont::WinOGLFont(int pixelHeight)
{
    base_ = glGenLists(256);
    if (base_ == 0)
        throw std::runtime_error("WinOGLFont: glGenLists(256) failed");
    // The fontconfig match for the sans-serif face (Liberation Sans or DejaVu Sans).
    wxFont font(wxFontInfo(wxSize(0, pixelHeight)).Family(wxFONTFAMILY_SWISS).FaceName("Arial").AntiAliased(false));
    wxBitmap bitmap(std::max(1, pixelHeight * 3), std::max(1, pixelHeight * 2), 24);
    // Rows below are packed to whole bytes, while OpenGL by default expects each to start on a
    // multiple of four. The default is restored after the loop.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int code = 0; code < 256; ++code) {
        // Control codes become an empty string, which gives them width 0 and a list that draws
        // nothing.
        const wxString glyph = code < 32 || (code >= 127 && code < 160) ? wxString() : wxString(wxUniChar(code));
        wxCoord w = 0, h = 0, descent = 0;
        if (!glyph.empty()) {
            wxMemoryDC dc(bitmap);
            dc.SetFont(font);
            dc.GetTextExtent(glyph, &w, &h, &descent);
        }
        widths_[code] = w;
        std::vector<GLubyte> bits;
        int rowBytes = 0;
        // A glyph larger than the bitmap is not drawn but keeps its advance, so the text after it
        // stays in place.
        if (w > 0 && h > 0 && w <= bitmap.GetWidth() && h <= bitmap.GetHeight()) {
            {
                // The bitmap is read only after the DC has let it go.
                wxMemoryDC dc(bitmap);
                dc.SetFont(font);
                dc.SetBackground(*wxWHITE_BRUSH);
                dc.Clear();
                dc.SetTextForeground(*wxBLACK);
                dc.DrawText(glyph, 0, 0);
            }
            const wxImage image = bitmap.ConvertToImage();
            // Rounded up to whole bytes: a glyph 10 pixels wide takes 2.
            rowBytes = (w + 7) / 8;
            bits.assign(static_cast<size_t>(rowBytes) * h, 0);
            // glBitmap's rows run bottom first, bits most significant first.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (image.GetRed(x, y) < 128)
                        bits[static_cast<size_t>(h - 1 - y) * rowBytes + x / 8] |= static_cast<GLubyte>(0x80 >> (x % 8));
        }
        glNewList(base_ + code, GL_COMPILE);
        // The descent as y origin puts the baseline at the raster position, and the width moves
        // that position on to the next glyph.
        glBitmap(bits.empty() ? 0 : w, bits.empty() ? 0 : h, 0, bits.empty() ? 0 : static_cast<float>(descent),
                 static_cast<float>(w), 0, bits.empty() ? nullptr : bits.data());
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

WinOGLFont::~WinOGLFont()
{
    if (base_)
        glDeleteLists(base_, 256);
}

void WinOGLFont::DrawString(const std::string& text, int x, int y, float r, float g, float b)
{
    const std::string codes = UTF8ToLatin1(text);
    size_t first = 0;
    // A raster position outside the view is invalid, and glBitmap would then draw nothing at all.
    // With x = -10 and widths 6 and 7, drawing starts at the third glyph with x = 3.
    while (x < 0 && first < codes.size())
        x += widths_[static_cast<unsigned char>(codes[first++])];
    if (first >= codes.size() || x < 0)
        return;
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    // The colour must come before glRasterPos2i, which captures the current one for the bitmaps.
    glColor4f(r, g, b, 1);
    glRasterPos2i(x, y);
    glListBase(base_);
    glCallLists(static_cast<GLsizei>(codes.size() - first), GL_UNSIGNED_BYTE, codes.data() + first);
}

int WinOGLFont::StringWidth(const std::string& text)
{
    int width = 0;
    // Unsigned, because codes above 127 would otherwise index before the table.
    for (unsigned char c : UTF8ToLatin1(text))
        width += widths_[c];
    return width;
}

} // namespace PN
