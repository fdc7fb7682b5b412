/*
 * Keeps interleaved floats in a fixed circular vector that one producer and one consumer share
 * without a lock. Each side owns its position; the atomic count of stored floats hands data one
 * way and room the other, so it changes only after the copy it covers. The public methods forward
 * to Impl, which converts frames to floats on entry and back on return. A side that blocks sleeps
 * on its WakeUp until the other side, or Close, changes what it waits for.
 */
#include "SoundFile/RingBuffer.h"

#include "SoundFile/RingBufferWakeUp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

namespace PN {

// All counts inside are floats; every count is a whole number of frames.
class RingBuffer::Impl {
public:
    Impl(int channels, SampleTime capacityFrames, bool blockingRead, bool blockingWrite)
        : channels_(std::max(channels, 1)), blockingRead_(blockingRead), blockingWrite_(blockingWrite)
    {
        // At least one channel is assumed and a negative capacity becomes zero, so later divisions
        // by channels_ are defined.
        const SampleTime floats = std::max<SampleTime>(capacityFrames, 0) * channels_;
        storage_.assign(static_cast<size_t>(floats), 0.0f);
        limit_.store(static_cast<int64_t>(storage_.size()));
    }

    int64_t Write(const float* frames, int64_t count)
    {
        const int64_t wanted = count * channels_;
        if (wanted < 1)
            return 0;
        int64_t written = 0;
        while (written < wanted) {
            // Zero or negative when SetLimit has put the limit below what is stored; both cases
            // mean full.
            const int64_t room = limit_.load() - stored_.load();
            if (room > 0) {
                const int64_t n = std::min(room, wanted - written);
                CopyIn(writePos_, frames + written, n);
                writePos_ = (writePos_ + n) % static_cast<int64_t>(storage_.size());
                // After the copy: the reader may take the floats as soon as it sees them counted.
                stored_.fetch_add(n);
                if (blockingRead_)
                    dataArrived_.Wake();
                written += n;
                continue;
            }
            // Closing matters only once the ring is full: a write after Close still stores what
            // fits.
            if (!blockingWrite_ || closed_.load())
                break;
            roomMade_.WaitUntil([this] { return stored_.load() < limit_.load() || closed_.load(); });
            if (stored_.load() >= limit_.load())
                break; // closed while full
        }
        return written / channels_;
    }

    int64_t Read(float* out, int64_t count)
    {
        if (count < 1)
            return 0;
        if (stored_.load() == 0) {
            if (!blockingRead_ || closed_.load())
                return 0;
            dataArrived_.WaitUntil([this] { return stored_.load() > 0 || closed_.load(); });
        }
        // Takes what is there rather than waiting for the full count; zero is left when Close
        // ended the wait on an empty ring.
        const int64_t n = std::min(stored_.load(), count * channels_);
        if (n < 1)
            return 0;
        CopyOut(out, readPos_, n);
        readPos_ = (readPos_ + n) % static_cast<int64_t>(storage_.size());
        // Only after the copy: the subtraction lets the producer overwrite these floats.
        stored_.fetch_sub(n);
        if (blockingWrite_)
            roomMade_.Wake();
        return n / channels_;
    }

    int64_t Flush()
    {
        // The exchange takes the count in one step, so floats the producer adds afterwards stay
        // counted and readPos_ skips exactly those dropped.
        const int64_t dropped = stored_.exchange(0);
        // Also keeps the modulo from dividing by zero when the capacity is zero.
        if (dropped > 0)
            readPos_ = (readPos_ + dropped) % static_cast<int64_t>(storage_.size());
        if (blockingWrite_)
            roomMade_.Wake();
        return dropped / channels_;
    }

    void Close()
    {
        // Set before the wake-ups, since a woken side checks it again and would otherwise go back
        // to sleep.
        closed_.store(true);
        dataArrived_.Wake();
        roomMade_.Wake();
    }

