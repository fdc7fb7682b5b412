#include "Utils/CallWithdrawal.h"

#include "Utils/Assert.h"
#include "Utils/DelayedCall.h"
#include "Utils/RunLoop.h"

namespace PN {
namespace {

CallWithdrawalPtr& CurrentSlot()
{
    // Main thread only; never destroyed, for calls still running at exit.
    static auto* current = new CallWithdrawalPtr;
    return *current;
}

} // namespace

bool CallWithdrawal::Withdraw()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Committed)
            return false;
        if (state_ == State::Withdrawn)
            return true;
        state_ = State::Withdrawn;
    }
    MainThreadCaller().Call([self = shared_from_this()] { self->CloseLatest(); });
    return true;
}

bool CallWithdrawal::Commit()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Withdrawn)
        return false;
    state_ = State::Committed;
    return true;
}

bool CallWithdrawal::IsWithdrawn() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::Withdrawn;
}

int CallWithdrawal::AddCloser(std::function<void()> close)
{
    PN_ASSERT(IsMainThread());
    const int id = nextCloser_++;
    closers_.emplace(id, std::move(close));
    return id;
}

void CallWithdrawal::RemoveCloser(int id)
{
    PN_ASSERT(IsMainThread());
    closers_.erase(id);
    // Dialogs are closed one at a time, the latest first: a modal loop ends
    // only once the loops opened inside it have ended.
    if (IsWithdrawn() && !closers_.empty())
        MainThreadCaller().Call([self = shared_from_this()] { self->CloseLatest(); });
}

void CallWithdrawal::CloseLatest()
{
    if (closers_.empty())
        return;
    // A copy: closing may run the loop that removes the closer.
    const std::function<void()> close = closers_.rbegin()->second;
    close();
}

CallWithdrawalPtr CurrentCallWithdrawal()
{
    return IsMainThread() ? CurrentSlot() : nullptr;
}

CallWithdrawalScope::CallWithdrawalScope(CallWithdrawalPtr withdrawal)
{
    PN_ASSERT(IsMainThread());
    previous_ = std::move(CurrentSlot());
    CurrentSlot() = std::move(withdrawal);
}

CallWithdrawalScope::~CallWithdrawalScope()
{
    CurrentSlot() = std::move(previous_);
}

} // namespace PN
