#pragma once
// Text drawn by the toolkit's own rasteriser, read back as coverage: how much
// of each pixel the glyphs' ink covers. The OpenGL text textures and the
// cursor pictures both start from it.

#include <cstdint>
#include <vector>

class wxFont;
class wxString;

namespace PN {

// `text` in `font` drawn at the top left of a width × height picture; one byte
// per pixel, rows from the top: 0 where no ink falls, 255 where it covers the
// pixel, the antialiased edges between.
std::vector<uint8_t> TextCoverage(const wxString& text, const wxFont& font, int width, int height);

// Starts reading the font configuration on a thread of its own, for the
// first text the window measures.
void StartReadingFontConfiguration();

} // namespace PN
