#pragma once
// The hand-over between the thread that feeds a real-time recogniser with
// recorded samples and the recogniser's worker: a pending buffer and the
// finished and stop flags under one lock, with a condition the worker waits
// on. The feeding side only ever waits for a vector append.

#include "SoundFile/SoundData.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace PN {

class RealtimeInput {
public:
    // Appends the samples unless the input is finished, stopped or nobody
    // takes it any more (the worker has ended); returns count either way.
    int Accept(const float* samples, SampleTime count);
    void Finish();
    void Stop();
    // Also read without the lock by the worker and the main-thread deliveries.
    bool Stopped() const { return stop_.load(); }

    // Worker: waits until there are samples, the input is finished or a stop
    // came; false on a stop. Otherwise moves the pending samples into `taken`.
    bool Take(std::vector<float>& taken, bool& finished);
    // Worker: nothing will take samples any more; those pending are let go.
    void EndWorker();

    size_t PendingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<float> pending_;
    bool finished_ = false;
    bool workerEnded_ = false;
    std::atomic<bool> stop_{false};
};

} // namespace PN
