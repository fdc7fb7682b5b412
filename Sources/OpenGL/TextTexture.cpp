#include "OpenGL/TextTexture.h"

#include "Utils/Gui/ImageHandlers.h"
#include "Utils/Gui/TextCoverage.h"

#include <GL/gl.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/log.h>

#include <map>
#include <string>
#include <tuple>

namespace PN {

namespace {
std::string& FontFace()
{
    static std::string face = "DejaVu Sans";
    return face;
}
// A font of a pixel height is found by trying point sizes, each measured:
// made once for each face, height and smoothing. Never destroyed, since a
// font outliving the toolkit at exit must not be freed after it. Main thread.
const wxFont& TextFont(int size, bool antialias)
{
    static auto* fonts = new std::map<std::tuple<std::string, int, bool>, wxFont>;
    const auto key = std::make_tuple(FontFace(), size, antialias);
    auto found = fonts->find(key);
    if (found == fonts->end())
        found = fonts->emplace(key, wxFont(wxFontInfo(wxSize(0, size))
                                               .FaceName(wxString::FromUTF8(FontFace().c_str()))
                                               .AntiAliased(antialias)))
                    .first;
    return found->second;
}

} // namespace

void SetTextFontFace(const std::string& face) { FontFace() = face; }

unsigned int MakeTextTexture(const std::string& text, int size, bool antialias, int& width, int& height,
                             double& descent)
{
    width = height = 0;
    descent = 0;
    if (size <= 0 || text.empty())
        return 0;
    const wxString label = wxString::FromUTF8(text.c_str());
    const wxFont& font = TextFont(size, antialias);
    wxCoord w = 0, h = 0, d = 0;
    {
        wxBitmap probe(1, 1, 24);
        wxMemoryDC dc(probe);
        dc.SetFont(font);
        dc.GetTextExtent(label, &w, &h, &d);
    }
    if (w <= 0 || h <= 0)
        return 0;
    const std::vector<uint8_t> coverage = TextCoverage(label, font, w, h);
    // Brightness of black text on white as alpha, rows turned so that the
    // first is the bottom one.
    std::vector<uint8_t> alpha(coverage.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            alpha[static_cast<size_t>(h - 1 - y) * w + x] = static_cast<uint8_t>(255 - coverage[static_cast<size_t>(y) * w + x]);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, w, h, 0, GL_ALPHA, GL_UNSIGNED_BYTE, alpha.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    width = w;
    height = h;
    descent = d;
    return texture;
}

bool LoadImageFile(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba)
{
    width = height = 0;
    rgba.clear();
    PN::EnsurePNGHandler();
    wxImage image;
    {
        wxLogNull quiet; // a missing file is the caller's to report
        if (!image.LoadFile(wxString::FromUTF8(path.c_str())) || !image.IsOk())
            return false;
    }
    width = image.GetWidth();
    height = image.GetHeight();
    const unsigned char* rgb = image.GetData();
    const unsigned char* a = image.HasAlpha() ? image.GetAlpha() : nullptr;
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t i = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); i < n; ++i) {
        rgba[4 * i] = rgb[3 * i];
        rgba[4 * i + 1] = rgb[3 * i + 1];
        rgba[4 * i + 2] = rgb[3 * i + 2];
        rgba[4 * i + 3] = a ? a[i] : 255;
    }
    return true;
}

} // namespace PN
