#pragma once
// Keys pressed by another X client (xdotool through the XTEST extension), as a
// person would, into a top-level window given the input focus first.

#include <string>
#include <vector>

class wxWindow;

namespace PN::CorvelTest {

// The X window of a shown top-level window.
std::string XWindowId(wxWindow* topLevel);
// Focuses the window and presses the keys ("Return", "Escape", "ctrl+s");
// true when xdotool succeeded.
bool PressKeysIn(wxWindow* topLevel, const std::vector<std::string>& keys);

} // namespace PN::CorvelTest
