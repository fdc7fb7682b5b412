#pragma once
// The painter of a document's OpenGL canvas: the fixed-function GL 1.x
// pipeline drawing into the current context, with cached text and icon
// textures. Used only inside a drawing pass, with the canvas's context current.

#include "OpenGL/Painter.h"

#include <memory>

namespace PN {

// A bitmap font usable with the painter.
class OGLFont {
public:
    virtual ~OGLFont() {}
    virtual void DrawString(const std::string& text, int x, int y, float r, float g, float b) = 0;
    virtual int StringWidth(const std::string& text) = 0;
};

class OGLPainter : public Painter {
public:
    OGLPainter();
    ~OGLPainter() override;
    OGLPainter(const OGLPainter&) = delete;
    OGLPainter& operator=(const OGLPainter&) = delete;

    // The canvas's X display (a Display*) and drawable, for the driver report.
    void SetDC(void* display, unsigned long drawable);
    // The bitmap font of that pixel height, made on first use (null when it cannot be).
    OGLFont* FontForSize(int size);

    // Text records currently cached (for diagnostics and tests).
    int TextRecordCount() const;
    bool HasTextRecord(const std::string& text, int size, bool antialias) const;

    std::string Name() override { return "OpenGL"; }
    std::string DriverInfo() override;
    void FillDisc(float x, float y, float r, float g, float b, float size) override;
    void AfterStroke(int) override {}
    void SetLineColor(float r, float g, float b) override;
    void AddLinePoint(float x, float y) override;
    void StrokeLineStrip() override;
    void BeginRun() override {}
    void SetColor(float r, float g, float b) override;
    void SetGradientColor(float r1, float g1, float b1, float r2, float g2, float b2, float x0, float y0, float x1,
                          float y1) override;
    void AddLine(int x0, int y0, int x1, int y1) override;
    void DrawLines() override;
    void FillRect(float r, float g, float b, int x0, int y0, int x1, int y1) override;
    void FillRectAlpha(float r, float g, float b, float a, int x0, int y0, int x1, int y1) override;
    void FillVerticalGradient(float r1, float g1, float b1, float a1, float r2, float g2, float b2, float a2, int x0,
                              int y0, int x1, int y1) override;
    void FillHorizontalGradient(float r1, float g1, float b1, float a1, float r2, float g2, float b2, float a2,
                                int x0, int y0, int x1, int y1) override;
    void DrawPolygon(const float* points, int count, float sr, float sg, float sb, float sa, float fr, float fg,
                     float fb, float fa) override;
    int TextWidth(const std::string& text, int size) override;
    void DrawText(const std::string& text, int x, int y, int size, bool antialias, float r, float g,
                  float b) override;
    void DrawPixels(int x, int y, int w, int h, const uint8_t* rgba, bool flip) override;
    void GetImageSize(const std::string& name, int* w, int* h) override;
    void DrawImage(const std::string& name, float x, float y) override;
    void TileImage(const std::string& name, float x0, float y0, float x1, float y1, float ox, float oy) override;
    void SetViewport(int vx, int vy, int vw, int vh, int cx, int cy, int cw, int ch) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace PN
