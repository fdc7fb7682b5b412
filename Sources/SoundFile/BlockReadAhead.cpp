#include "SoundFile/BlockReadAhead.h"

#include "Utils/BigStackThread.h"
#include "Utils/ThreadEdge.h"
#include "Utils/Threads.h"

#include <sched.h>

namespace PN {

namespace {

bool TwoProcessors()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
}

} // namespace

BlockReadAhead::BlockReadAhead(SoundDataPtr data, int blockFrames)
    : data_(std::move(data)), blockFrames_(std::max(blockFrames, 1))
{
    const size_t values = static_cast<size_t>(blockFrames_) * static_cast<size_t>(data_->ChannelCount());
    if (!TwoProcessors()) {
        batches_[0].samples.resize(values);
        return;
    }
    for (Batch& batch : batches_)
        batch.samples.resize(values * kBatchBlocks);
    const NewThreadQOS qos = CurrentThreadQOS();
    thread_ = std::make_unique<BigStackThread>([this, qos] {
        ConfigureNewThread("Export reader", qos);
        Feed();
    });
}

BlockReadAhead::~BlockReadAhead()
{
    if (!thread_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopNow_.store(true);
    changed_.notify_all();
    thread_->Join();
}

int BlockReadAhead::Next(const float*& samples)
{
    if (!thread_) {
        // One block at a time on the caller's thread.
        Batch& batch = batches_[0];
        if (ended_)
            return 0;
        const int got = data_->GetSamples(batch.samples.data(), position_, blockFrames_);
        if (got <= 0) {
            ended_ = true;
            return 0;
        }
        position_ += got;
        samples = batch.samples.data();
        return got;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (holding_) {
            const Batch& batch = batches_[first_];
            if (taken_ < batch.blocks) {
                samples = batch.samples.data() + static_cast<size_t>(taken_) * blockFrames_ * data_->ChannelCount();
                return batch.counts[taken_++];
            }
            holding_ = false;
            const bool last = batch.blocks < kBatchBlocks;
            first_ = (first_ + 1) % kBatches;
            --filled_;
            changed_.notify_all();
            if (last)
                return 0;
        }
        changed_.wait(lock, [this] { return filled_ > 0 || finished_; });
        if (filled_ == 0) {
            if (failure_)
                std::rethrow_exception(failure_);
            return 0;
        }
        holding_ = true;
        taken_ = 0;
    }
}

void BlockReadAhead::Feed()
{
    const std::exception_ptr failure = CatchAtThreadEdge([this] {
        for (int next = 0;; next = (next + 1) % kBatches) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return filled_ < kBatches || stopping_; });
                if (stopping_)
                    return;
            }
            // Only the batches past the filled ones are written here; the
            // caller reads none of them until they are counted in.
            Batch& batch = batches_[next];
            Fill(batch);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++filled_;
            }
            changed_.notify_all();
            if (batch.blocks < kBatchBlocks)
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

void BlockReadAhead::Fill(Batch& batch)
{
    const size_t values = static_cast<size_t>(blockFrames_) * static_cast<size_t>(data_->ChannelCount());
    batch.blocks = 0;
    while (batch.blocks < kBatchBlocks) {
        if (stopNow_.load())
            return;
        const int got = data_->GetSamples(batch.samples.data() + values * batch.blocks, position_, blockFrames_);
        if (got <= 0)
            return;
        position_ += got;
        batch.counts[batch.blocks++] = got;
    }
}

} // namespace PN
