/*
 * Passes samples from a feeding thread to one worker through a buffer under a mutex; a stop
 * outranks samples still pending.
 */
#include "Speech/RealtimeInput.h"

namespace PN {

int RealtimeInput::Accept(const float* samples, SampleTime count)
{
    if (count <= 0)
        return 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_.load() || finished_ || workerEnded_)
            return int(count);
        pending_.insert(pending_.end(), samples, samples + count);
    }
    condition_.notify_all();
    return int(count);
}

void RealtimeInput::Finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    condition_.notify_all();
}

void RealtimeInput::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock although atomic: otherwise the worker could test its condition, miss
        // the change and sleep through the notification.
        stop_.exchange(true);
    }
    condition_.notify_all();
}

bool RealtimeInput::Take(std::vector<float>& taken, bool& finished)
{
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return stop_.load() || finished_ || !pending_.empty(); });
    if (stop_.load())
        return false;
    taken.clear();
    taken.swap(pending_);
    // Read under the same lock as the swap: once true, Accept appends nothing more, so these
    // samples are the last.
    finished = finished_;
    return true;
}

void RealtimeInput::EndWorker()
{
    std::lock_guard<std::mutex> lock(mutex_);
    workerEnded_ = true;
    // The swap with a temporary releases the memory, which clear() would keep.
    std::vector<float>().swap(pending_);
}

size_t RealtimeInput::PendingCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

} // namespace PN
