#include "Utils/GuileUtils/ProtectedSCM.h"

#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

namespace PN {

void ProtectWithGuile(SCM value)
{
    if (!value)
        return;
    if (IsInGuileMode())
        scm_gc_protect_object(value);
    else
        WithGuile([value] { scm_gc_protect_object(value); });
}

void DelayedUnprotectWithGuile(SCM value, std::source_location location)
{
    if (!value)
        return;
    // The value stays protected while the call waits in the queue (whose
    // memory the collector does not scan), so holding it there is safe.
    MainThreadCaller().Call([value] { WithGuile([value] { scm_gc_unprotect_object(value); }); }, location);
}

void DelayedUnprotectWithGuile(ProtectedSCM& held, std::source_location location)
{
    DelayedUnprotectWithGuile(held.Take(), location);
}

ProtectedSCM::ProtectedSCM(SCM value) : value_(value)
{
    ProtectWithGuile(value_);
}

ProtectedSCM::ProtectedSCM(const ProtectedSCM& other) : value_(other.value_)
{
    ProtectWithGuile(value_);
}

ProtectedSCM& ProtectedSCM::operator=(const ProtectedSCM& other)
{
    if (this != &other) {
        ProtectWithGuile(other.value_); // the new value first, then release the old
        DelayedUnprotectWithGuile(value_);
        value_ = other.value_;
    }
    return *this;
}

ProtectedSCM& ProtectedSCM::operator=(ProtectedSCM&& other) noexcept
{
    if (this != &other) {
        DelayedUnprotectWithGuile(value_);
        value_ = other.value_;
        other.value_ = nullptr;
    }
    return *this;
}

ProtectedSCM::~ProtectedSCM()
{
    DelayedUnprotectWithGuile(value_);
}

SCM ToSCM(const ProtectedSCM& value)
{
    AssertGuileMode();
    return value.IsNull() ? SCM_UNSPECIFIED : value.Get();
}

} // namespace PN
