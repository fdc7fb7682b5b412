#pragma once
// Deferred layout: changes to Corvel views mark the changed window and its
// ancestors; one pass, posted to the main run loop by the first mark, takes
// the marked windows. Main thread only.

class wxWindow;

namespace PN {

// Marks the window and its ancestors up to the first top-level window, and
// posts a pass unless one is pending. A destroyed window leaves the set.
void MarkNeedsLayout(wxWindow* window);
bool IsMarkedNeedsLayout(wxWindow* window);

// One pass over the marked windows (posted by MarkNeedsLayout; also run at
// once by "window-update-layout"). The marks are taken; the placement of the
// containers' children belongs to the containers, which hook in here.
void LayoutPass();

// Set by every change to the view hierarchy or a view's visibility; cleared
// only by "window-update-layout".
void SetStructureChanged();
bool StructureChanged();
void ClearStructureChanged();

} // namespace PN
