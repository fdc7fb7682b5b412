#pragma once
// The scripts' handles on Corvel views and top-level windows. Both follow
// their window weakly: once it is destroyed a `view` acts as the null view and
// a `window` as the null window, so a script that keeps a handle too long
// gets nothing done rather than touching freed memory.

#include "Corvel/WeakWindowRef.h"

class wxWindow;

namespace PN {

class view {
public:
    view() = default; // the null view
    explicit view(wxWindow* window) : ref_(window) {}
    // Null for the null view and once the window is gone.
    wxWindow* wx() const { return ref_.Get(); }

private:
    WeakWindowRef ref_;
};

class window {
public:
    window() = default; // the null window
    explicit window(wxWindow* topLevel) : ref_(topLevel) {}
    wxWindow* wx() const { return ref_.Get(); }
    const WeakWindowRef& Ref() const { return ref_; }

private:
    // Copies of a handle share this one reference.
    WeakWindowRef ref_;
};

} // namespace PN
