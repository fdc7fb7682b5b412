#pragma once
// Top-level windows as the X server sees them, and keys pressed into them by
// another X client (xdotool through the XTEST extension), as a person would.

#include <string>
#include <vector>

class wxWindow;

namespace PN::CorvelTest {

// The X window of a shown top-level window.
std::string XWindowId(wxWindow* topLevel);
// Whether the server has mapped the window: until it has, a hide can be
// undone by the late map event.
bool IsMapped(wxWindow* topLevel);
// Focuses the window and presses the keys ("Return", "Escape", "ctrl+s");
// true when xdotool succeeded.
bool PressKeysIn(wxWindow* topLevel, const std::vector<std::string>& keys);

} // namespace PN::CorvelTest
