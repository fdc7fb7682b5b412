#include "WinInterface/WaveCursors.h"

#include "Utils/Gui/TextCoverage.h"

#include <wx/bitmap.h>
#include <wx/cursor.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/image.h>

#include <fontconfig/fontconfig.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace PN {

namespace {

// The theme's I-beam as straight (not premultiplied) RGBA rows, with its hot
// spot in pixels. False without a cursor theme.
struct CursorPicture {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint8_t> rgba;
};

bool ReadThemeIBeam(CursorPicture& out)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return false;
    GdkCursor* cursor = gdk_cursor_new_from_name(display, "text");
    if (!cursor)
        return false;
    std::unique_ptr<GdkCursor, decltype(&g_object_unref)> owner(cursor, reinterpret_cast<decltype(&g_object_unref)>(g_object_unref));
    double hotX = 0, hotY = 0;
    cairo_surface_t* surface = gdk_cursor_get_surface(cursor, &hotX, &hotY);
    if (!surface)
        return false;
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surfaceOwner(surface, cairo_surface_destroy);
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return false;
    cairo_surface_flush(surface);
    double scaleX = 1, scaleY = 1;
    cairo_surface_get_device_scale(surface, &scaleX, &scaleY);
    out.width = cairo_image_surface_get_width(surface);
    out.height = cairo_image_surface_get_height(surface);
    if (out.width <= 0 || out.height <= 0)
        return false;
    // The hot spot comes in the surface's logical units.
    out.hotX = static_cast<int>(hotX * scaleX);
    out.hotY = static_cast<int>(hotY * scaleY);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const uint32_t argb = *reinterpret_cast<const uint32_t*>(data + y * stride + 4 * x);
            const unsigned a = argb >> 24;
            uint8_t* p = &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4];
            if (a == 0)
                continue;
            p[0] = static_cast<uint8_t>(std::min(255u, ((argb >> 16) & 0xff) * 255 / a));
            p[1] = static_cast<uint8_t>(std::min(255u, ((argb >> 8) & 0xff) * 255 / a));
            p[2] = static_cast<uint8_t>(std::min(255u, (argb & 0xff) * 255 / a));
            p[3] = static_cast<uint8_t>(a);
        }
    return true;
}

// Where the text's ink lies: 1 on the glyphs' pixels of a gw × gh cell.
std::vector<uint8_t> TextInk(const wxString& text, const wxFont& font, int gw, int gh)
{
    std::vector<uint8_t> ink = TextCoverage(text, font, gw, gh);
    // Half coverage or more counts as ink: a crisp symbol at cursor size.
    for (uint8_t& pixel : ink)
        pixel = pixel > 127;
    return ink;
}

constexpr const char* kSymbolFace = "DejaVu Sans";

// Whether the face that fontconfig picks for kSymbolFace draws `c`.
bool SymbolFaceHas(char32_t c)
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kSymbolFace));
    if (!pattern)
        return false;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    FcCharSet* charset = nullptr;
    const bool has = FcPatternGetCharSet(match, FC_CHARSET, 0, &charset) == FcResultMatch && FcCharSetHasChar(charset, c);
    FcPatternDestroy(match);
    return has;
}

// The symbol's text; symbols that the face lacks are drawn as their closest
// older relative rather than as a missing-glyph box.
wxString SymbolText(const std::u16string& text)
{
    std::wstring wide;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c == 0x23F5 && !SymbolFaceHas(c))
            c = 0x25B6; // black right-pointing triangle
        wide.push_back(static_cast<wchar_t>(c));
    }
    return wxString(wide);
}

wxCursor StockIBeam() { return wxCursor(wxCURSOR_IBEAM); }

} // namespace

