#pragma once
// The view hierarchy as the scripts see it: frames in DIPs with the origin at
// the bottom-left of the parent's client area, subviews added and removed
// (removed ones wait in the parking dialog), a window's content view, and the
// dump of a window's tree. Main thread only.

#include "Corvel/CorvelValues.h"

#include <ostream>

class wxWindow;

namespace PN {

rect ViewFrame(wxWindow* view);
void SetViewFrame(wxWindow* view, const rect& frame);

// index -1: the tab order is left as it is.
void AddSubview(wxWindow* parent, wxWindow* child, int index);
void RemoveSubview(wxWindow* parent, int index);
void RemoveSubviews(wxWindow* parent);
void SetWindowContent(wxWindow* window, wxWindow* content);

// One line per view, the window first, two spaces of indent per level.
void DumpViewTree(wxWindow* window, std::ostream& out);

} // namespace PN
