// The bitmap painter, read back from its bitmap: view coordinates with y
// upwards, strips, gradients, text placement, pixel blocks and icons.

#include "WinInterface/support/BitmapCanvas.h"

#include "Support/LogCapture.h"
#include "Utils/PlatformUtils.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using PNTest::BitmapCanvas;

// Width and height differ, so swapped axes would change the picture. Most shapes below stay within
// the first 100 columns.
constexpr int kWinWidth = 120;
constexpr int kWinHeight = 100;

// Maps one view unit to one pixel, with no offset and nothing clipped, so the coordinates in the
// cases can be read directly as pixel numbers.
void WholeView(PN::WinPainter& p) { p.SetViewport(0, 0, kWinWidth, kWinHeight, 0, 0, kWinWidth, kWinHeight); }

// The bounds of the pixels for which `match` holds; empty when none.
struct WinBox {
    // The start values lie outside any canvas used here, so the first matching pixel replaces all
    // four through min and max. A right edge still at -1 therefore means that nothing matched.
    int left = 1 << 20, right = -1, bottom = 1 << 20, top = -1;
    bool Empty() const { return right < 0; }
};

// The bounds are inclusive pixel indices: a fill from 0 to 10 comes back as left 0 and right 9.
// Rows count from the bottom, as in the canvas.
WinBox Find(const BitmapCanvas& c, const std::function<bool(const uint8_t*)>& match)
{
    WinBox box;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            if (match(c.Pixel(x, y))) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.bottom = std::min(box.bottom, y);
                box.top = std::max(box.top, y);
            }
    return box;
}

// The limits leave room for smoothed edges. White fails because its green and blue are far above
// 120.
bool Reddish(const uint8_t* p) { return p[0] > 150 && p[1] < 120 && p[2] < 120; }
bool Bluish(const uint8_t* p) { return p[2] > 150 && p[0] < 120 && p[1] < 120; }
// The floor for green is 100, not 150, so that the half-bright 0,127,0 of the plain line colour
// case still counts.
bool Greenish(const uint8_t* p) { return p[1] > 100 && p[0] < 100 && p[2] < 100; }
bool Dark(const uint8_t* p) { return p[0] < 100 && p[1] < 100 && p[2] < 100; }
// Up to five levels below full white still count as background.
bool NotWhite(const uint8_t* p) { return p[0] < 250 || p[1] < 250 || p[2] < 250; }

// One row of the table: the test loop runs draw on a painter already set to the whole view, then
// runs check on the finished pixels. The name becomes the trace message of a failure.
struct Case {
    const char* name;
    std::function<void(PN::WinPainter&)> draw;
    std::function<void(const BitmapCanvas&)> check;
};

