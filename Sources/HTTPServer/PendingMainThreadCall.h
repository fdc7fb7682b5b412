#pragma once
// A script call that a worker hands to the main thread and waits for, and
// that can be given up: by the server when it stops (the main thread may be
// the one stopping it, waiting for this very worker) and by the worker when
// its time limit passes. A call given up before it ran never runs; an answer
// that comes after it was given up is dropped, and a question the call has
// put on screen is closed (Utils/CallWithdrawal.h). Once the call has
// committed to an answer (the user answered its question in time), the time
// limit no longer applies.

#include "Utils/CallWithdrawal.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace PN {

class PendingMainThreadCall {
public:
    using Clock = std::chrono::steady_clock;

    // Posts `call` to the main thread's run loop.
    static std::shared_ptr<PendingMainThreadCall> Post(std::function<bool()> call);

    // The call's result, or nothing when it was given up or the deadline passed
    // first (then it is given up).
    std::optional<bool> Wait(std::optional<Clock::time_point> deadline);

    // Releases the waiter at once; the call runs no more if it has not started.
    void GiveUp();

private:
    enum class State { Queued, Running, Done, GivenUp };
    void Run(const std::function<bool()>& call);

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Queued;
    bool result_ = false;
    const CallWithdrawalPtr withdrawal_ = std::make_shared<CallWithdrawal>();
};
using PendingMainThreadCallPtr = std::shared_ptr<PendingMainThreadCall>;

} // namespace PN
