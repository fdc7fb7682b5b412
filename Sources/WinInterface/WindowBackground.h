#pragma once
// Windows that blend into what lies behind them: the background colour of a
// child kept equal to its parent's, also across system colour changes.

#include <functional>

class wxColour;
class wxSize;
class wxSysColourChangedEvent;
class wxWindow;

namespace PN {

// `window` must have a parent. Calling it again leaves one handler bound.
void FollowParentBackground(wxWindow* window);
// The same for a window whose style the toolkit applies next anyway (a font
// set right after): the colour goes into that one parse of its style sheet
// instead of a parse of its own.
void FollowParentBackgroundInNextStyle(wxWindow* window);

// The handler FollowParentBackground binds (lets the event go on).
void OnFollowedSysColourChanged(wxSysColourChangedEvent& event);

// A new top-level X window shows black until the toolkit's first paint, which
// comes only once the main loop runs again: with this the X server itself
// fills it with `colour` the moment it is mapped, and wherever it is exposed
// later before the toolkit paints there. `colour` is asked for when the
// window is realized, so it is the appearance of that moment. Nothing for a
// window that is not top-level (the toolkit draws those into their parent's surface).
void FillWhenMapped(wxWindow* window, std::function<wxColour()> colour);

} // namespace PN