    void SetLimit(SampleTime frames)
    {
        const int64_t size = static_cast<int64_t>(storage_.size());
        // Comparing in frames avoids overflow in the product: with 2 channels and 96000 floats, a
        // limit of 50000 frames exceeds 48000 and becomes 96000 floats.
        const int64_t floats = frames > size / channels_ ? size : std::max<SampleTime>(frames, 0) * channels_;
        limit_.store(floats);
        // A raised limit makes room without any read.
        if (blockingWrite_)
            roomMade_.Wake();
    }

    // `n` floats from `from` into the storage at `pos`, wrapping at its end.
    void CopyIn(int64_t pos, const float* from, int64_t n)
    {
        const int64_t size = static_cast<int64_t>(storage_.size());
        // With size 8, pos 6 and n 4, two floats go to the end and two to the start.
        const int64_t first = std::min(n, size - pos);
        std::memcpy(storage_.data() + pos, from, static_cast<size_t>(first) * sizeof(float));
        std::memcpy(storage_.data(), from + first, static_cast<size_t>(n - first) * sizeof(float));
    }
    void CopyOut(float* out, int64_t pos, int64_t n) const
    {
        const int64_t size = static_cast<int64_t>(storage_.size());
        const int64_t first = std::min(n, size - pos);
        std::memcpy(out, storage_.data() + pos, static_cast<size_t>(first) * sizeof(float));
        std::memcpy(out + first, storage_.data(), static_cast<size_t>(n - first) * sizeof(float));
    }

    const int channels_;
    const bool blockingRead_;
    const bool blockingWrite_;
    // Never resized after construction, so both threads may read its size freely.
    std::vector<float> storage_;
    int64_t readPos_ = 0;  // the consumer's
    int64_t writePos_ = 0; // the producer's
    // The only field that both sides write.
    std::atomic<int64_t> stored_{0};
    std::atomic<int64_t> limit_{0};
    std::atomic<bool> closed_{false};
    WakeUp dataArrived_; // a blocking reader waits here
    WakeUp roomMade_;    // a blocking writer waits here
};

RingBuffer::RingBuffer(double frameRate, int channelCount, SampleTime capacityFrames, bool blockingRead,
                       bool blockingWrite)
    : SoundSource(frameRate, channelCount), SoundDestination(frameRate, channelCount),
      impl_(std::make_unique<Impl>(channelCount, capacityFrames, blockingRead, blockingWrite))
{
}

RingBuffer::~RingBuffer() = default;

void RingBuffer::Close()
{
    impl_->Close();
}

bool RingBuffer::IsClosed() const
{
    return impl_->closed_.load();
}

SampleTime RingBuffer::Flush()
{
    return impl_->Flush();
}

SampleTime RingBuffer::AvailableFrames() const
{
    // A snapshot: for the consumer it can only grow until its next read or Flush, for the producer
    // only shrink until its next write.
    return impl_->stored_.load() / impl_->channels_;
}

SampleTime RingBuffer::CapacityFrames() const
{
    return static_cast<SampleTime>(impl_->storage_.size()) / impl_->channels_;
}

void RingBuffer::SetCapacityLimit(SampleTime frames)
{
    impl_->SetLimit(frames);
}

SampleTime RingBuffer::CapacityLimit() const
{
    return impl_->limit_.load() / impl_->channels_;
}

void RingBuffer::MLock(PlatformMemoryRegions& regions)
{
    // The floats live in an allocation apart from Impl, so each is named separately.
    PlatformMemoryHint(regions, impl_.get(), sizeof(Impl));
    if (!impl_->storage_.empty())
        PlatformMemoryHint(regions, impl_->storage_.data(), impl_->storage_.size() * sizeof(float));
}

int RingBuffer::DoGetSamples(float* out, SampleTime count)
{
    // Keeps the count of floats, not just of frames, within int: 1073741823 frames for stereo.
    const SampleTime cap = std::numeric_limits<int>::max() / impl_->channels_;
    return static_cast<int>(impl_->Read(out, std::min(count, cap)));
}

int RingBuffer::DoAcceptSamples(const float* frames, SampleTime count)
{
    const SampleTime cap = std::numeric_limits<int>::max() / impl_->channels_;
    return static_cast<int>(impl_->Write(frames, std::min(count, cap)));
}

} // namespace PN
