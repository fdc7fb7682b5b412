/*
 * Passes calls from pushing threads to the draining one, and derives the timer period from whether
 * drains find work. One mutex guards both the queue and the sleep flag.
 */
#include "Utils/MainLoopPump.h"

#include <exception>
#include <utility>

#include "Utils/Logging.h"
#include "Utils/ThreadEdge.h"

namespace PN {

bool GuiCallQueue::Push(boost::function<void()> call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    return std::exchange(asleep_, false);
}

bool GuiCallQueue::SleepIfEmpty()
{
    std::lock_guard<std::mutex> lock(mutex_);
    asleep_ = calls_.empty();
    return asleep_;
}

bool GuiCallQueue::Drain()
{
    std::vector<boost::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping under the lock and running outside it lets a call push another without
        // deadlock; that one waits for the next drain.
        calls.swap(calls_);
    }
    for (auto& call : calls) {
        RunAtThreadEdge("A main-thread pass", call);
    }
    return !calls.empty();
}

bool GuiCallQueue::IsEmpty() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.empty();
}

int MainLoopPumpTiming::OnTick(bool ranAny)
{
    if (ranAny) {
        idleTicks_ = 0;
        if (fast_)
            return 0;
        fast_ = true;
        return kFastPeriodMs;
    }
    if (!fast_)
        return 0;
    // At 16 ms, 180 empty ticks last about 2.9 seconds; one busy tick restarts the count.
    if (++idleTicks_ < kIdleTicksBeforeSlow)
        return 0;
    fast_ = false;
    idleTicks_ = 0;
    return kSlowPeriodMs;
}

} // namespace PN
