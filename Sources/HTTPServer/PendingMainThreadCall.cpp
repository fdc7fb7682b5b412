/*
 * Carries one bool-returning call from a waiting thread to the main thread and its result back.
 * Post shares the object between the waiter and the queued function; Run, Wait and GiveUp then
 * settle the outcome through state_ under the mutex.
 */
#include "HTTPServer/PendingMainThreadCall.h"

#include "Utils/DelayedCall.h"

namespace PN {

std::shared_ptr<PendingMainThreadCall> PendingMainThreadCall::Post(std::function<bool()> call)
{
    auto pending = std::make_shared<PendingMainThreadCall>();
    // The posted function owns what it needs: the waiter may be gone when it runs.
    MainThreadCaller().Call([pending, call = std::move(call)] { pending->Run(call); });
    return pending;
}

void PendingMainThreadCall::Run(const std::function<bool()>& call)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::GivenUp)
            return;
        state_ = State::Running;
    }
    bool result = false;
    // The call runs without the mutex, so GiveUp can get in meanwhile. An exception counts as the
    // answer false, which also keeps the waiter from being left without one.
    try {
        CallWithdrawalScope scope(withdrawal_);
        result = call();
    } catch (...) {
        result = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // GiveUp or a passed deadline changed the state during the call, so the late result is
        // dropped.
        if (state_ != State::Running)
            return;
        state_ = State::Done;
        result_ = result;
    }
    changed_.notify_all();
}

std::optional<bool> PendingMainThreadCall::Wait(std::optional<Clock::time_point> deadline)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto finished = [this] { return state_ == State::Done || state_ == State::GivenUp; };
    if (deadline && !changed_.wait_until(lock, *deadline, finished)) {
        // Past the limit, unless the call has committed to its answer.
        lock.unlock();
        const bool withdrawn = withdrawal_->Withdraw();
        lock.lock();
        if (!withdrawn)
            changed_.wait(lock, finished);
    } else if (!deadline) {
        changed_.wait(lock, finished);
    }
    // Tested first because the call may have finished while the lock was released for Withdraw;
    // that answer still counts.
    if (state_ == State::Done)
        return result_;
    state_ = State::GivenUp;
    return std::nullopt;
}

void PendingMainThreadCall::GiveUp()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A finished result stays available to a waiter that has not woken yet.
        if (state_ == State::Done)
            return;
        state_ = State::GivenUp;
    }
    withdrawal_->Withdraw();
    changed_.notify_all();
}

} // namespace PN
