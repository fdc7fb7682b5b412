#include "Corvel/WeakWindowRef.h"

#include "Utils/DelayedCall.h"

#include <wx/weakref.h>
#include <wx/window.h>

namespace PN {

WeakWindowRef::WeakWindowRef(wxWindow* window) : ref_(std::make_shared<wxWeakRef<wxWindow>>(window)) {}

WeakWindowRef& WeakWindowRef::operator=(const WeakWindowRef& other)
{
    // The replaced reference goes the way of a destroyed one.
    WeakWindowRef old(other);
    std::swap(ref_, old.ref_);
    return *this;
}

WeakWindowRef& WeakWindowRef::operator=(WeakWindowRef&& other) noexcept
{
    WeakWindowRef old(std::move(other));
    std::swap(ref_, old.ref_);
    return *this;
}

WeakWindowRef::~WeakWindowRef()
{
    // Hands our own reference over: were it copied, the main thread might drop
    // the copy first and leave this thread to unlink the window's tracker.
    if (ref_)
        ReleaseOnMainThread(std::move(ref_));
}

wxWindow* WeakWindowRef::Get() const
{
    return ref_ ? ref_->get() : nullptr;
}

} // namespace PN
