#pragma once
// The shortcuts that menu items carry themselves (`#:key`), run from a
// window's char-hook handler rather than by the toolkit's accelerators.
//
// The toolkit would run an item with the enabled state its menu had when it
// was last opened, only once its menu had been generated, and would toggle
// the item's check mark on the way. Here the item is found in the current
// menu bar, its generated menus built as needed, its state asked of the
// scripts at the moment of the key press, and its mark given back after the
// action. Main thread only.

class wxKeyEvent;
class wxMenuBar;

namespace PN {

// Runs the enabled item whose shortcut the key is and returns true (the key
// is consumed); false when no item of the bar has it or the item is disabled
// now. The event is left as it came: the caller lets the key go on.
bool RunMenuItemShortcut(const wxKeyEvent& event, wxMenuBar* menuBar);

} // namespace PN
