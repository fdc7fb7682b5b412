// The bitmap painter against the OpenGL painter (Mesa's llvmpipe): one scene
// drawn by both lands on the same pixels within one; and the OpenGL side's
// bitmap font and text textures.

#include "OpenGL/Gui/support/TestHost.h"
#include "OpenGL/TextTexture.h"
#include "OpenGL/WinOGLFont.h"
#include "WinInterface/support/BitmapCanvas.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using PN::Testing::TestHost;
using PNTest::BitmapCanvas;

// One test replays Scene through both painters and compares the bounding box of each colour, which
// needs no exact match of single pixels. The other two look at the OpenGL side alone: where a
// string with a negative start lands, and how the rows of a text texture are ordered. Bounds scans
// exactly this width and height, so a host or canvas handed to it must be at least this large.
constexpr int kWidth = 200;
constexpr int kHeight = 150;
const float kWhite[3] = {1, 1, 1};

struct Box {
    // The start values describe an empty box: the first matching pixel replaces all four, and a
    // right edge still at -1 means the colour was not found.
    int left = 1 << 20, right = -1, bottom = 1 << 20, top = -1;
};

// Bounds of the pixels of one colour, from a pixel reader with (0, 0) at the bottom left.
Box Bounds(const std::function<const uint8_t*(int, int)>& pixel, int r, int g, int b)
{
    Box box;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = pixel(x, y);
            // The tolerance absorbs rounding, as when a green of 0.8 becomes 204, yet keeps the
            // scene's colours apart: yellow and the white background differ by 255 in blue.
            if (std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.bottom = std::min(box.bottom, y);
                box.top = std::max(box.top, y);
            }
        }
    return box;
}

// The same calls for both painters: rectangles, a vertical and a horizontal
// line, in a view placed away from the canvas's corner.
void Scene(PN::Painter& p)
{
    // The view is 180 by 120 units on as many pixels, so there is no scaling, just a shift: x = 10
    // in the view lies at x = 20 on the canvas.
    p.SetViewport(10, 20, 180, 120, 0, 0, 180, 120);
    p.FillRect(1, 0, 0, 10, 10, 60, 40);
    p.FillRect(0, 0, 1, 70, 50, 72, 100);
    p.FillRect(1, 1, 0, 150, 100, 120, 80); // corners given the other way round
    p.SetColor(0, 0.8f, 0);
    p.AddLine(100, 10, 100, 90);
    // Both lines share one colour and are therefore measured as one box, roughly 100 to 170 across
    // and 10 to 90 up in view units.
    p.AddLine(110, 60, 170, 60);
    p.DrawLines();
}

TEST(PainterAgreement, RectangleEdgesAndLinesWithinOnePixel)
{
    TestHost host(kWidth, kHeight);
    host.Draw([](PN::OGLPainter& p) { Scene(p); }, kWhite);
    BitmapCanvas canvas(kWidth, kHeight);
    canvas.Draw([](PN::WinPainter& p) { Scene(p); });

    struct Colour {
        const char* name;
        int r, g, b;
    };
    const Colour colours[] = {{"red rectangle", 255, 0, 0},
                              {"blue bar", 0, 0, 255},
                              {"yellow rectangle", 255, 255, 0},
                              {"green lines", 0, 204, 0}};
    for (const Colour& c : colours) {
        const Box gl = Bounds([&](int x, int y) { return host.Pixel(x, y); }, c.r, c.g, c.b);
        const Box bitmap = Bounds([&](int x, int y) { return canvas.Pixel(x, y); }, c.r, c.g, c.b);
        // If the bitmap painter alone misses a colour, its box keeps the empty values and the
        // comparisons below fail by a wide margin.
        ASSERT_GE(gl.right, 0) << c.name;
        EXPECT_NEAR(bitmap.left, gl.left, 1) << c.name;
        EXPECT_NEAR(bitmap.right, gl.right, 1) << c.name;
        EXPECT_NEAR(bitmap.bottom, gl.bottom, 1) << c.name;
        EXPECT_NEAR(bitmap.top, gl.top, 1) << c.name;
    }
    // The edge comparisons do not stop the test, so the pictures are written once, after the loop.
    if (HasFailure()) {
        host.SavePNG(std::string(PN_BINARY_DIR) + "/scene-opengl.png");
        canvas.SavePNG(std::string(PN_BINARY_DIR) + "/scene-bitmap.png");
    }
}

