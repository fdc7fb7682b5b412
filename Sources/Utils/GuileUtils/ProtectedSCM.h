#pragma once
// A Scheme value kept alive while native code holds it.
//
// A raw SCM outside Guile mode, or in a heap object, is invisible to the
// collector; hold it in a ProtectedSCM instead. Protecting works from any
// thread registered with the collector, in or out of Guile mode; every
// release is posted to the main thread, so the value stays alive at least
// until the main thread's next run-loop turn, wherever the holder dies.

#include "Utils/GuileUtils/SCMFwd.h"

#include <memory>
#include <source_location>

namespace PN {

class ProtectedSCM {
public:
    ProtectedSCM() = default;
    ProtectedSCM(SCM value);
    ProtectedSCM(const ProtectedSCM& other);
    ProtectedSCM(ProtectedSCM&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
    ProtectedSCM& operator=(const ProtectedSCM& other);
    ProtectedSCM& operator=(ProtectedSCM&& other) noexcept;
    ~ProtectedSCM();

    SCM Get() const { return value_; }
    // Gives up the value without releasing its protection (the caller takes it over).
    SCM Take() noexcept
    {
        SCM value = value_;
        value_ = nullptr;
        return value;
    }
    bool IsNull() const { return value_ == nullptr; }

private:
    SCM value_ = nullptr;
};

using ProtectedSCMPtr = std::shared_ptr<ProtectedSCM>;

// Takes one protection away from `value`, later, on the main thread (null:
// nothing). ProtectedSCM releases through it.
void DelayedUnprotectWithGuile(SCM value, std::source_location location = std::source_location::current());

// Empties `held` and takes its protection away the same way; an empty one
// posts nothing. For holders that let go of a callback before they die.
void DelayedUnprotectWithGuile(ProtectedSCM& held, std::source_location location = std::source_location::current());

// Adds one protection now (entering Guile mode when needed).
void ProtectWithGuile(SCM value);

// ProtectedSCM travels through CallGuile and the procedure wrappers as its
// value; a null one is the unspecified value.
SCM ToSCM(const ProtectedSCM& value);
template <>
struct FromSCMHelper<ProtectedSCM> {
    static ProtectedSCM Impl(SCM value, unsigned long, const char*) { return ProtectedSCM(value); }
};

} // namespace PN
