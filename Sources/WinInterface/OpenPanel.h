#pragma once
// The Open panel: the toolkit's file chooser over every format the scripts
// know, with a preview that plays the selected file and the choice of how
// several files load (individually, merged, appended, appended with markers).
// Main thread only.

namespace PN {

// Shows the panel modally and opens what was chosen; the choice is kept in
// the "multi-file-behavior" preference.
void RunOpenDialog();

} // namespace PN
