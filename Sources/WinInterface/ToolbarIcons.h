#pragma once
// The icons of the toolbars, loaded once per name from the program's
// img/Icons folder (name.png and the optional double-resolution
// name@2x.png, read only when a size needs it), with a darker look for
// pressed buttons and, per background colour, a faded look for disabled
// ones. Everything is made once and kept for the process. Main thread only.

#include <wx/bmpbndl.h>

#include <cstdint>
#include <map>
#include <string>

class wxColour;

namespace PN {

struct ToolbarIcon {
    // Set at the first request: a name's files are read at most once.
    bool loaded = false;
    std::string name;
    wxBitmap bitmap1x;
    // The name@2x.png file when there is one; read by Bitmap2x.
    std::string path2x;
    bool read2x = false;
    wxBitmap bitmap2x;
    // Empty when neither file loaded.
    wxBitmapBundle normal;
    wxBitmapBundle alternate;
    // By background colour, packed red + green × 256 + blue × 65536.
    std::map<uint32_t, wxBitmapBundle> disabled;
};

ToolbarIcon& GetToolbarIcon(const std::string& name);
// The icon's double-resolution bitmap, read at the first call (invalid when
// there is none or it did not load).
const wxBitmap& Bitmap2x(ToolbarIcon& icon);
// The icon's normal bundle (empty when it did not load).
void LoadToolbarBitmaps(const std::string& name, wxBitmapBundle& bundle);
// The disabled look of the icon over `background`, made on first request.
const wxBitmapBundle& DisabledToolbarBitmaps(ToolbarIcon& icon, const wxColour& background);

// A PNG file as a bitmap; an invalid one, logged, when it cannot be read.
wxBitmap LoadIconBitmap(const std::string& path);

// Every colour value v becomes v × darken, then moves by `lighten` of the way
// to white (both clamped to 0..1); alpha stays. Bitmaps without pixels pass through.
wxBitmap ShadeBitmap(const wxBitmap& bitmap, double darken, double lighten);
inline wxBitmap ShadeBitmap(const wxBitmap& bitmap) { return ShadeBitmap(bitmap, 0.82, 0); }
// 40 % of the bitmap over 60 % of `colour`; alpha stays.
wxBitmap TintBitmap(const wxBitmap& bitmap, const wxColour& colour);

} // namespace PN
