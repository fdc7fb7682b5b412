#pragma once
// Screenshots of windows as PNG files, and the native side of sheets.
// Main thread only.

#include <string>

class wxWindow;

namespace PN {

// The window's outer frame on the screen, as the window manager draws it
// (title bar and borders included when it says so), read from the screen and
// published as a PNG file at `path`. False, with nothing written, for a
// missing or hidden window, an empty path or a failure (logged).
bool SaveWindowScreenshot(wxWindow* window, const std::string& path);

// Makes a top-level window the owned window of another: it stays above its
// parent and goes when the parent goes.
void ReparentTopLevel(wxWindow* child, wxWindow* parent);

} // namespace PN
