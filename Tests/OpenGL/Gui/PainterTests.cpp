// The OpenGL painter under Xvfb with Mesa, checked by reading the drawn
// pixels back.

#include "OpenGL/BackgroundPainter.h"
#include "OpenGL/DarkAppearance.h"
#include "OpenGL/Gui/support/TestHost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using PN::Testing::TestHost;

using PN::Testing::kWhite;
const float kBlack[3] = {0, 0, 0};

using PN::Testing::RGB;

// The whole canvas as one view.
void WholeCanvas(PN::OGLPainter& painter, const TestHost& host)
{
    // Canvas size and view size are the same here, so one view unit is one pixel and the
    // coordinates given to the painter can be used unchanged in Pixel().
    painter.SetViewport(0, 0, host.Width(), host.Height(), 0, 0, host.Width(), host.Height());
}

class Painter : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no drawing carries over from one test to
    // the next. The 256 pixels leave room for a gradient of 255 steps at one grey level a pixel.
    TestHost host{256, 256};
};

TEST_F(Painter, ViewportPutsTheOriginOnTheViewsCorner)
{
    host.Draw(
        [](PN::OGLPainter& p) {
            // The view's unit (0, 0) lands on canvas pixel (10, 20), so the unit square filled
            // next must colour just that pixel.
            p.SetViewport(10, 20, 100, 50, 0, 0, 100, 50);
            p.FillRect(1, 0, 0, 0, 0, 1, 1);
            p.FillRect(0, 0, 1, 200, 200, 220, 220); // outside the view: clipped away
        },
        kWhite);
    EXPECT_EQ(RGB(host.Pixel(10, 20)), "255,0,0");
    // The neighbours to the left, below and diagonally above pin the square to a single pixel; an
    // offset or rounding error of one pixel would colour one of them or miss the corner.
    EXPECT_EQ(RGB(host.Pixel(9, 20)), "255,255,255");
    EXPECT_EQ(RGB(host.Pixel(10, 19)), "255,255,255");
    EXPECT_EQ(RGB(host.Pixel(11, 21)), "255,255,255");
    EXPECT_EQ(RGB(host.Pixel(215, 215)), "255,255,255");
}

TEST_F(Painter, SwappedCornersFillTheSamePixels)
{
    host.Draw([&](PN::OGLPainter& p) { WholeCanvas(p, host); p.FillRect(0, 0, 0, 10, 10, 30, 20); }, kWhite);
    // This is a copy, so the first picture survives the second drawing and the two can be compared
    // byte for byte.
    const std::vector<uint8_t> straight = host.Pixels();
    host.Draw([&](PN::OGLPainter& p) { WholeCanvas(p, host); p.FillRect(0, 0, 0, 30, 20, 10, 10); }, kWhite);
    EXPECT_EQ(host.Pixels(), straight);
    EXPECT_EQ(RGB(host.Pixel(10, 10)), "0,0,0");
    // Rectangles are half open: 10 to 30 by 10 to 20 covers columns 10 to 29 and rows 10 to 19. So
    // (29, 19) is the last filled pixel and (30, 20) already lies outside.
    EXPECT_EQ(RGB(host.Pixel(29, 19)), "0,0,0");
    EXPECT_EQ(RGB(host.Pixel(30, 20)), "255,255,255");
}

TEST_F(Painter, HalfAlphaBlackOverWhite)
{
    host.Draw(
        [&](PN::OGLPainter& p) {
            WholeCanvas(p, host);
            p.FillRectAlpha(0, 0, 0, 0.5f, 0, 0, 50, 50);
            p.FillRectAlpha(0, 0, 0, 1.0f, 60, 0, 100, 50);
        },
        kWhite);
    const int v = host.Pixel(20, 20)[0];
    // Half of 255 is 127.5, which may be rounded either way.
    EXPECT_TRUE(v == 127 || v == 128) << v;
    EXPECT_EQ(host.Pixel(80, 20)[0], 0) << "alpha 1 does not blend";
}

TEST_F(Painter, SetColorDrawsPendingLinesInTheOldColour)
{
    host.Draw(
        [&](PN::OGLPainter& p) {
            WholeCanvas(p, host);
            p.SetColor(1, 0, 0);
            p.AddLine(10, 5, 100, 5);
            p.AddLine(10, 10, 100, 10);
            p.AddLine(10, 15, 100, 15);
            // Nothing has drawn the three red lines yet. The colour change itself has to draw
            // them, or they would come out blue together with the line added below.
            p.SetColor(0, 0, 1);
            p.AddLine(10, 30, 100, 30);
            p.DrawLines();
        },
        kWhite);
    for (int y : {5, 10, 15})
        EXPECT_EQ(RGB(host.Pixel(50, y)), "255,0,0") << "line at " << y;
    EXPECT_EQ(RGB(host.Pixel(50, 30)), "0,0,255");
}

TEST_F(Painter, GradientsRunLinearlyBetweenTheirColours)
{
    host.Draw(
        [&](PN::OGLPainter& p) {
            WholeCanvas(p, host);
            // Each gradient takes two RGBA colours and then its rectangle. Black to white over 255
            // rows gives one level a row, so row y should read about y.
            p.FillVerticalGradient(0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 100, 255);
            // The rectangle runs to column 355, past the canvas edge, to keep the slope at one
            // level a column. Column 150, for example, should have red 205 and blue 50.
            p.FillHorizontalGradient(1, 0, 0, 1, 0, 0, 1, 1, 100, 0, 255 + 100, 100);
        },
        kWhite);
    for (int y = 0; y < 255; ++y)
        ASSERT_NEAR(host.Pixel(50, y)[0], y, 1) << "vertical, row " << y;
    for (int x = 100; x < 255; ++x) {
        ASSERT_NEAR(host.Pixel(x, 50)[0], 255 - (x - 100), 1) << "horizontal, column " << x;
        ASSERT_NEAR(host.Pixel(x, 50)[2], x - 100, 1) << "horizontal, column " << x;
    }
}

