#pragma once
// A bounded first-in first-out queue of interleaved float frames between one
// producer thread and one consumer thread. The producer writes through the
// SoundDestination side, the consumer reads through the SoundSource side:
//
//   PN::RingBuffer ring(48000, 2, 48000, /*blockingRead*/ true, /*blockingWrite*/ false);
//   ring.AcceptSamples(input, frames);        // producer: what does not fit is dropped
//   int n = ring.GetSamples(out, frames);     // consumer: waits for at least one frame
//
// Either side may block: a blocking read of an empty ring waits for data, a
// blocking write into a full ring waits for room, until Close. A side that does
// not block never waits, never locks and never allocates, so it may run on an
// audio callback thread, and waking a waiting side never locks either.
//
// Only one thread may read and one thread may write at a time.

#include "SoundFile/SoundDestination.h"
#include "SoundFile/SoundSource.h"
#include "Utils/RTEntry.h"

#include <memory>

namespace PN {

class RingBuffer : public SoundSource, public SoundDestination {
public:
    // Room for `capacityFrames` frames, made once and never reallocated.
    RingBuffer(double frameRate, int channelCount, SampleTime capacityFrames, bool blockingRead, bool blockingWrite);
    ~RingBuffer() override;

    using SoundSource::ChannelCount;
    using SoundSource::FrameRate;

    // Final: blocked reads and writes return, and later ones no longer wait.
    void Close();
    bool IsClosed() const;

    // Consumer side: drops everything stored; returns the frames dropped.
    SampleTime Flush();

    SampleTime AvailableFrames() const;
    SampleTime CapacityFrames() const;

    // At most `frames` frames are stored from now on (0 up to the capacity);
    // frames already stored above the limit stay and are read as usual.
    void SetCapacityLimit(SampleTime frames);
    SampleTime CapacityLimit() const;

    // Names the ring's own memory to `regions` before a real-time thread uses it.
    void MLock(PlatformMemoryRegions& regions);

protected:
    // The consumer: up to `count` frames.
    PN_RT_ENTRY int DoGetSamples(float* out, SampleTime count) override; // when not blocking
    // The producer: up to `count` frames (all of them when writes block, unless closed).
    PN_RT_ENTRY int DoAcceptSamples(const float* frames, SampleTime count) override; // when not blocking

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace PN
