#pragma once
// Deferred layout: changes to Corvel views mark the changed window and its
// ancestors; one pass, posted to the main run loop by the first mark, takes
// the marked windows. Main thread only.

class wxSize;
class wxWindow;

namespace PN {

// Marks the window and its ancestors up to the first top-level window, and
// posts a pass unless one is pending. A destroyed window leaves the set.
void MarkNeedsLayout(wxWindow* window);
bool IsMarkedNeedsLayout(wxWindow* window);

// One pass over the marked windows (posted by MarkNeedsLayout; also run at
// once by "window-update-layout" and "view-fitting-size"): every affected
// top-level window is laid out from the bottom up, sweeps repeat while the
// sweep itself marked more (a re-wrapped label), and each top-level window is
// finally fitted around its content view.
void LayoutPass();

// A view grown to its minimum size; a top-level window with one child made
// its content's minimum plus 40 DIPs each way (larger only where it stretches).
void FitToContent(wxWindow* window);

// A computed minimum with the window's fixed size replacing it and its
// minimum size raising it (DIPs, per dimension).
wxSize ConstrainedMinSize(wxWindow* window, wxSize minimum);
// A box's minimum from its content, and its maximum held to that minimum
// where it has a fixed size or does not stretch.
void SetBoxSizeLimits(wxWindow* box, const wxSize& computedMinimum);

// The minimum size, the best size standing in for an unset dimension.
wxSize MinimumOrBestSize(wxWindow* window);

// What the passes did so far, for the tests.
struct LayoutPassCounts {
    int passes = 0;
    int sweeps = 0;
    int topLevelLayouts = 0;
};
LayoutPassCounts GetLayoutPassCounts();

// Set by every change to the view hierarchy or a view's visibility; cleared
// only by "window-update-layout".
void SetStructureChanged();
bool StructureChanged();
void ClearStructureChanged();

} // namespace PN
