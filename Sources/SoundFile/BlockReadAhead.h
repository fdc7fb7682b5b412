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
#include <memory>

namespace PN {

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
    struct Batch;
    class Ring;

    bool Fill(Batch& batch, const std::atomic<bool>& stopping);

    const SoundDataPtr data_;
    const int blockFrames_;
    SampleTime position_ = 0; // the reading thread's alone once it runs
    Batch* held_ = nullptr;   // the batch whose blocks are being given
    int taken_ = 0;           // blocks of it given to the caller
    // Last: it starts reading once everything above is made.
    std::unique_ptr<Ring> ring_;
};

} // namespace PN