// The ink of one pass, as a string of dark and light pixels.
std::string InkOf(const TestHost& host)
{
    // Rows are joined without separators, so two strings are comparable only for hosts of the same
    // size. Testing red alone is enough for black text on white.
    std::string ink;
    for (int y = 0; y < host.Height(); ++y)
        for (int x = 0; x < host.Width(); ++x)
            ink += host.Pixel(x, y)[0] < 128 ? '#' : '.';
    return ink;
}

TEST(GLFont, StringAtMinusFiveSkipsASevenPixelGlyphAndStartsAtTwo)
{
    TestHost host(120, 40);
    std::string first;
    int size = 0;
    host.Draw(
        [&](PN::OGLPainter& p) {
            // Both loops also stop once first is set, so size and first belong to the same glyph.
            for (int s = 10; s <= 30 && first.empty(); ++s) {
                auto* font = dynamic_cast<PN::WinOGLFont*>(p.FontForSize(s));
                ASSERT_NE(font, nullptr);
                for (int c = 'A'; c <= 'z' && first.empty(); ++c)
                    if (font->GlyphWidth(static_cast<unsigned char>(c)) == 7) {
                        first = std::string(1, static_cast<char>(c));
                        size = s;
                    }
            }
        },
        kWhite);
    // An ASSERT inside the lambda leaves just the lambda; this one ends the test when the search
    // found nothing.
    ASSERT_FALSE(first.empty()) << "no glyph 7 pixels wide";
    const auto draw = [&](const std::string& text, int x) {
        host.Draw(
            [&](PN::OGLPainter& p) {
                p.SetViewport(0, 0, 120, 40, 0, 0, 120, 40);
                p.FontForSize(size)->DrawString(text, x, 15, 0, 0, 0);
                EXPECT_EQ(p.FontForSize(size)->StringWidth(""), 0);
            },
            kWhite);
        return InkOf(host);
    };
    // The 7-pixel glyph starting at -5 covers columns -5 to 1, and the next one starts at -5 + 7 =
    // 2. Columns 0 and 1 are on the canvas, so equality with "WM" at 2 means the first glyph is
    // left out whole, not clipped.
    const std::string skipped = draw(first + "WM", -5);
    // Without this check two blank pictures would compare equal.
    EXPECT_NE(skipped.find('#'), std::string::npos);
    EXPECT_EQ(skipped, draw("WM", 2)) << "\"" << first << "WM\" at -5 against \"WM\" at 2, size " << size;
}

TEST(TextTextures, FirstRowIsTheTextsBottomRowInkZeroBackground255)
{
    TestHost host(64, 64);
    std::vector<uint8_t> texels;
    int width = 0, height = 0;
    host.Draw(
        [&](PN::OGLPainter&) {
            double descent = 0;
            const unsigned texture = PN::MakeTextTexture("T", 40, false, width, height, descent);
            ASSERT_NE(texture, 0u);
            // MakeTextTexture has filled in width and height by now; the buffer needs its full
            // size before glGetTexImage writes to it.
            texels.resize(static_cast<size_t>(width) * height);
            glBindTexture(GL_TEXTURE_2D, texture);
            // The default alignment of 4 pads rows: a width of 30 would be written as 32 bytes a
            // row and overrun the tightly sized buffer. The default is put back afterwards.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, texels.data());
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDeleteTextures(1, &texture);
        },
        kWhite);
    ASSERT_GT(width, 0);
    // Each start value is the worst case, so a texture without ink fails the checks below.
    int lowestInk = height, barRow = -1, barWidth = 0, darkest = 255, lightest = 0;
    for (int row = 0; row < height; ++row) {
        int ink = 0;
        for (int x = 0; x < width; ++x) {
            const uint8_t v = texels[static_cast<size_t>(row) * width + x];
            darkest = std::min<int>(darkest, v);
            lightest = std::max<int>(lightest, v);
            if (v < 128) {
                ++ink;
                lowestInk = std::min(lowestInk, row);
            }
        }
        // The strict comparison keeps the first of equally wide rows, which is the bar's lowest
        // one since rows run upwards.
        if (ink > barWidth) {
            barWidth = ink;
            barRow = row;
        }
    }
    EXPECT_EQ(darkest, 0) << "ink";
    EXPECT_EQ(lightest, 255) << "background";
    EXPECT_GT(barRow, height / 2) << "the T's bar lies in the last rows";
    EXPECT_LT(lowestInk, height / 2) << "its stem's foot in the first ones";
}

} // namespace
