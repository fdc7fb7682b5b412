#pragma once
// The scripts' custom shortcuts: key combinations bound to menu paths, looked
// up by a window's key handler before the key goes anywhere else. The walk
// regenerates each generated menu on the path, so items that exist only
// while their menu is built are reached too. Main thread only.

#include "Utils/GuileUtils/SCMFwd.h"

#include <string>
#include <vector>

class wxKeyEvent;
class wxMenuBar;

namespace PN {

// Replaces the table from a list of (path . shortcut) pairs, each path a
// list of labels from the item up to its menu-bar title and one string
// more. Guile mode. A bad element throws DeferredSchemeError (the
// interpreter's wrong-type error) and leaves the table as it was; a value
// that is not a list empties it.
void InstallCustomShortcuts(SCM list);

// For a window's char-hook handler: runs the item the first matching
// shortcut names and returns true (the key is consumed), or lets the key go
// on to its usual processing and returns false. A null bar lets every key go on.
bool HandleCustomShortcut(wxKeyEvent& event, wxMenuBar* menuBar);
// The same without touching the event: true when a shortcut ran its item,
// for a handler that offers the key elsewhere before letting it go on.
bool RunCustomShortcut(const wxKeyEvent& event, wxMenuBar* menuBar);

// The installed table, as "flags code path…" lines (for tests and logs).
std::vector<std::string> CustomShortcutLines();

} // namespace PN
