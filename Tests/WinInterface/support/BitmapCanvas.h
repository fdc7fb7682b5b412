#pragma once
// Test helpers: one pass of the bitmap painter over a white bitmap, read
// back with (0, 0) at the bottom-left pixel like the GL canvas; and icon
// fixtures written into the program's icon folder.

#include "WinInterface/WinPainter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxImage;

namespace PNTest {

struct BitmapCanvas {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // rows bottom first

    BitmapCanvas(int w, int h) : width(w), height(h) {}
    // A fresh white bitmap, one painter for `draw`, then the pixels.
    void Draw(const std::function<void(PN::WinPainter&)>& draw);
    const uint8_t* Pixel(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    std::string RGB(int x, int y) const;
    void SavePNG(const std::string& path) const;
};

// Writes ProgramDirectory()/img/Icons/<file> as a PNG, whole at once: every
// test case runs in a process of its own, and they share the folder.
void WriteIcon(const std::string& file, const wxImage& image);
// The same for a w × h icon of one colour.
void WriteIcon(const std::string& file, int w, int h, uint8_t r, uint8_t g, uint8_t b);

} // namespace PNTest
