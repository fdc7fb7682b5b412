/*
 * Keeps a sliding window of the timeline in a circular store, where an unwrapped position's slot
 * is its remainder modulo the capacity. The worker alternates between asking for the next block,
 * chosen from the reader's position and the window's bounds, and storing it at the end it
 * continues. Reads publish where they end, which drives the next request, copy what the window
 * holds and then check the bounds again instead of locking. Waiting threads are released by stored
 * blocks or by an abort. Changes of the timeline take the request lock, then the fill lock.
 */
#include "SoundFile/FeederThreadCache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace PN {
namespace {

// Division rounding down, where C++ rounds towards zero. Filling backward takes the window's start
// below 0, and position -1 on a timeline of 1000 belongs to lap -1, not lap 0.
SampleTime FloorDiv(SampleTime a, SampleTime b)
{
    const SampleTime q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The non-negative remainder, for b > 0.
SampleTime Mod(SampleTime a, SampleTime b)
{
    const SampleTime r = a % b;
    return r < 0 ? r + b : r;
}

} // namespace

BidirectionalCache::BidirectionalCache(int channelCount, SampleTime length, bool forwardOnly)
    : channelCount_(std::max(channelCount, 1)), forwardOnly_(forwardOnly),
      storage_(static_cast<size_t>(channelCount_) * static_cast<size_t>(kCapacity), 0.0f), length_(length)
{
}

// Needs length > 0; the result lies in [lo, lo + length). With length 1000 and lo 1300, position
// 250 gives 1250 in lo's own lap, which is before the window, so it becomes 2250.
SampleTime BidirectionalCache::Unwrap(SampleTime position, SampleTime lo, SampleTime length) const
{
    SampleTime u = Mod(position, length) + FloorDiv(lo, length) * length;
    if (u < lo)
        u += length;
    return u;
}

float* BidirectionalCache::FrameAt(SampleTime unwrapped)
{
    return storage_.data() + static_cast<size_t>(Mod(unwrapped, kCapacity)) * static_cast<size_t>(channelCount_);
}

void BidirectionalCache::CopyIn(SampleTime unwrapped, const float* frames, SampleTime count)
{
    // The store wraps at most once, as a block is far shorter than the capacity: 512 frames at
    // 440,800 put 200 at the end and 312 at the beginning.
    const SampleTime frame = Mod(unwrapped, kCapacity);
    const SampleTime first = std::min(count, kCapacity - frame);
    const size_t frameBytes = static_cast<size_t>(channelCount_) * sizeof(float);
    std::memcpy(FrameAt(unwrapped), frames, static_cast<size_t>(first) * frameBytes);
    if (count > first)
        std::memcpy(storage_.data(), frames + first * channelCount_, static_cast<size_t>(count - first) * frameBytes);
}

void BidirectionalCache::CopyOut(float* out, SampleTime unwrapped, SampleTime count) const
{
    const SampleTime frame = Mod(unwrapped, kCapacity);
    // The same split as in CopyIn; `count` must not exceed the capacity.
    const SampleTime first = std::min(count, kCapacity - frame);
    const size_t frameBytes = static_cast<size_t>(channelCount_) * sizeof(float);
    std::memcpy(out, storage_.data() + frame * channelCount_, static_cast<size_t>(first) * frameBytes);
    if (count > first)
        std::memcpy(out + first * channelCount_, storage_.data(), static_cast<size_t>(count - first) * frameBytes);
}

SampleTime BidirectionalCache::NextRequest(int& count, bool& forward)
{
    const SampleTime length = length_.load();
    if (length <= 0)
        return -1;
    const SampleTime lo = lo_.load();
    const SampleTime hi = hi_.load();
    // A reader that jumped back before lo unwraps one lap later and so lands past hi. With length
    // 1,000,000 and window 500,000 to 720,500, position 400,000 becomes 1,400,000, which restarts
    // the window there.
    const SampleTime wanted = Unwrap(wanted_.load(), lo, length);

    if (hi < wanted) {
        // The reader is past the window: start a new one where it reads. The
        // bound that empties the window moves first.
        lo_.store(wanted, std::memory_order_release);
        hi_.store(wanted, std::memory_order_release);
        count = kBlockFrames;
        forward = true;
        return Mod(wanted, length);
    }
    // A timeline shorter than the store ends up here: it then loops from memory with no further
    // fetches.
    if (hi - lo >= length)
        return -1; // the window holds the whole timeline

    // Frames ahead come first; the part behind is filled only once half the capacity lies ahead.
    // With 220,400 ahead, the request is for the 100 still lacking.
    const SampleTime ahead = hi - wanted;
    if (ahead < kHalfCapacity) {
        count = static_cast<int>(std::min<SampleTime>(kHalfCapacity - ahead, kBlockFrames));
        forward = true;
        return Mod(hi, length);
    }

    const SampleTime room = kHalfCapacity - (wanted - lo);
    if (room < 1 || forwardOnly_)
        return -1;
    forward = false;
    // Asks whether a full block before lo stays within one lap. With length 1000 and lo 300 it
    // would start at -212, so the block is cut to the 300 frames since the start, or to `room` if
    // that is less: room 100 gives position 200.
    if (FloorDiv(lo - kBlockFrames, length) == FloorDiv(lo - 1, length)) {
        count = static_cast<int>(std::min<SampleTime>(room, kBlockFrames));
        return Mod(lo - count, length);
    }
    // A backward block never crosses the timeline's start: it stops there.
    const SampleTime sinceStart = Mod(lo - 1, length) + 1;
    if (sinceStart <= room) {
        count = static_cast<int>(sinceStart);
        return 0;
    }
    count = static_cast<int>(room);
    return sinceStart - room;
}

SampleTime BidirectionalCache::WaitForRequest(int& count, bool& forward, uint64_t& generation)
{
    SampleTime position = -1;
    bool stopped = false;
    workerWake_.WaitUntil([&] {
        // Position and generation are taken under one hold of the lock that SetLength also needs,
        // so they describe the same timeline. The stop flag is tested first and wins over pending
        // work.
        std::lock_guard<std::mutex> lock(requestMutex_);
        stopped = stop_;
        if (stopped)
            return true;
        generation = generation_;
        position = NextRequest(count, forward);
        return position >= 0;
    });
    return stopped ? -1 : position;
}

void BidirectionalCache::FillCache(SampleTime position, const float* frames, int count, uint64_t generation)
{
    std::lock_guard<std::mutex> lock(fillMutex_);
    const SampleTime length = length_.load();
    // The generation changes only under both locks, so holding the fill lock is enough to compare
    // it.
    if (generation == generation_ && count > 0 && length > 0) {
        const SampleTime lo = lo_.load();
        const SampleTime hi = hi_.load();
        // `position` is on the timeline and the bounds are unwrapped, hence the comparison modulo
        // the length. A block that fits both ends goes to the upper one: with length 1000 and
        // window 200 to 1000, frames 0 to 200 become 1000 to 1200.
        if (Mod(hi - position, length) == 0) {
            const SampleTime newHi = hi + count;
            // Gives up the far end before its slots are overwritten. Appending 512 frames to the
            // window 0 to 441,000 first moves lo to 512, as the new frames go into slots 0 to 511.
            if (newHi - lo > kCapacity)
                lo_.store(newHi - kCapacity, std::memory_order_release);
            CopyIn(hi, frames, count);
            hi_.store(newHi, std::memory_order_release);
        } else if (Mod(lo - position - count, length) == 0) {
            const SampleTime newLo = lo - count;
            if (hi - newLo > kCapacity)
                hi_.store(newLo + kCapacity, std::memory_order_release);
            CopyIn(newLo, frames, count);
            lo_.store(newLo, std::memory_order_release);
        } else {
            std::fputs("wrong buffer position in BidirectionalCache::FillCache\n", stdout);
            std::fflush(stdout);
        }
    }
    dataCondition_.notify_all();
}

SampleTime BidirectionalCache::Read(float* out, SampleTime position, SampleTime count)
{
    if (count <= 0)
        return 0;
    // Stored before copying, so the worker can already fetch what follows this read. It may
    // therefore move the window during the copy, which the second look at the bounds below
    // catches.
    wanted_.store(position + count);
    workerWake_.Wake();

    const SampleTime length = length_.load(std::memory_order_relaxed);
    const SampleTime hi = hi_.load(std::memory_order_acquire);
    const SampleTime lo = lo_.load(std::memory_order_acquire);
    const size_t frameFloats = static_cast<size_t>(channelCount_);
    auto silence = [&](SampleTime from, SampleTime frames) {
        if (frames > 0)
            std::fill_n(out + from * channelCount_, static_cast<size_t>(frames) * frameFloats, 0.0f);
    };

    SampleTime missed = 0;
    if (length <= 0) {
        silence(0, count);
        missed = count;
    } else {
        // One run per lap of the timeline: within a run the unwrapped positions are consecutive.
        for (SampleTime done = 0; done < count;) {
            const SampleTime t = position + done;
            // With length 1000, 300 frames from 900 are read as 100 from 900 and 200 from 0.
            const SampleTime run = std::min(count - done, length - Mod(t, length));
            const SampleTime u = Unwrap(t, lo, length);
            const SampleTime a = std::max(u, lo);
            const SampleTime b = std::min(u + run, hi);
            if (a >= b) {
                silence(done, run);
                missed += run;
            } else {
                // For a run of 512 frames from 1000 and a window ending at 1300, 300 frames are
                // copied, 212 are silenced and 212 count as missed.
                silence(done, a - u);
                CopyOut(out + (done + a - u) * channelCount_, a, b - a);
                silence(done + b - u, u + run - b);
                // The worker moves a bound before it reuses that bound's storage:
                // frames that left the window while they were copied may be torn.
                const SampleTime validBegin = std::max(a, lo_.load(std::memory_order_acquire));
                // If lo has moved to 1100 after 1000 to 1300 was copied, the first 100 frames are
                // silenced again and counted as missed.
                const SampleTime validEnd = std::min(b, hi_.load(std::memory_order_acquire));
                SampleTime torn = 0;
                if (validBegin >= validEnd) {
                    silence(done + a - u, b - a);
                    torn = b - a;
                } else {
                    silence(done + a - u, validBegin - a);
                    silence(done + validEnd - u, b - validEnd);
                    torn = (validBegin - a) + (b - validEnd);
                }
                missed += (a - u) + (u + run - b) + torn;
            }
            done += run;
        }
    }
    if (missed > 0) {
        // A read counts once, however many of its frames or runs were missing.
        missedReads_.fetch_add(1, std::memory_order_relaxed);
        missedFrames_.fetch_add(missed, std::memory_order_relaxed);
    }
    return count;
}

void BidirectionalCache::SetWantedPosition(SampleTime position)
{
    {
        // The lock keeps the position still while NextRequest decides. The window is left as it
        // is: a position inside it is served from the frames already there.
        std::lock_guard<std::mutex> lock(requestMutex_);
        wanted_.store(position);
    }
    workerWake_.Wake();
}

SampleTime BidirectionalCache::WantedPosition() const
{
    return wanted_.load();
}

SampleTime BidirectionalCache::FramesAhead() const
{
    const SampleTime length = length_.load();
    if (length <= 0)
        return 0;
    const SampleTime lo = lo_.load(std::memory_order_acquire);
    const SampleTime hi = hi_.load(std::memory_order_acquire);
    // With the whole timeline in the window, reading past hi finds the frames again one lap
    // earlier, so the distance to hi is no limit.
    if (hi - lo >= length)
        return length;
    const SampleTime wanted = Unwrap(wanted_.load(), lo, length);
    return wanted < hi ? hi - wanted : 0;
}

void BidirectionalCache::WaitForData()
{
    WaitForFramesAhead(kPreRoll);
}

void BidirectionalCache::WaitForFramesAhead(SampleTime frames)
{
    std::unique_lock<std::mutex> lock(fillMutex_);
    // Without the limit a timeline of 5,000 frames could never satisfy a wait for 22,050. An empty
    // timeline returns at once.
    const SampleTime wanted = std::min(length_.load(), frames);
    dataCondition_.wait(lock, [&] { return abortWait_ || FramesAhead() >= wanted; });
}

void BidirectionalCache::AbortWait()
{
    // Under the lock, the flag cannot change between a waiter's test and its sleep, which would
    // lose the notification. It stays set until ClearStop, so later waits return at once too.
    std::lock_guard<std::mutex> lock(fillMutex_);
    abortWait_ = true;
    dataCondition_.notify_all();
}

void BidirectionalCache::Stop()
{
    {
        std::lock_guard<std::mutex> lock(requestMutex_);
        // Ends only the worker's wait. A thread waiting for data is released by the AbortWait that
        // the worker calls when it ends.
        stop_ = true;
    }
    workerWake_.Wake();
}

void BidirectionalCache::ClearStop()
{
    // Each flag has its own lock; they are taken in the same order as in SetLength and Reset,
    // which rules out a deadlock between them.
    std::lock_guard<std::mutex> request(requestMutex_);
    std::lock_guard<std::mutex> fill(fillMutex_);
    stop_ = false;
    abortWait_ = false;
}

void BidirectionalCache::SetLength(SampleTime length)
{
    {
        std::lock_guard<std::mutex> request(requestMutex_);
        std::lock_guard<std::mutex> fill(fillMutex_);
        length_.store(length);
        // A block requested under generation 4 that arrives after the change to 5 is dropped, even
        // if its position happens to fit the new window.
        ++generation_;
        ResetLocked();
        dataCondition_.notify_all();
    }
    workerWake_.Wake();
}

SampleTime BidirectionalCache::Length() const
{
    return length_.load();
}

void BidirectionalCache::Reset()
{
    {
        std::lock_guard<std::mutex> request(requestMutex_);
        std::lock_guard<std::mutex> fill(fillMutex_);
        ResetLocked();
    }
    workerWake_.Wake();
}

// The caller holds both locks. wanted_ is kept: if it is 5000, the next request finds hi at 0
// before it and restarts the window at 5000.
void BidirectionalCache::ResetLocked()
{
    // No Read runs meanwhile (see the header), so the order of the two stores
    // does not matter to the reader.
    hi_.store(0, std::memory_order_release);
    lo_.store(0, std::memory_order_release);
}

void BidirectionalCache::MLock(PlatformMemoryRegions& regions)
{
    PlatformMemoryHint(regions, this, sizeof(*this));
    PlatformMemoryHint(regions, storage_.data(), storage_.size() * sizeof(float));
}

void BidirectionalCache::TakeUnderrunCounts(int64_t& reads, int64_t& frames)
{
    // Exchanging instead of loading and clearing loses no miss that the audio thread adds in
    // between; it goes into the next count.
    reads = missedReads_.exchange(0);
    frames = missedFrames_.exchange(0);
}

} // namespace PN