const Case kCases[] = {
    {"FillRect (0,0)-(10,10) covers the ten bottom rows of the first ten columns",
     [](PN::WinPainter& p) { p.FillRect(1, 0, 0, 0, 0, 10, 10); },
     [](const BitmapCanvas& c) {
         // The far corner is exclusive: ten units from 0 fill pixels 0 to 9, and pixel 10 stays
         // white.
         const WinBox b = Find(c, Reddish);
         EXPECT_EQ(b.left, 0);
         EXPECT_EQ(b.right, 9);
         EXPECT_EQ(b.bottom, 0);
         EXPECT_EQ(b.top, 9);
         EXPECT_EQ(c.RGB(5, 5), "255,0,0");
     }},
    {"FillRect with swapped corners fills the same pixels",
     [](PN::WinPainter& p) { p.FillRect(1, 0, 0, 30, 40, 20, 30); },
     [](const BitmapCanvas& c) {
         // The corners are given as (30, 40) and (20, 30), yet the result must be the box from the
         // smaller to the larger value, again without its far edge.
         const WinBox b = Find(c, Reddish);
         EXPECT_EQ(b.left, 20);
         EXPECT_EQ(b.right, 29);
         EXPECT_EQ(b.bottom, 30);
         EXPECT_EQ(b.top, 39);
     }},
    {"a viewport moves the origin and clips",
     [](PN::WinPainter& p) {
         // The origin moves to (40, 30) and the last four numbers clip, counted from that origin.
         // The 50 × 50 fill is thus cut to 20 × 20: columns 40 to 59, rows 30 to 49.
         p.SetViewport(40, 30, 50, 50, 0, 0, 20, 20);
         p.FillRect(0, 0, 1, 0, 0, 50, 50);
     },
     [](const BitmapCanvas& c) {
         const WinBox b = Find(c, Bluish);
         EXPECT_EQ(b.left, 40);
         EXPECT_EQ(b.right, 59);
         EXPECT_EQ(b.bottom, 30);
         EXPECT_EQ(b.top, 49);
     }},
    {"colour runs of a strip share their joining point",
     [](PN::WinPainter& p) {
         p.SetLineColor(1, 0, 0);
         p.AddLinePoint(10, 20);
         p.AddLinePoint(60, 20);
         // Two points are pending when the colour changes, which makes a complete red run. Blue
         // then receives only (60, 80) of its own, so it can draw a line only if (60, 20) is
         // carried over as its start.
         p.SetLineColor(0, 0, 1);
         p.AddLinePoint(60, 80);
         p.StrokeLineStrip();
     },
     [](const BitmapCanvas& c) {
         const WinBox red = Find(c, Reddish), blue = Find(c, Bluish);
         ASSERT_FALSE(red.Empty());
         ASSERT_FALSE(blue.Empty());
         // Stroked lines may spread or shift by a pixel, hence the tolerance, where fills are
         // compared exactly.
         EXPECT_NEAR(red.left, 10, 1);
         EXPECT_NEAR(red.right, 60, 1);
         EXPECT_NEAR(red.bottom, 20, 1);
         EXPECT_NEAR(blue.bottom, 20, 1) << "the blue run starts where the red one ends";
         EXPECT_NEAR(blue.top, 80, 1);
         EXPECT_NEAR(blue.left, 60, 1);
     }},
    {"a colour change after one point keeps it as the strip's start",
     [](PN::WinPainter& p) {
         // A single pending point makes no segment, so no red may appear. The point must survive
         // the colour change all the same, or the blue line would have no start at x = 10.
         p.SetLineColor(1, 0, 0);
         p.AddLinePoint(10, 50);
         p.SetLineColor(0, 0, 1);
         p.AddLinePoint(90, 50);
         p.StrokeLineStrip();
     },
     [](const BitmapCanvas& c) {
         EXPECT_TRUE(Find(c, Reddish).Empty());
         const WinBox blue = Find(c, Bluish);
         EXPECT_NEAR(blue.left, 10, 1);
         EXPECT_NEAR(blue.right, 90, 1);
     }},
    {"a strip of one point draws nothing and is emptied",
     [](PN::WinPainter& p) {
         p.SetLineColor(1, 0, 0);
         p.AddLinePoint(10, 50);
         p.StrokeLineStrip();
         // If the first stroke had left its point behind, this second one would complete a line
         // from x = 10 to x = 90 and the canvas would not stay white.
         p.AddLinePoint(90, 50);
         p.StrokeLineStrip();
     },
     [](const BitmapCanvas& c) { EXPECT_TRUE(Find(c, NotWhite).Empty()); }},
    {"a vertical line in gradient mode is a one-pixel bar, colour 1 in the middle and colour 2 at the ends",
     [](PN::WinPainter& p) {
         // The gradient runs along y from 0 to 100 and is mirrored about its middle: red at 50,
         // blue at both 0 and 100.
         p.SetGradientColor(1, 0, 0, 0, 0, 1, 0, 0, 0, 100);
         p.AddLine(30, 0, 30, 100);
     },
     [](const BitmapCanvas& c) {
         const WinBox b = Find(c, NotWhite);
         EXPECT_EQ(b.left, 30);
         EXPECT_EQ(b.right, 30);
         EXPECT_GT(c.Pixel(30, 50)[0], 240);
         EXPECT_LT(c.Pixel(30, 50)[2], 15);
         EXPECT_GT(c.Pixel(30, 0)[2], 240);
         EXPECT_LT(c.Pixel(30, 0)[0], 15);
         // Row 99 is the last one the bar covers, since its end at 100 is exclusive.
         EXPECT_GT(c.Pixel(30, 99)[2], 240);
     }},
    {"equal gradient colours also set the plain line colour",
     [](PN::WinPainter& p) {
         // With both colours the same there is nothing to blend, and the line is expected to come
         // out as an ordinary one in that colour.
         p.SetGradientColor(0, 0.5f, 0, 0, 0.5f, 0, 0, 0, 0, 100);
         p.AddLine(10, 40, 90, 40);
     },
     [](const BitmapCanvas& c) {
         const WinBox b = Find(c, Greenish);
         ASSERT_FALSE(b.Empty());
         EXPECT_NEAR(b.bottom, 40, 1);
         // The line may land a row off, but it must be exactly one row thick. The colour is then
         // read from the row where it was found.
         EXPECT_EQ(b.top, b.bottom);
         // 0.5 × 255 is 127.5, and the expected value is that number cut down to 127, not rounded
         // up to 128.
         EXPECT_EQ(c.RGB(50, b.bottom), "0,127,0");
     }},
    {"SetColor ends gradient mode",
     [](PN::WinPainter& p) {
         p.SetGradientColor(1, 0, 0, 0, 0, 1, 0, 0, 0, 100);
         // The gradient set just before would make the middle of this line red, as in the bar case
         // above. Black at (30, 50) shows that the plain colour has replaced it.
         p.SetColor(0, 0, 0);
         p.AddLine(30, 10, 30, 90);
     },
     [](const BitmapCanvas& c) {
         EXPECT_EQ(c.RGB(30, 50), "0,0,0");
         EXPECT_TRUE(Find(c, Reddish).Empty());
     }},
    {"vertical gradient: colour 1 at the bottom, colour 2 at the top",
     [](PN::WinPainter& p) { p.FillVerticalGradient(0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 100, 100); },
     [](const BitmapCanvas& c) {
         // The end rows lie half a step inside the gradient, so they come close to 0 and 255
         // without having to reach them. Row 50 is just past the middle, hence 128 with a margin.
         EXPECT_LT(c.Pixel(50, 0)[0], 5);
         EXPECT_GT(c.Pixel(50, 99)[0], 250);
         EXPECT_NEAR(c.Pixel(50, 50)[0], 128, 4);
     }},
    {"horizontal gradient: colour 1 at the left, colour 2 at the right",
     [](PN::WinPainter& p) { p.FillHorizontalGradient(1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 100, 100); },
     [](const BitmapCanvas& c) {
         EXPECT_GT(c.Pixel(0, 50)[0], 250);
         EXPECT_GT(c.Pixel(99, 50)[2], 250);
     }},
    {"a translucent rectangle blends",
     [](PN::WinPainter& p) { p.FillRectAlpha(0, 0, 0, 0.5f, 10, 10, 40, 40); },
     [](const BitmapCanvas& c) { EXPECT_NEAR(c.Pixel(20, 20)[0], 128, 2); }},
    {"a polygon fills and outlines",
     [](PN::WinPainter& p) {
         const float pts[] = {10, 10, 90, 10, 50, 90};
         // The count is in points, not floats: six numbers make three corners. The first colour is
         // the outline and the second the fill, which is why the inside is checked for blue.
         p.DrawPolygon(pts, 3, 0, 0, 0, 1, 0, 0, 1, 1);
     },
     [](const BitmapCanvas& c) {
         EXPECT_TRUE(Bluish(c.Pixel(50, 40)));
         const WinBox b = Find(c, NotWhite);
         EXPECT_NEAR(b.left, 10, 1);
         EXPECT_NEAR(b.top, 90, 1);
     }},
    {"text at y = 0 sits on the bottom edge, and moves with y",
     [](PN::WinPainter& p) {
         p.DrawText("Hg", 10, 0, 20, true, 0, 0, 0);
         p.DrawText("Hg", 60, 40, 20, true, 0, 0, 0);
     },
     [](const BitmapCanvas& c) {
         const WinBox low = Find(c, [&](const uint8_t* px) { return Dark(px); });
         ASSERT_FALSE(low.Empty());
         // Only bottom and top are kept up to date for these two boxes. Empty() looks at right, so
         // it would report both as empty and must not be used on them.
         WinBox first, second;
         for (int y = 0; y < c.height; ++y)
             for (int x = 0; x < c.width; ++x)
                 if (Dark(c.Pixel(x, y))) {
                     // Column 60 separates the two texts, as the second one starts there. The
                     // first must therefore stay short enough to end before it.
                     WinBox& b = x < 60 ? first : second;
                     b.bottom = std::min(b.bottom, y);
                     b.top = std::max(b.top, y);
                 }
         EXPECT_GE(first.bottom, 0);
         EXPECT_LE(first.bottom, 2) << "the descender reaches the bottom edge";
         EXPECT_LE(first.top, 20);
         // Both texts are the same string in the same size, so the distance between them must be
         // exactly the difference in y, with no tolerance.
         EXPECT_EQ(second.bottom, first.bottom + 40);
     }},
    {"pixels: the first row at y, or at the top with flip",
     [](PN::WinPainter& p) {
         // Four RGBA pixels, two to a row: the first row is red, the second blue.
         const uint8_t block[] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
         p.DrawPixels(10, 10, 2, 2, block, false);
         // With flip the first row goes to the top of the block, so red lands in row 11 and blue
         // in row 10, the reverse of the call before.
         p.DrawPixels(20, 10, 2, 2, block, true);
     },
     [](const BitmapCanvas& c) {
         EXPECT_EQ(c.RGB(10, 10), "255,0,0");
         EXPECT_EQ(c.RGB(10, 11), "0,0,255");
         EXPECT_EQ(c.RGB(20, 11), "255,0,0");
         EXPECT_EQ(c.RGB(20, 10), "0,0,255");
     }},
    {"an icon shows its first row at the top, its lower-left corner at (x, y)",
     [](PN::WinPainter& p) { p.DrawImage("painter-test-icon", 30, 20); },
     [](const BitmapCanvas& c) {
         // The icon is 20 × 10, so from (30, 20) it ends at column 30 + 20 - 1 = 49 and row 20 +
         // 10 - 1 = 29.
         const WinBox all = Find(c, NotWhite);
         EXPECT_EQ(all.left, 30);
         EXPECT_EQ(all.right, 49);
         EXPECT_EQ(all.bottom, 20);
         EXPECT_EQ(all.top, 29);
         EXPECT_TRUE(Reddish(c.Pixel(35, 29))) << "first row on top";
         EXPECT_TRUE(Bluish(c.Pixel(35, 20)));
     }},
};

class WinPainterTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The icon must be on disk by then, because the
    // painter loads it by name, without the extension.
    static void SetUpTestSuite()
    {
        // 20 × 10, blue with a red first row.
        wxImage image(20, 10);
        // The blue fill has to come first, as the red row is painted over it. In wxImage row 0 is
        // the top one.
        image.SetRGB(wxRect(0, 0, 20, 10), 0, 0, 255);
        image.SetRGB(wxRect(0, 0, 20, 1), 255, 0, 0);
        PNTest::WriteIcon("painter-test-icon.png", image);
    }
};

TEST_F(WinPainterTest, EdgeCasesReadBackFromTheBitmap)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A canvas of its own for each case, so no pixels carry over from the one before.
        BitmapCanvas canvas(kWinWidth, kWinHeight);
        canvas.Draw([&](PN::WinPainter& p) {
            // Set before the case draws, so a case that needs another viewport can replace it on
            // the same painter.
            WholeView(p);
            c.draw(p);
        });
        // Must follow Draw, which fills the pixels only after its painter is gone. A failed ASSERT
        // inside a check leaves only that check, and the loop goes on with the next case.
        c.check(canvas);
        if (::testing::Test::HasFailure())
            canvas.SavePNG(std::string(PN_BINARY_DIR) + "/WinPainter-failed.png");
    }
}

