#pragma once
// The 2-D drawing interface of the waveform display. Coordinates are
// view-local pixels after SetViewport (origin bottom-left, y upwards);
// colour components run from 0 to 1; rectangles are two opposite corners.
//
// Segments (AddLine) and strip points (AddLinePoint) share one pending buffer:
// finish a batch (DrawLines, StrokeLineStrip) before any fill, and set the
// colour (SetColor, SetGradientColor) before a batch, since fills and text
// leave the current colour changed.

#include <cstdint>
#include <string>

namespace PN {

class Painter {
public:
    virtual ~Painter() {}

    virtual std::string Name() = 0;
    virtual std::string DriverInfo() = 0;
    // A round dot of radius size / 2 centred at (x, y).
    virtual void FillDisc(float x, float y, float r, float g, float b, float size) = 0;
    virtual void AfterStroke(int) = 0;
    virtual void SetLineColor(float r, float g, float b) = 0;
    virtual void AddLinePoint(float x, float y) = 0;
    virtual void StrokeLineStrip() = 0;
    virtual void BeginRun() = 0;
    virtual void SetColor(float r, float g, float b) = 0;
    // Colour 1 on the middle line between y0 and y1, colour 2 at y0 and y1.
    virtual void SetGradientColor(float r1, float g1, float b1, float r2, float g2, float b2, float x0, float y0,
                                  float x1, float y1) = 0;
    virtual void AddLine(int x0, int y0, int x1, int y1) = 0;
    virtual void DrawLines() = 0;
    virtual void FillRect(float r, float g, float b, int x0, int y0, int x1, int y1) = 0;
    virtual void FillRectAlpha(float r, float g, float b, float a, int x0, int y0, int x1, int y1) = 0;
    // Colour 1 along y0, colour 2 along y1.
    virtual void FillVerticalGradient(float r1, float g1, float b1, float a1, float r2, float g2, float b2, float a2,
                                      int x0, int y0, int x1, int y1) = 0;
    // Colour 1 along x0, colour 2 along x1.
    virtual void FillHorizontalGradient(float r1, float g1, float b1, float a1, float r2, float g2, float b2,
                                        float a2, int x0, int y0, int x1, int y1) = 0;
    // (x, y) pairs; filled as triangles when fa != 0, outlined when sa != 0.
    virtual void DrawPolygon(const float* points, int count, float sr, float sg, float sb, float sa, float fr,
                             float fg, float fb, float fa) = 0;
    virtual int TextWidth(const std::string& text, int size) = 0;
    // One line of UTF-8 with its baseline at y, starting at x.
    virtual void DrawText(const std::string& text, int x, int y, int size, bool antialias, float r, float g,
                          float b) = 0;
    // Lower-left corner at (x, y); flip: the first row is the top row.
    virtual void DrawPixels(int x, int y, int w, int h, const uint8_t* rgba, bool flip) = 0;
    // 0 × 0 when the icon cannot be loaded.
    virtual void GetImageSize(const std::string& name, int* w, int* h) = 0;
    virtual void DrawImage(const std::string& name, float x, float y) = 0;
    virtual void TileImage(const std::string& name, float x0, float y0, float x1, float y1, float ox, float oy) = 0;
    // Draws into the view (vx, vy, vw, vh) of the canvas, clipped to the
    // view-local rectangle (cx, cy, cw, ch).
    virtual void SetViewport(int vx, int vy, int vw, int vh, int cx, int cy, int cw, int ch) = 0;
};

} // namespace PN
