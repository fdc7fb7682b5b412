#include "Utils/GuileUtils/GuileMode.h"

#include "Utils/Logging.h"

#include <libguile.h>

namespace PN {
namespace {

// Set once the thread has run in Guile mode: from then on the interpreter
// keeps a record of the thread, which says whether it is in Guile mode now.
thread_local bool tKnownToGuile = false;

struct Call {
    void (*function)(void*);
    void* data;
};

void* CallInGuile(void* data)
{
    tKnownToGuile = true;
    auto* call = static_cast<Call*>(data);
    call->function(call->data);
    return nullptr;
}

void* CallOutsideGuile(void* data)
{
    auto* call = static_cast<Call*>(data);
    call->function(call->data);
    return nullptr;
}

} // namespace

bool IsInGuileMode()
{
    if (!tKnownToGuile)
        return false;
    return SCM_I_THREAD_DATA(scm_current_thread())->guile_mode != 0;
}

void AssertGuileMode()
{
    if (!IsInGuileMode())
        PN_LOG_ERROR << "Should be in Guile mode.";
}

void NoteGuileThread()
{
    tKnownToGuile = true;
}

namespace detail {

bool RunWithGuile(void (*function)(void*), void* data)
{
    Call call{function, data};
    scm_with_guile(CallInGuile, &call);
    return true;
}

void RunWithoutGuile(void (*function)(void*), void* data)
{
    Call call{function, data};
    scm_without_guile(CallOutsideGuile, &call);
}

} // namespace detail
} // namespace PN
