#pragma once
// The painter used when a document's waveform is drawn without OpenGL: it
// draws into a bitmap through a memory DC and a 2-D graphics context made on
// it, in the same view coordinates as the OpenGL painter (origin at the
// view's bottom-left corner, y upwards). One painter serves one drawing pass;
// destroying it completes the drawing into the bitmap. Main thread only.

#include "OpenGL/Painter.h"

#include <memory>

class wxBitmap;

namespace PN {

// The renderer key with which the scripts choose this painter.
inline constexpr const char* kBitmapPainterKey = "gdi";

class WinPainter : public Painter {
public:
    // `height`: the height of the drawing area in pixels (the bitmap's, as a rule).
    WinPainter(wxBitmap& target, int height);
    ~WinPainter() override;
    WinPainter(const WinPainter&) = delete;
    WinPainter& operator=(const WinPainter&) = delete;

    std::string Name() override { return "GDI+"; }
    std::string DriverInfo() override { return Name(); }
    void FillDisc(float x, float y, float r, float g, float b, float size) override;
    void AfterStroke(int) override {}
    void SetLineColor(float r, float g, float b) override;
    void AddLinePoint(float x, float y) override;
    void StrokeLineStrip() override;
    void BeginRun() override {}
    void SetColor(float r, float g, float b) override;
    void SetGradientColor(float r1, float g1, float b1, float r2, float g2, float b2, float x0, float y0, float x1,
                          float y1) override;
    // Drawn at once (DrawLines has nothing left to do).
    void AddLine(int x0, int y0, int x1, int y1) override;
    void DrawLines() override {}
    void FillRect(float r, float g, float b, int x0, int y0, int x1, int y1) override;
    void FillRectAlpha(float r, float g, float b, float a, int x0, int y0, int x1, int y1) override;
    void FillVerticalGradient(float r1, float g1, float b1, float a1, float r2, float g2, float b2, float a2, int x0,
                              int y0, int x1, int y1) override;
    void FillHorizontalGradient(float r1, float g1, float b1, float a1, float r2, float g2, float b2, float a2,
                                int x0, int y0, int x1, int y1) override;
    void DrawPolygon(const float* points, int count, float sr, float sg, float sb, float sa, float fr, float fg,
                     float fb, float fa) override;
    int TextWidth(const std::string& text, int size) override;
    // The bottom edge of the text's cell lies on y.
    void DrawText(const std::string& text, int x, int y, int size, bool antialias, float r, float g,
                  float b) override;
    // Throws std::length_error when w × h is negative.
    void DrawPixels(int x, int y, int w, int h, const uint8_t* rgba, bool flip) override;
    void GetImageSize(const std::string& name, int* w, int* h) override;
    void DrawImage(const std::string& name, float x, float y) override;
    void TileImage(const std::string&, float, float, float, float, float, float) override {}
    void SetViewport(int vx, int vy, int vw, int vh, int cx, int cy, int cw, int ch) override;

    // The icon of that name from the program's img/Icons folder, mirrored for
    // the graphics context's upward y; an empty bitmap (logged once per
    // painter) when it cannot be read.
    const wxBitmap& LoadImage(const std::string& name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace PN
