#pragma once
// Windows that blend into what lies behind them: the background colour of a
// child kept equal to its parent's, also across system colour changes.

class wxSize;
class wxSysColourChangedEvent;
class wxWindow;

namespace PN {

// `window` must have a parent. Calling it again leaves one handler bound.
void FollowParentBackground(wxWindow* window);
// The handler FollowParentBackground binds (lets the event go on).
void OnFollowedSysColourChanged(wxSysColourChangedEvent& event);

// Per axis the larger of the window's best size and `size`, as its initial
// and minimum size.
void SetAtLeastMinSize(wxWindow* window, const wxSize& size);

} // namespace PN