TEST_F(Painter, TransparentPolygonDrawsNothingAndAFilledOneFills)
{
    const float triangle[] = {10, 10, 100, 10, 10, 100};
    // Both RGBA colours have alpha 0 here. The second call raises only the last colour to opaque
    // green, which is the one that fills the inside.
    host.Draw([&](PN::OGLPainter& p) { WholeCanvas(p, host); p.DrawPolygon(triangle, 3, 0, 0, 0, 0, 0, 0, 0, 0); },
              kWhite);
    for (uint8_t v : host.Pixels())
        ASSERT_EQ(v, 255);
    host.Draw([&](PN::OGLPainter& p) { WholeCanvas(p, host); p.DrawPolygon(triangle, 3, 0, 0, 0, 0, 0, 1, 0, 1); },
              kWhite);
    // The slanted side is the line x + y = 110: (30, 30) adds up to 60 and lies inside, (90, 90)
    // adds up to 180 and lies outside.
    EXPECT_EQ(RGB(host.Pixel(30, 30)), "0,255,0");
    EXPECT_EQ(RGB(host.Pixel(90, 90)), "255,255,255");
}

TEST_F(Painter, DrawPixelsWithFlipPutsTheFirstRowOnTop)
{
    // Two rows of two pixels: red first, green second.
    const uint8_t block[] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    host.Draw(
        [&](PN::OGLPainter& p) {
            WholeCanvas(p, host);
            p.DrawPixels(10, 10, 2, 2, block, false);
            p.DrawPixels(20, 10, 2, 2, block, true);
        },
        kWhite);
    EXPECT_EQ(RGB(host.Pixel(10, 10)), "255,0,0") << "unflipped: first row at the bottom";
    EXPECT_EQ(RGB(host.Pixel(10, 11)), "0,255,0");
    EXPECT_EQ(RGB(host.Pixel(20, 11)), "255,0,0") << "flipped: first row on top";
    EXPECT_EQ(RGB(host.Pixel(20, 10)), "0,255,0");
}

TEST_F(Painter, DotOfSizeSHasRadiusHalfS)
{
    host.Draw([&](PN::OGLPainter& p) { WholeCanvas(p, host); p.FillDisc(100, 100, 0, 0, 0, 40); }, kWhite);
    int inkRows = 0;
    // Counting dark rows along the column through the centre measures the diameter, with two rows
    // of slack for the soft edge.
    for (int y = 0; y < 256; ++y)
        if (host.Pixel(100, y)[0] < 128)
            ++inkRows;
    EXPECT_NEAR(inkRows, 40, 2) << "diameter s";
    EXPECT_LT(host.Pixel(100, 100)[0], 50);
    // The radius is 20, so 16 pixels from the centre must be dark and 24 must be light; the 4
    // pixels on either side keep the soft edge out of the check.
    EXPECT_LT(host.Pixel(100 + 16, 100)[0], 128);
    EXPECT_GT(host.Pixel(100 + 24, 100)[0], 200);
}

TEST_F(Painter, StandardBackgroundLightAndDark)
{
    struct Case {
        bool dark;
        int bottom, top;
    };
    // Expected red levels at the lowest and highest row: the background gets lighter towards the
    // top in both modes.
    const Case cases[] = {{false, 178, 255}, {true, 0, 76}};
    for (const Case& c : cases) {
        PN::DarkAppearance().Set(c.dark);
        host.Draw(
            [&](PN::OGLPainter& p) {
                WholeCanvas(p, host);
                PN::BackgroundPainter(&p).FillBackground(0, 0, 256, 256);
            },
            kWhite);
        EXPECT_NEAR(host.Pixel(10, 0)[0], c.bottom, 2) << (c.dark ? "dark" : "light");
        EXPECT_NEAR(host.Pixel(10, 255)[0], c.top, 2) << (c.dark ? "dark" : "light");
        EXPECT_EQ(host.Pixel(10, 0)[0], host.Pixel(10, 0)[2]) << "grey";
        if (const char* folder = std::getenv("PN_SCREENSHOT_DIR"))
            host.SavePNG(std::string(folder) + (c.dark ? "/background-dark.png" : "/background-light.png"));
    }
    // The setting outlives the fixture and the last case leaves it dark, so later tests in the
    // same process would draw dark without this.
    PN::DarkAppearance().Set(false);
}

TEST_F(Painter, GradientColourAppliesToLines)
{
    host.Draw(
        [&](PN::OGLPainter& p) {
            WholeCanvas(p, host);
            // Colour 1 (red) half-way between 0 and 200, colour 2 (blue) at 0 and 200.
            p.SetGradientColor(1, 0, 0, 0, 0, 1, 0, 0, 0, 200);
            // One line on each row from 0 to 200 makes the gradient readable at every height
            // between its two ends.
            for (int y = 0; y <= 200; y += 1)
                p.AddLine(10, y, 30, y);
            p.DrawLines();
        },
        kWhite);
    // Row 100 is the middle, where red is at its peak and blue almost gone; row 1 is next to the
    // end, where blue dominates.
    EXPECT_GT(host.Pixel(20, 100)[0], 230);
    EXPECT_LT(host.Pixel(20, 100)[2], 25);
    EXPECT_GT(host.Pixel(20, 1)[2], 200);
}

} // namespace
