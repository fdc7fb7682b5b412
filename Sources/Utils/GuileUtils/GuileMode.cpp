/*
 * Moves native threads into and out of Guile mode and makes them wait while the interpreter boots.
 * Function and data pass through the C callbacks as a Call on the caller's stack. Once
 * HoldGuileUntilBooted has set the flag, RunWithGuile waits until ReleaseGuileBooted clears it.
 */
#include "Utils/GuileUtils/GuileMode.h"

#include "Utils/Logging.h"

#include <libguile.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace PN {
namespace {

// Set once the thread has run in Guile mode: from then on the interpreter
// keeps a record of the thread, which says whether it is in Guile mode now.
thread_local bool tKnownToGuile = false;

std::atomic<bool> gBootPending{false};
std::mutex gBootMutex;
std::condition_variable gBootDone;
thread_local bool tBootThread = false;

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
    // A thread the interpreter has never met has no record to read, so the flag is tested first.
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

void HoldGuileUntilBooted()
{
    gBootPending.store(true, std::memory_order_release);
}

void MarkGuileBootThread()
{
    tBootThread = true;
}

void ReleaseGuileBooted()
{
    {
        // Cleared under the mutex: otherwise a waiter that had just seen the flag set, but was not
        // yet asleep, could miss the notification and wait forever.
        std::lock_guard<std::mutex> lock(gBootMutex);
        gBootPending.store(false, std::memory_order_release);
    }
    gBootDone.notify_all();
}

void AwaitGuileBoot()
{
    // The boot thread must pass, or it would wait for its own release.
    if (!gBootPending.load(std::memory_order_acquire) || tBootThread)
        return;
    std::unique_lock<std::mutex> lock(gBootMutex);
    gBootDone.wait(lock, [] { return !gBootPending.load(std::memory_order_acquire); });
}

namespace detail {

bool RunWithGuile(void (*function)(void*), void* data)
{
    AwaitGuileBoot();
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
