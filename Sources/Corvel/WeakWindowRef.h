#pragma once
// A shared weak reference to a toolkit window: it reads as null once the
// window is destroyed, so a script's handle may outlive its window.
//
// The reference is linked into the window's list of trackers, which only the
// main thread may touch; the collector frees Scheme handles on its finaliser
// thread, so the last copy of a reference is always released on the main
// thread. Create, read and compare references on the main thread; copy and
// destroy them on any thread.

#include <memory>

class wxWindow;
template <class T>
class wxWeakRef;

namespace PN {

class WeakWindowRef {
public:
    WeakWindowRef() = default; // refers to nothing
    explicit WeakWindowRef(wxWindow* window);
    WeakWindowRef(const WeakWindowRef& other) = default;
    // A moved-from reference is empty and releases nothing: a queue that moves
    // its calls about under its lock must not be posted to from within.
    WeakWindowRef(WeakWindowRef&& other) noexcept = default;
    WeakWindowRef& operator=(const WeakWindowRef& other);
    WeakWindowRef& operator=(WeakWindowRef&& other) noexcept;
    ~WeakWindowRef();

    // The window, or null once it is gone (or never set).
    wxWindow* Get() const;

    // For the tests: whether two handles share one reference, and an observer
    // that expires when the reference itself has been released.
    bool SharesReferenceWith(const WeakWindowRef& other) const { return ref_ == other.ref_; }
    std::weak_ptr<const void> Observe() const { return ref_; }

private:
    std::shared_ptr<wxWeakRef<wxWindow>> ref_;
};

} // namespace PN
