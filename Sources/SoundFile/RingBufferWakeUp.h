#pragma once
// A wake-up for one waiting thread that cannot be lost and never locks the
// waking side, so that an audio callback may wake a worker or a blocked reader.
//
//   wake.WaitUntil([&] { return stored > 0 || closed; });   // the one waiter
//   stored += n; wake.Wake();                               // any other thread
//
// The waiter raises its flag before it checks the condition for the last time;
// the waker changes the state before it looks at the flag. Both use
// sequentially consistent operations, so at least one of the two sees the
// other: either the waiter sees the new state, or the waker sees the flag and
// posts. The state itself must be atomic or read under the waker's own lock.

#include "Utils/Semaphore.h"

#include <atomic>

namespace PN {

class WakeUp {
public:
    // Returns once `ready()` is true; `ready` may take locks of its own.
    template <typename Ready>
    void WaitUntil(Ready&& ready)
    {
        while (!ready()) {
            waiting_.store(true);
            if (ready()) {
                // A waker that took the flag meanwhile is about to post: take its
                // post, so that the semaphore is back at zero between waits.
                if (!waiting_.exchange(false))
                    semaphore_.Wait();
                return;
            }
            semaphore_.Wait();
        }
    }

    // No lock, no allocation; a system call only when the waiter sleeps.
    void Wake()
    {
        if (waiting_.load() && waiting_.exchange(false))
            semaphore_.Post();
    }

private:
    std::atomic<bool> waiting_{false};
    MySemaphore semaphore_;
};

} // namespace PN
