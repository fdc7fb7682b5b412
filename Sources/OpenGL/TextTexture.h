#pragma once
// Rasterising for the OpenGL painter: a one-line text into an alpha texture,
// and an image file into RGBA pixels. They need the GUI toolkit initialised
// and, for the texture, a current GL context.

#include <cstdint>
#include <string>
#include <vector>

namespace PN {

// The GL texture (0 when nothing could be drawn) of `text` at `size` pixels:
// GL_ALPHA, 1 where the background shows and 0 on the ink, first row at the
// bottom. Also gives the size and the descent (baseline above the bottom edge).
unsigned int MakeTextTexture(const std::string& text, int size, bool antialias, int& width, int& height,
                             double& descent);

// The face the texts are drawn in.
void SetTextFontFace(const std::string& face);

// Reads an image file as RGBA, first row at the top; an image without alpha
// becomes opaque. False when the file cannot be read.
bool LoadImageFile(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba);

} // namespace PN
