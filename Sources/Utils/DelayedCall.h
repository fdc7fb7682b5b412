#pragma once
// Posting calls to a thread's run loop.
//
//   PN::MainThreadCaller().Call([=] { view->Refresh(); });          // runs later on the main thread
//   bool ok = PN::MainThreadCaller().CallAndWait([&] { return Check(); });
//   DelayedCallerProxy results_;   results_.Call(...);   results_.Cancel();
//
// Every post records where it was made (the default argument captures the
// poster's file, line and function); the location travels with the call into the
// process-wide wrapper (PN::SetDelayedCallWrapper), which the crash-state page
// uses to show which main-thread call is running.
//
// Calls posted through one caller run in posting order, one batch per wake-up.
// A call that throws is logged with its poster's location and the rest of its
// batch still runs; posted calls should nevertheless catch their own failures.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "Utils/RunLoop.h"

// The source location of the place where it is written.
#define PN_HERE ::std::source_location::current()

namespace PN {

// Runs one posted call: given the poster's location and the call, it must run the call.
using DelayedCallWrapper =
    boost::function<void(const std::source_location& location, const boost::function<void()>& call)>;

// Replaces the wrapper through which every run loop runs every posted call (an
// empty one runs calls directly). Start-up installs the crash-state wrapper.
void SetDelayedCallWrapper(DelayedCallWrapper wrapper);
inline void SetMainThreadCallWrapper(DelayedCallWrapper wrapper)
{
    SetDelayedCallWrapper(std::move(wrapper));
}

class DelayedCallerImpl;

// A queue of calls bound to one run loop.
class DelayedCaller {
public:
    // On the calling thread's loop.
    DelayedCaller();
    explicit DelayedCaller(MyRunLoopPtr loop);
    // Calls still queued are destroyed here and never run.
    ~DelayedCaller();
    DelayedCaller(const DelayedCaller&) = delete;
    DelayedCaller& operator=(const DelayedCaller&) = delete;

    // Queues the call and returns at once.
    void Call(boost::function<void()> call, std::source_location location = std::source_location::current());

    // Posts the function, waits until it has run on the loop's thread and returns
    // its result; an exception it throws is rethrown here. Called on the loop's own
    // thread it runs the function at once (waiting would never end). If the call is
    // discarded before it runs (its caller destroyed), throws std::runtime_error.
    template <typename F>
    auto CallAndWait(F function, std::source_location location = std::source_location::current())
        -> std::invoke_result_t<F&>
    {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            CallAndWaitVoid([&function] { function(); }, location);
        } else {
            std::optional<R> result;
            CallAndWaitVoid([&function, &result] { result.emplace(function()); }, location);
            return std::move(*result);
        }
    }

    const MyRunLoopPtr& Loop() const;
    // Calls posted and not yet taken by the loop.
    std::size_t QueuedCalls() const;

private:
    // Blocks until `call` has run or has been discarded; the call may refer to the
    // waiter's stack because it only runs while the waiter waits.
    void CallAndWaitVoid(const boost::function<void()>& call, const std::source_location& location);

    boost::shared_ptr<DelayedCallerImpl> impl_;
};

// The process-wide caller of the main thread's run loop, never destroyed.
DelayedCaller& MainThreadCaller();

// A posting handle whose calls lapse (are skipped when their turn comes) once it
// has been cancelled or destroyed. It posts through a caller of its own or,
// by default, through PN::MainThreadCaller.
class DelayedCallerProxy {
public:
    // true: through PN::MainThreadCaller; false: through a caller of its own on the
    // creating thread's loop.
    explicit DelayedCallerProxy(bool useMainThreadCaller = true);
    // Through a caller of its own on `loop`.
    explicit DelayedCallerProxy(MyRunLoopPtr loop);
    // Cancels; with a caller of its own, the queued calls are discarded with it.
    ~DelayedCallerProxy();
    DelayedCallerProxy(const DelayedCallerProxy&) = delete;
    DelayedCallerProxy& operator=(const DelayedCallerProxy&) = delete;

    void Call(boost::function<void()> call, std::source_location location = std::source_location::current());

    // Every call posted so far lapses; a call already running completes.
    void Cancel();
    // After a Cancel, calls posted from now on run again; those posted before stay lapsed.
    void Rearm();
    bool IsAlive() const;

    // Null when the proxy posts through PN::MainThreadCaller.
    DelayedCaller* OwnCaller() const { return caller_.get(); }

private:
    using AliveFlag = std::shared_ptr<std::atomic<bool>>;
    static void RunIfAlive(const AliveFlag& alive, const boost::function<void()>& call);
    AliveFlag CurrentFlag() const;

    mutable std::mutex aliveMutex_; // guards the pointer, not the flag it points to
    AliveFlag alive_;
    std::unique_ptr<DelayedCaller> caller_;
};

// Hands the given shared pointers to the main thread so that the last reference
// (and the object's destruction) drops there. On the main thread it does nothing
// beyond dropping its own copies. Pass the holder's own pointers by std::move.
template <typename... Pointers>
void ReleaseOnMainThread(Pointers... pointers)
{
    if (IsMainThread())
        return;
    MainThreadCaller().Call([held = std::make_tuple(std::move(pointers)...)] { (void)held; },
                            std::source_location::current());
}

} // namespace PN
