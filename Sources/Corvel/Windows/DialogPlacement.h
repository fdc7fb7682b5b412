#pragma once
// Where a dialog of the scripts appears: over the window it belongs to, at
// the size its controls need. Main thread only.

class wxTopLevelWindow;
class wxWindow;

namespace PN {

// The window a dialog belongs to: its parent when it has a shown one, else
// the application's top window (the active document's), else the first
// shown window that is no dialog; null when there is none.
wxWindow* DialogOwner(const wxTopLevelWindow* dialog);

// Grows the dialog's client area to hold every control inside it (with the
// margin its leftmost and topmost controls keep) and centres the dialog on
// its owner, or on the screen without one, kept inside the screen's work
// area. Called before the dialog shows.
void FitAndCentreDialog(wxTopLevelWindow* dialog);

} // namespace PN
