#pragma once
// A sound's frames in order, block by block, read ahead of the caller: on a
// thread of its own where the process may use two processors, so that
// computing the next blocks (a stretch, a resampling, a decoding) overlaps
// what the caller does with this one (converting and writing it); else on
// the caller's thread. Either way the caller gets the same blocks, read by
// the same calls in the same order:
//
//   PN::BlockReadAhead ahead(data, 4096);
//   for (const float* block; int frames = ahead.Next(block);)
//       Write(block, frames);

#include "SoundFile/SoundData.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace PN {

class BigStackThread;

class BlockReadAhead {
public:
    // Reads `data` from frame 0 in calls of `blockFrames` frames each, the
    // next starting where the previous one ended, until one returns none.
    BlockReadAhead(SoundDataPtr data, int blockFrames);
    // Stops the reading thread once its current block is read.
    ~BlockReadAhead();

    BlockReadAhead(const BlockReadAhead&) = delete;
    BlockReadAhead& operator=(const BlockReadAhead&) = delete;

    // The frames of the next block (0 after the last) and, in `samples`, its
    // interleaved samples, valid until the next call. Rethrows what reading
    // the block threw.
    int Next(const float*& samples);

private:
    // Blocks handed over at a time: few enough hand-overs that waking the
    // other thread costs nothing beside the work on each side.
    static constexpr int kBatchBlocks = 16;
    static constexpr int kBatches = 3;

    struct Batch {
        std::vector<float> samples; // kBatchBlocks blocks of blockFrames_ frames
        int counts[kBatchBlocks];   // the frames each block holds
        int blocks = 0;             // fewer than kBatchBlocks after the last
    };

    void Feed();
    void Fill(Batch& batch);

    const SoundDataPtr data_;
    const int blockFrames_;
    SampleTime position_ = 0; // the reading thread's alone once it runs
    bool ended_ = false;      // likewise: a read has returned no frames
    Batch batches_[kBatches];
    int taken_ = 0; // blocks of the held batch given to the caller
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: batches first_ .. first_ + filled_ - 1 (in the ring)
    // are ready, the first of them read by the caller while holding_.
    int first_ = 0, filled_ = 0;
    bool holding_ = false, finished_ = false, stopping_ = false;
    // Also read between the blocks of a batch: a slow chain's batch may take seconds.
    std::atomic<bool> stopNow_{false};
    std::exception_ptr failure_;
    // Last: it starts once everything above is made. A thread that may touch
    // Scheme values, as an effect's frames may.
    std::unique_ptr<BigStackThread> thread_;
};

} // namespace PN
