/*
 * Runs registered callbacks in order of registration whenever the host calls FireTimers, and uses
 * the tick switch to ask for ticks only while entries exist. A Timer owns at most one registration
 * through its id and gives it up on Stop or destruction, so the manager must outlive a running
 * Timer.
 */
#include "InterfaceEngine/TimerManager.h"

#include "Utils/Assert.h"

#include <algorithm>

namespace PN {

namespace {
int lastTimerId = 0; // main thread only
} // namespace

TimerManager::TimerManager(TickSwitch tickSwitch) : tickSwitch_(std::move(tickSwitch)) {}

TimerManager::~TimerManager()
{
    PN_ASSERT(timers_.empty()).Value("timers_.size()", timers_.size());
    if (!timers_.empty()) {
        timers_.clear();
        tickSwitch_(false);
    }
}

int TimerManager::AddTimer(const Callback& callback)
{
    const int id = ++lastTimerId;
    if (timers_.empty())
        tickSwitch_(true);
    timers_.push_back({id, callback});
    return id;
}

void TimerManager::RemoveTimer(int id)
{
    const auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Entry& e) { return e.id == id; });
    PN_ASSERT(it!=timers_.end());
    if (it == timers_.end())
        return;
    timers_.erase(it);
    if (timers_.empty())
        tickSwitch_(false);
}

void TimerManager::FireTimers()
{
    // Iterates over copied ids because a callback may add or remove entries, which would
    // invalidate iterators into timers_. An id removed meanwhile is simply not found.
    std::vector<int> ids;
    ids.reserve(timers_.size());
    for (const Entry& e : timers_)
        ids.push_back(e.id);
    for (int id : ids)
        FireTimer(id);
}

void TimerManager::FireTimer(int id)
{
    const auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == timers_.end())
        return;
    // A copy: the callback may remove its own entry while it runs.
    const Callback callback = it->callback;
    callback();
}

TimerManager::Timer::Timer(TimerManager* manager, Callback callback)
    : manager_(manager), callback_(std::move(callback))
{
}

TimerManager::Timer::~Timer() { Stop(); }

void TimerManager::Timer::Start()
{
    if (id_ != 0 || callback_.empty())
        return;
    id_ = manager_->AddTimer(callback_);
}

void TimerManager::Timer::Stop()
{
    if (id_ == 0)
        return;
    const int id = id_;
    // Cleared before removal, so a nested Stop reached through the tick switch does nothing.
    id_ = 0;
    manager_->RemoveTimer(id);
}

} // namespace PN
