#pragma once
// The per-window layout rules of Corvel's views: which way a view follows
// when its parent's client area changes size (gravity), and its fixed or
// minimum width and height. Main thread only.

#include <array>

class wxWindow;

namespace PN {

struct WindowMetadata {
    // Physical pixels: the client size at registration or the last size
    // change, the reference for the next one.
    int lastClientWidth = 0;
    int lastClientHeight = 0;
    // [1]: moves with the parent's far edge (right, bottom); [2]: stretches
    // with the parent; [0] is kept for the scripts but no rule reads it.
    std::array<bool, 3> horizontal{};
    std::array<bool, 3> vertical{};
    // DIPs, each valid while its flag is set.
    int fixedWidth = 0;
    int fixedHeight = 0;
    int minWidth = 0;
    int minHeight = 0;
    bool hasFixedWidth = false;
    bool hasFixedHeight = false;
    bool hasMinWidth = false;
    bool hasMinHeight = false;
};

// Enters the window with its current client size, or resets its record.
void RegisterCorvelWindow(wxWindow* window);
// Removes the window's descendants (children first) and then the window.
void ForgetCorvelWindowTree(wxWindow* window);
bool IsCorvelWindowRegistered(wxWindow* window);

// A copy of the record; for an unknown window a warning and a cleared record
// whose last client size is (-1, -1).
WindowMetadata GetWindowMetadata(wxWindow* window);

// Stores the six gravity values (horizontal first, second, third, then vertical).
void SetWindowGravity(wxWindow* window, bool h0, bool h1, bool h2, bool v0, bool v1, bool v2);

enum class SizeConstraint { FixedWidth, FixedHeight, MinWidth, MinHeight };
// Stores a constraint (DIPs truncated toward zero) for a registered window,
// then applies the constraints and marks the window for layout.
void SetSizeConstraint(wxWindow* window, SizeConstraint which, double dips);

// The gravity rule: every child that is not a top-level window moves or
// stretches by the change of the window's client size since the last call.
void WindowSizeChanged(wxWindow* window);

// The constraints as the window's minimum and maximum sizes, growing the
// window to them; the tree form does the same for every descendant.
void ApplySizeConstraints(wxWindow* window);
void ApplySizeConstraintsTree(wxWindow* window);

} // namespace PN
