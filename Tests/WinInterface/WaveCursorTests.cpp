// The wave-view cursors with the Adwaita cursor theme: the kind table and
// the glyph cursors drawn from the theme's I-beam.

#include "WinInterface/WaveCursors.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <wx/cursor.h>
#include <wx/image.h>

#include <gdk/gdk.h>

#include <string>

namespace {

// Before the toolkit opens the display (the GUI set-up runs after static
// initialisation).
const int kTheme = setenv("XCURSOR_THEME", "Adwaita", 1);


// The GDK cursor behind a wxCursor: stock shapes come from GDK's cache, so
// equal shapes share one.
const void* Native(const wxCursor& cursor) { return cursor.GetCursor(); }

TEST(WaveCursors, KindTable)
{
    struct Case {
        int kind;
        wxStockCursor stock;
    };
    const Case cases[] = {{0, wxCURSOR_ARROW},  {4, wxCURSOR_HAND},   {5, wxCURSOR_HAND},
                          {7, wxCURSOR_ARROW},  {8, wxCURSOR_ARROW},  {9, wxCURSOR_SIZEWE},
                          {10, wxCURSOR_SIZENS}, {11, wxCURSOR_IBEAM}, {12, wxCURSOR_ARROW},
                          {-1, wxCURSOR_ARROW}};
    for (const Case& c : cases)
        EXPECT_EQ(Native(PN::MakeWaveCursor(c.kind)), Native(wxCursor(c.stock))) << "kind " << c.kind;
}

TEST(WaveCursors, GlyphKindsAreDrawnOnceAndAreNotStock)
{
    for (int kind : {1, 2, 3, 6}) {
        const wxCursor first = PN::MakeWaveCursor(kind);
        ASSERT_TRUE(first.IsOk()) << "kind " << kind;
        EXPECT_EQ(Native(first), Native(PN::MakeWaveCursor(kind))) << "kind " << kind;
        EXPECT_NE(Native(first), Native(wxCursor(wxCURSOR_IBEAM))) << "kind " << kind;
    }
}

TEST(WaveCursors, EmptyTextGivesTheStockIBeam)
{
    EXPECT_EQ(Native(PN::MakeGlyphCursor(u"")), Native(wxCursor(wxCURSOR_IBEAM)));
}

// The theme's I-beam as GDK gives it: size, hot spot and the rightmost
// column with ink.
struct IBeam {
    int width = 0, height = 0, hotX = 0, hotY = 0, rightmost = 0;
    cairo_surface_t* surface = nullptr;
    uint32_t At(int x, int y) const
    {
        return *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                  y * cairo_image_surface_get_stride(surface) + 4 * x);
    }
};

IBeam ThemeIBeam()
{
    IBeam ibeam;
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_display_get_default(), "text");
    if (!cursor)
        return ibeam;
    double hx = 0, hy = 0;
    ibeam.surface = gdk_cursor_get_surface(cursor, &hx, &hy);
    g_object_unref(cursor);
    if (!ibeam.surface)
        return ibeam;
    ibeam.width = cairo_image_surface_get_width(ibeam.surface);
    ibeam.height = cairo_image_surface_get_height(ibeam.surface);
    ibeam.hotX = static_cast<int>(hx);
    ibeam.hotY = static_cast<int>(hy);
    for (int x = 0; x < ibeam.width; ++x)
        for (int y = 0; y < ibeam.height; ++y)
            if (ibeam.At(x, y) >> 24)
                ibeam.rightmost = x;
    return ibeam;
}

TEST(WaveCursors, GlyphCursorIsTheIBeamWithTheSymbolAtItsRight)
{
    const IBeam ibeam = ThemeIBeam();
    ASSERT_NE(ibeam.surface, nullptr) << "the Adwaita cursor theme is needed (adwaita-icon-theme)";
    for (const std::u16string text : {u"+", u"\u2212", u"\u2229", u"\u23F5"}) {
        SCOPED_TRACE(std::to_string(text[0]));
        wxImage picture;
        int hotX = -1, hotY = -1;
        ASSERT_TRUE(PN::DrawGlyphCursor(text, picture, hotX, hotY));
        EXPECT_EQ(hotX, ibeam.hotX);
        EXPECT_EQ(hotY, ibeam.hotY);
        EXPECT_EQ(picture.GetHeight(), ibeam.height);
        EXPECT_GE(picture.GetWidth(), ibeam.width);
        // The I-beam itself is unchanged.
        for (int y = 0; y < ibeam.height; ++y)
            for (int x = 0; x <= ibeam.rightmost; ++x)
                ASSERT_EQ(picture.GetAlpha(x, y), ibeam.At(x, y) >> 24) << x << "," << y;
        // Black ink in a white outline, all right of the I-beam.
        int black = 0, white = 0, right = -1, top = ibeam.height;
        for (int y = 0; y < picture.GetHeight(); ++y)
            for (int x = ibeam.rightmost + 1; x < picture.GetWidth(); ++x) {
                if (picture.GetAlpha(x, y) == 0)
                    continue;
                const int v = picture.GetRed(x, y);
                black += v == 0;
                white += v == 255;
                right = std::max(right, x);
                top = std::min(top, y);
            }
        EXPECT_GT(black, 0);
        EXPECT_GT(white, black / 2) << "the outline";
        if (picture.GetWidth() > ibeam.width) {
            EXPECT_GE(right, picture.GetWidth() - 5) << "grown only as far as the symbol needs";
        }
        EXPECT_LT(top, ibeam.height / 2) << "near the top of the cursor";
    }
    cairo_surface_destroy(ibeam.surface);
}

} // namespace
