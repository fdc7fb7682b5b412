/*
 * Implements the painter interface by appending the calls that tests look at to public lists, in
 * drawing order, while the other calls do nothing or return fixed values. Line strips arrive in
 * steps: points gather in a private buffer until the stroke call files them as one strip. The
 * lists keep growing until Clear, so it has to be called between draws that are to be looked at
 * apart. Nothing is clipped, so shapes outside the view are recorded as well.
 */
#pragma once
// A painter without a display for the canvas view tests: it keeps the texts,
// rectangles, polygons, line strips and images a view draws, in view-local coordinates.

#include "OpenGL/Painter.h"

#include <string>
#include <vector>

namespace PNTest {

class TextPainter : public PN::Painter {
public:
    struct Text {
        std::string text;
        int x, y, size;
    };
    // Holds two corners, not a corner and a size.
    struct Rect {
        float r, g, b;
        int x0, y0, x1, y1;
    };
    struct Image {
        std::string name;
        float x, y;
    };

    std::vector<Text> texts;
    std::vector<Rect> rects;
    std::vector<Image> images;
    // Each polygon is a flat list of x, y pairs, so a triangle has six numbers.
    std::vector<std::vector<float>> polygons;
    // Each stroked strip's points.
    std::vector<std::vector<float>> strips;
    // Every glyph this wide: label widths matter for hit tests.
    int glyphWidth = 7;

    void Clear()
    {
        texts.clear();
        rects.clear();
        images.clear();
        polygons.clear();
        strips.clear();
        // Points that were added but never stroked must not run into the next draw's first strip.
        strip_.clear();
    }
    bool HasText(const std::string& text) const
    {
        for (const Text& t : texts)
            if (t.text == text)
                return true;
        return false;
    }

    std::string Name() override { return "text"; }
    std::string DriverInfo() override { return ""; }
    void FillDisc(float, float, float, float, float, float) override {}
    void AfterStroke(int) override {}
    void SetLineColor(float, float, float) override {}
    void AddLinePoint(float x, float y) override
    {
        strip_.push_back(x);
        strip_.push_back(y);
    }
    void StrokeLineStrip() override
    {
        strips.push_back(strip_);
        strip_.clear();
    }
    void BeginRun() override {}
    void SetColor(float, float, float) override {}
    void SetGradientColor(float, float, float, float, float, float, float, float, float, float) override {}
    void AddLine(int, int, int, int) override {}
    void DrawLines() override {}
    void FillRect(float r, float g, float b, int x0, int y0, int x1, int y1) override
    {
        rects.push_back({r, g, b, x0, y0, x1, y1});
    }
    // Filed with the opaque rectangles and without its alpha, so a test cannot tell the two apart.
    void FillRectAlpha(float r, float g, float b, float, int x0, int y0, int x1, int y1) override
    {
        rects.push_back({r, g, b, x0, y0, x1, y1});
    }
    void FillVerticalGradient(float, float, float, float, float, float, float, float, int, int, int, int) override {}
    void FillHorizontalGradient(float, float, float, float, float, float, float, float, int, int, int, int) override {}
    void DrawPolygon(const float* points, int count, float, float, float, float, float, float, float, float) override
    {
        // The count is in points, hence twice as many floats. They are copied because the caller's
        // array need not outlive the call.
        polygons.emplace_back(points, points + 2 * count);
    }
    // Counts bytes, not letters: a two-byte UTF-8 character is 14 wide at the default glyph width.
    int TextWidth(const std::string& text, int) override { return glyphWidth * int(text.size()); }
    void DrawText(const std::string& text, int x, int y, int size, bool, float, float, float) override
    {
        texts.push_back({text, x, y, size});
    }
    void DrawPixels(int, int, int, int, const uint8_t*, bool) override {}
    // Every image is 16 × 16 whatever its name; both pointers must be valid.
    void GetImageSize(const std::string&, int* w, int* h) override { *w = *h = 16; }
    void DrawImage(const std::string& name, float x, float y) override { images.push_back({name, x, y}); }
    void TileImage(const std::string&, float, float, float, float, float, float) override {}
    void SetViewport(int, int, int, int, int, int, int, int) override {}

private:
    std::vector<float> strip_;
};

} // namespace PNTest
