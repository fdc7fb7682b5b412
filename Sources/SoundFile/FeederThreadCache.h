#pragma once
// The memory window of the playback read-ahead (PN::FeederThread): a circular
// store of 441,000 frames indexed on the played timeline, which the feeder's
// worker fills ahead of the reader (and, unless forward-only, behind it) in
// blocks of at most 512 frames, and which the audio thread reads without locks.
//
// Timeline positions are taken modulo the timeline's length; the window itself
// counts positions without wrapping ("unwrapped"), so that it runs on across
// the end of the timeline while playback loops. The unwrapped position of a
// timeline position t is the first position at or after the window's start
// that falls on t.
//
// Threads: the worker calls WaitForRequest and FillCache; the audio thread
// calls Read; the control thread calls the rest. SetLength must not run while a
// Read is in progress (the feeder calls it from the reading thread).

#include "SoundFile/SoundData.h"
#include "SoundFile/RingBufferWakeUp.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace PN {

class BidirectionalCache {
public:
    static constexpr SampleTime kCapacity = 441000;
    static constexpr SampleTime kHalfCapacity = kCapacity / 2;
    static constexpr int kBlockFrames = 512;
    // Frames that Start waits for (or the whole timeline when it is shorter).
    static constexpr SampleTime kPreRoll = 22050;

    BidirectionalCache(int channelCount, SampleTime length, bool forwardOnly);
    BidirectionalCache(const BidirectionalCache&) = delete;
    BidirectionalCache& operator=(const BidirectionalCache&) = delete;

    // What the worker should fetch next: the timeline position of the block, or
    // -1 for nothing. The worker calls it under the request lock (through
    // WaitForRequest); it may restart the window at the reader's position.
    SampleTime NextRequest(int& count, bool& forward);

    // Blocks until there is something to fetch (the position) or the cache is
    // stopped (-1). `generation` identifies the timeline the request was made
    // for; FillCache drops blocks of an older one.
    SampleTime WaitForRequest(int& count, bool& forward, uint64_t& generation);

    // Stores a fetched block that continues the window at either end; a block
    // that fits neither end is dropped.
    void FillCache(SampleTime position, const float* frames, int count, uint64_t generation);

    // The audio thread's read of `count` frames from timeline position
    // `position`: frames outside the window come out as silence and are
    // counted as missed. Never blocks, never allocates; returns `count`.
    SampleTime Read(float* out, SampleTime position, SampleTime count);

    void SetWantedPosition(SampleTime position);
    SampleTime WantedPosition() const;
    // Frames in the window at or after the reader's position (the timeline's
    // length once the window holds all of it).
    SampleTime FramesAhead() const;

    // Blocks until the pre-roll lies ahead of the reader or AbortWait is called.
    void WaitForData();
    // Blocks until `frames` frames (at most the timeline's length) lie ahead of
    // the reader or AbortWait is called.
    void WaitForFramesAhead(SampleTime frames);
    void AbortWait();

    void Stop();
    // Clears the stop and abort flags, for a new start.
    void ClearStop();

    // A new timeline: the window is emptied at once, so that no frame of the old
    // timeline is ever read as one of the new, and blocks still being fetched
    // for the old one are dropped.
    void SetLength(SampleTime length);
    SampleTime Length() const;
    // Empties the window. Like SetLength, not while a Read is in progress.
    void Reset();

    // The reads that lacked a frame and the frames played as silence since the
    // last call; both start again from 0.
    void TakeUnderrunCounts(int64_t& reads, int64_t& frames);

    int ChannelCount() const { return channelCount_; }
    // Names the store to `regions` before the audio thread reads it.
    void MLock(PlatformMemoryRegions& regions);
    // The window's bounds in unwrapped positions.
    SampleTime WindowBegin() const { return lo_.load(std::memory_order_acquire); }
    SampleTime WindowEnd() const { return hi_.load(std::memory_order_acquire); }

private:
    SampleTime Unwrap(SampleTime position, SampleTime lo, SampleTime length) const;
    float* FrameAt(SampleTime unwrapped);
    void CopyIn(SampleTime unwrapped, const float* frames, SampleTime count);
    void CopyOut(float* out, SampleTime unwrapped, SampleTime count) const;
    void ResetLocked();

    const int channelCount_;
    const bool forwardOnly_;
    std::vector<float> storage_;

    std::atomic<SampleTime> length_;
    std::atomic<SampleTime> wanted_{0};
    // The window [lo_, hi_). The worker writes a block's frames before it moves
    // the bound that exposes them, and moves the far bound before it reuses
    // that bound's storage; when it restarts the window it moves lo_ first.
    // Read loads hi_ before lo_, so the pair it sees is never wider than a
    // window that existed.
    std::atomic<SampleTime> lo_{0};
    std::atomic<SampleTime> hi_{0};
    std::atomic<int64_t> missedReads_{0};
    std::atomic<int64_t> missedFrames_{0};

    // Guards stop_, the worker's restarts of the window and the generation's
    // changes; whoever also needs the fill lock takes this one first.
    std::mutex requestMutex_;
    bool stop_ = false;
    uint64_t generation_ = 0; // changed under both locks
    // The worker's wait: the audio thread wakes it without taking a lock.
    WakeUp workerWake_;

    // Window updates run under it; WaitForData waits on dataCondition_.
    mutable std::mutex fillMutex_;
    std::condition_variable dataCondition_;
    bool abortWait_ = false;
};

} // namespace PN