TEST_F(WinPainterTest, NamesItselfGdiPlus)
{
    BitmapCanvas canvas(10, 10);
    canvas.Draw([](PN::WinPainter& p) {
        EXPECT_EQ(p.Name(), "GDI+");
        EXPECT_EQ(p.DriverInfo(), "GDI+");
    });
}

TEST_F(WinPainterTest, MissingIconMeasuresZeroAndIsLoggedOncePerPainter)
{
    // Has to exist before the first painter runs, or the first failure would not be counted.
    PNTest::LogCapture log;
    // Counts only error lines that name the full path of the missing icon, so other log output
    // does not disturb the test.
    const auto failures = [&] {
        int n = 0;
        for (const auto& [level, line] : log.Lines())
            n += level == PN::LogLevel::Error && line.find("Failed loading image " + PN::ProgramDirectory() +
                                                 "/img/Icons/no-such-icon.png") != std::string::npos;
        return n;
    };
    BitmapCanvas canvas(10, 10);
    canvas.Draw([&](PN::WinPainter& p) {
        // Starting from -1 shows that the call really writes zeros and does not merely leave the
        // variables alone.
        int w = -1, h = -1;
        p.GetImageSize("no-such-icon", &w, &h);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        // Drawing and measuring again in the same painter must not add a second line: the failed
        // load is remembered.
        p.DrawImage("no-such-icon", 0, 0);
        p.GetImageSize("no-such-icon", &w, &h);
    });
    EXPECT_EQ(failures(), 1);
    // Each Draw makes a new painter, and the memory of the failed load belongs to the painter, so
    // one more line is expected.
    canvas.Draw([&](PN::WinPainter& p) {
        int w = 0, h = 0;
        p.GetImageSize("no-such-icon", &w, &h);
    });
    EXPECT_EQ(failures(), 2) << "a new painter reads again";
}

TEST_F(WinPainterTest, NegativePixelCountIsALengthError)
{
    BitmapCanvas canvas(10, 10);
    canvas.Draw([](PN::WinPainter& p) {
        const uint8_t pixel[4] = {};
        // The exception is caught inside the callback, so the painter is still destroyed in the
        // normal way.
        EXPECT_THROW(p.DrawPixels(0, 0, -1, 1, pixel, false), std::length_error);
    });
}

} // namespace