bool DrawGlyphCursor(const std::u16string& text, wxImage& picture, int& hotX, int& hotY)
{
    if (text.empty())
        return false;
    CursorPicture ibeam;
    if (!ReadThemeIBeam(ibeam))
        return false;
    const int W = ibeam.width, H = ibeam.height;

    // R: the rightmost column with a visible pixel.
    int R = 0;
    for (int x = W - 1; x >= 0 && R == 0; --x)
        for (int y = 0; y < H; ++y)
            if (ibeam.rgba[(static_cast<size_t>(y) * W + x) * 4 + 3] != 0) {
                R = x;
                break;
            }

    const wxString symbol = SymbolText(text);
    const int pixelHeight = std::max(11 * H / 20, 10);
    const wxFont font(wxFontInfo(wxSize(0, pixelHeight)).FaceName(kSymbolFace).Bold());
    int gw = 0, gh = 0;
    {
        wxBitmap probe(1, 1, 24);
        wxMemoryDC dc(probe);
        dc.SetFont(font);
        dc.GetTextExtent(symbol, &gw, &gh);
    }
    if (gw <= 0 || gh <= 0)
        return false;
    const int top = std::max((H - gh) / 8, 0);
    const std::vector<uint8_t> ink = TextInk(symbol, font, gw, gh);
    const auto inkAt = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < gw && y < gh && ink[static_cast<size_t>(y) * gw + x] != 0;
    };

    const int width = std::max(W, R + 5 + gw);
    picture.Create(width, H, true);
    picture.InitAlpha();
    unsigned char* rgb = picture.GetData();
    unsigned char* alpha = picture.GetAlpha();
    std::fill(alpha, alpha + static_cast<size_t>(width) * H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = &ibeam.rgba[(static_cast<size_t>(y) * W + x) * 4];
            const size_t i = static_cast<size_t>(y) * width + x;
            rgb[3 * i] = p[0];
            rgb[3 * i + 1] = p[1];
            rgb[3 * i + 2] = p[2];
            alpha[i] = p[3];
        }
    // The symbol in black at (1, top) of a (gw + 3) × H strip, over a white
    // copy shifted by one pixel in each of the eight directions, placed one
    // column right of the I-beam's ink.
    for (int row = 0; row < H; ++row)
        for (int i = 0; i < gw + 3; ++i) {
            const int x = i - 1, y = row - top;
            bool outline = false;
            for (int dy = -1; dy <= 1 && !outline; ++dy)
                for (int dx = -1; dx <= 1 && !outline; ++dx)
                    outline = (dx || dy) && inkAt(x + dx, y + dy);
            const bool black = inkAt(x, y);
            if (!black && !outline)
                continue;
            const int column = R + 1 + i;
            if (column >= width)
                continue;
            const size_t k = static_cast<size_t>(row) * width + column;
            const unsigned char v = black ? 0 : 255;
            rgb[3 * k] = rgb[3 * k + 1] = rgb[3 * k + 2] = v;
            alpha[k] = 255;
        }
    hotX = ibeam.hotX;
    hotY = ibeam.hotY;
    return true;
}

wxCursor MakeGlyphCursor(const std::u16string& text)
{
    wxImage picture;
    int hotX = 0, hotY = 0;
    if (!DrawGlyphCursor(text, picture, hotX, hotY))
        return StockIBeam();
    picture.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, hotX);
    picture.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, hotY);
    wxCursor cursor(picture);
    return cursor.IsOk() ? cursor : StockIBeam();
}

wxCursor MakeWaveCursor(int kind)
{
    // Each glyph cursor is drawn on the first request for its kind and kept
    // for the process (never destroyed: the display may be gone by the time
    // statics die).
    switch (kind) {
    case 1: {
        static const wxCursor* const plus = new wxCursor(MakeGlyphCursor(u"+"));
        return *plus;
    }
    case 2: {
        static const wxCursor* const minus = new wxCursor(MakeGlyphCursor(u"\u2212"));
        return *minus;
    }
    case 3: {
        static const wxCursor* const intersection = new wxCursor(MakeGlyphCursor(u"\u2229"));
        return *intersection;
    }
    case 4:
    case 5:
        return wxCursor(wxCURSOR_HAND);
    case 6: {
        static const wxCursor* const play = new wxCursor(MakeGlyphCursor(u"\u23F5"));
        return *play;
    }
    case 9:
        return wxCursor(wxCURSOR_SIZEWE);
    case 10:
        return wxCursor(wxCURSOR_SIZENS);
    case 11:
        return StockIBeam();
    default:
        return wxCursor(wxCURSOR_ARROW);
    }
}

} // namespace PN
