#pragma once
// The save panel's format menu: the scripts' "make-save-format-menu" built
// into a menu, popped up over a window or read for its checked item.
// Main thread only; both run in Guile mode (the description is read while
// the menu is built).

#include <string>

class wxWindow;

namespace PN {

void ShowFormatMenu(wxWindow* window, int id, const std::string& selectedFormat, const std::string& typeName);
// The label of the first checked top-level item, or "Select Format".
std::string SelectedFormatFromMenu(int id, const std::string& selectedFormat, const std::string& typeName);

} // namespace PN
