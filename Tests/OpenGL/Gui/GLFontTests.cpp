// The painter's bitmap fonts: glyph skipping left of the view, widths, ink.

#include "OpenGL/Gui/support/TestHost.h"
#include "OpenGL/WinOGLFont.h"

#include <gtest/gtest.h>

namespace {

using PN::Testing::kWhite;

int InkColumns(const PN::Testing::TestHost& host, int& first)
{
    int count = 0;
    first = -1;
    for (int x = 0; x < host.Width(); ++x) {
        bool ink = false;
        for (int y = 0; y < host.Height(); ++y)
            ink = ink || host.Pixel(x, y)[0] < 128;
        if (ink && first < 0)
            first = x;
        count += ink;
    }
    return count;
}

TEST(GLFont, FontForSizeDrawsAndMeasures)
{
    PN::Testing::TestHost host(200, 40);
    PN::OGLFont* font = nullptr;
    int wWidth = 0, firstInk = -1, fullInk = 0;
    host.Draw(
        [&](PN::OGLPainter& p) {
            p.SetViewport(0, 0, 200, 40, 0, 0, 200, 40);
            font = p.FontForSize(16);
            ASSERT_NE(font, nullptr);
            EXPECT_EQ(p.FontForSize(16), font) << "one font a size";
            EXPECT_EQ(font->StringWidth(""), 0);
            wWidth = font->StringWidth("W");
            EXPECT_EQ(font->StringWidth("WW"), 2 * wWidth);
            font->DrawString("WWW", 10, 10, 0, 0, 0);
        },
        kWhite);
    ASSERT_GT(wWidth, 5);
    fullInk = InkColumns(host, firstInk);
    EXPECT_GT(fullInk, wWidth);
    EXPECT_GE(firstInk, 10);
    // Starting left of the view: the first glyph is skipped whole, the
    // second starts at x + its width.
    const int x = -wWidth + 3;
    host.Draw(
        [&](PN::OGLPainter& p) {
            p.SetViewport(0, 0, 200, 40, 0, 0, 200, 40);
            p.FontForSize(16)->DrawString("WWW", x, 10, 0, 0, 0);
        },
        kWhite);
    int first = -1;
    InkColumns(host, first);
    EXPECT_GE(first, 3);
    EXPECT_LE(first, 3 + wWidth / 2);
    // Far left of the whole text: nothing.
    host.Draw(
        [&](PN::OGLPainter& p) {
            p.SetViewport(0, 0, 200, 40, 0, 0, 200, 40);
            p.FontForSize(16)->DrawString("WWW", -1000, 10, 0, 0, 0);
        },
        kWhite);
    EXPECT_EQ(InkColumns(host, first), 0);
}

} // namespace
