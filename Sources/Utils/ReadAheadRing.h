#pragma once
// Batches made ahead of the one who uses them, in a ring of three: on a
// thread of its own where the process may use two processors, so that making
// the next batches overlaps what the caller does with this one; else on the
// caller's thread, one batch per call. Either way `fill` is called for the
// same batches in the same order, and what it throws reaches the caller:
//
//   PN::ReadAheadRing<Batch, std::thread> ring("MP3 reader", size, fill);
//   while (const Batch* batch = ring.Next())
//       Encode(*batch);
//
// `Batch` has an `int blocks`: a batch filled with none is not handed over.
// `Thread` is std::thread, or BigStackThread where `fill` may touch Scheme
// values. For the few readers that hand work over this way; not for headers
// included all over.

#include "Utils/ThreadEdge.h"
#include "Utils/Threads.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <sched.h>

namespace PN {

template <class Batch, class Thread>
class ReadAheadRing {
public:
    // Readies the batches with `size(batch, ahead)` (all of them when read
    // ahead on a thread, only the first when not) and, when ahead, starts the
    // thread, named `threadName`, at the caller's QOS. `fill(batch, stopping)`
    // fills a batch, setting its `blocks`, and returns false once no batch
    // follows; `stopping` turns true when the ring is being destroyed, for a
    // long fill to look at between its blocks.
    ReadAheadRing(const char* threadName, const std::function<void(Batch&, bool ahead)>& size,
                  std::function<bool(Batch&, const std::atomic<bool>& stopping)> fill)
        : fill_(std::move(fill))
    {
        const bool ahead = TwoProcessors();
        for (int b = 0; b < (ahead ? kBatches : 1); ++b)
            size(batches_[b], ahead);
        if (!ahead)
            return;
        const NewThreadQOS qos = CurrentThreadQOS();
        thread_ = std::make_unique<Thread>([this, threadName, qos] {
            ConfigureNewThread(threadName, qos);
            Feed();
        });
    }

    // Stops the thread once its current `fill` returns.
    ~ReadAheadRing()
    {
        if (!thread_)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_.store(true);
        }
        changed_.notify_all();
        if constexpr (requires(Thread& t) { t.join(); })
            thread_->join();
        else
            thread_->Join();
    }

    ReadAheadRing(const ReadAheadRing&) = delete;
    ReadAheadRing& operator=(const ReadAheadRing&) = delete;

    // Gives back the batch held, if any, and waits for the next: valid until
    // the next call or Release(); null after the last. Rethrows what filling
    // it threw.
    Batch* Next()
    {
        if (!thread_) {
            Batch& batch = batches_[0];
            while (!ended_) {
                ended_ = !fill_(batch, stopping_);
                if (batch.blocks > 0)
                    return &batch;
            }
            return nullptr;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        ReleaseHeld();
        changed_.wait(lock, [this] { return filled_ > 0 || finished_; });
        if (filled_ == 0) {
            if (failure_)
                std::rethrow_exception(failure_);
            return nullptr;
        }
        holding_ = true;
        return &batches_[first_];
    }

    // Gives back the batch held, so that the thread may fill it again.
    void Release()
    {
        if (!thread_)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        ReleaseHeld();
    }

private:
    static constexpr int kBatches = 3;

    static bool TwoProcessors()
    {
        cpu_set_t allowed;
        return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
    }

    // Under mutex_.
    void ReleaseHeld()
    {
        if (!holding_)
            return;
        holding_ = false;
        first_ = (first_ + 1) % kBatches;
        --filled_;
        changed_.notify_all();
    }

    void Feed()
    {
        const std::exception_ptr failure = CatchAtThreadEdge([this] {
            for (int next = 0;; next = (next + 1) % kBatches) {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    changed_.wait(lock, [this] { return filled_ < kBatches || stopping_.load(); });
                    if (stopping_.load())
                        return;
                }
                // Only the batches past the filled ones are written here; the
                // caller holds none of them until they are counted in.
                Batch& batch = batches_[next];
                const bool more = fill_(batch, stopping_);
                if (batch.blocks > 0) {
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        ++filled_;
                    }
                    changed_.notify_all();
                }
                if (!more)
                    return;
            }
        });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            failure_ = failure;
            finished_ = true;
        }
        changed_.notify_all();
    }

    const std::function<bool(Batch&, const std::atomic<bool>&)> fill_;
    Batch batches_[kBatches];
    bool ended_ = false; // without a thread: `fill` has said no batch follows
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: batches first_ .. first_ + filled_ - 1 (in the ring)
    // are ready, the first of them held by the caller while holding_.
    int first_ = 0, filled_ = 0;
    bool holding_ = false, finished_ = false;
    // Written under mutex_; also read by `fill`, between its blocks.
    std::atomic<bool> stopping_{false};
    std::exception_ptr failure_;
    std::unique_ptr<Thread> thread_; // last: it starts once everything above is made
};

} // namespace PN
