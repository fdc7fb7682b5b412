#pragma once
// A bitmap font for the OpenGL painter: 256 display lists of glBitmap glyphs
// (ISO-8859-1 codes) rendered by the toolkit from the sans-serif face, with
// their advance widths. Needs only the current GL context; built once.

#include "OpenGL/OGLPainter.h"

#include <string>

namespace PN {

class WinOGLFont : public OGLFont {
public:
    // Throws std::runtime_error when the display lists cannot be reserved.
    explicit WinOGLFont(int pixelHeight);
    ~WinOGLFont() override;
    WinOGLFont(const WinOGLFont&) = delete;
    WinOGLFont& operator=(const WinOGLFont&) = delete;

    // Baseline origin at (x, y); glyphs left of x = 0 are skipped whole.
    void DrawString(const std::string& text, int x, int y, float r, float g, float b) override;
    int StringWidth(const std::string& text) override;
    int GlyphWidth(unsigned char code) const { return widths_[code]; }

private:
    unsigned int base_ = 0;
    int widths_[256] = {};
};

} // namespace PN
