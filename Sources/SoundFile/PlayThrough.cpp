/*
 * Carries recorded input to a monitoring player through a ring buffer. StartPlayThrough tears down
 * the old chain, builds the ring, the player and the data, then starts playback. From then on
 * AcceptInput fills the ring on the input side while PlayThroughData::DoGetSamples drains it on
 * the output side and picks the monitored channels. Both sides share the ring and one atomic
 * high-water mark, from which the ring's limit is set. SetPlayThroughServices has to come first,
 * as without a player factory the start is refused.
 */
#include "SoundFile/PlayThrough.h"

#include "SoundFile/FeederThread.h"
#include "SoundFile/RingBuffer.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"
#include "Utils/ProcessSlot.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace PN {
namespace {

constexpr size_t kInitialFrames = 4096;

using ServicesSlot = ProcessSlot<struct PlayThroughServicesTag, PlayThroughServices>;

// Raises the mark to at least `value`; both audio threads do this.
void RaiseTo(std::atomic<int>& mark, int value)
{
    // A failed exchange reloads `seen`, so the loop ends once the mark is at least `value`,
    // whichever thread raised it. Relaxed order is enough because the mark guards no other data.
    int seen = mark.load(std::memory_order_relaxed);
    while (value > seen && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

int TwiceClamped(long frames)
{
    // Compares before doubling so that the product cannot overflow: 512 gives 1024, a negative
    // count gives 0, and anything above INT_MAX / 2 gives INT_MAX.
    return frames > INT_MAX / 2 ? INT_MAX : static_cast<int>(std::max(frames, 0L) * 2);
}

long RingBufferSize(const PlayThroughServices& services)
{
    if (services.preferredBufferSize)
        return services.preferredBufferSize();
    // A call that does not complete is logged by the call and gives 0.
    return CallGuile<long>("preferred-buffer-size");
}

} // namespace

PlayThroughPlayer::~PlayThroughPlayer() = default;

void SetPlayThroughServices(PlayThroughServices services)
{
    ServicesSlot::Set(std::move(services));
}

PlayThrough::PlayThrough() = default;

PlayThrough::~PlayThrough()
{
    Release();
}

void PlayThrough::Release()
{
    // The player first: once it is gone nothing reads the data or the ring.
    player_.reset();
    playData_.reset();
    ring_.reset();
}

int PlayThrough::AcceptInput(const float* frames, int count)
{
    if (!ring_ || count <= 0)
        return 0;
    // The output side may have raised the mark further: with input blocks of 512 frames and output
    // blocks of 1024, the limit becomes 2048. Setting it before the samples are queued lets a
    // larger block use the new room.
    RaiseTo(highWater_, TwiceClamped(count));
    ring_->SetCapacityLimit(highWater_.load(std::memory_order_relaxed));
    return ring_->AcceptSamples(frames, count);
}

void PlayThrough::MLock(PlatformMemoryRegions& regions)
{
    if (ring_)
        ring_->MLock(regions);
    if (playData_)
        playData_->MLock(regions);
}

bool StartPlayThrough(PlayThrough& self, int inputChannelCount, const std::vector<int>& usedChannels,
                      double frameRate, bool keepDeviceRate)
{
    // The old player has to be gone before the ring and the mark it uses are replaced.
    self.Release();
    const PlayThroughServices services = ServicesSlot::Get();
    if (!services.makePlayer) {
        PN_LOG_ERROR << "StartPlayThrough: no player is available for monitoring.";
        return false;
    }

    const long preferred = RingBufferSize(services);
    if (preferred > 0) {
        if (services.setHardwareBufferSize)
            services.setHardwareBufferSize(static_cast<int>(std::min<long>(preferred, INT_MAX)));
    } else {
        // Without an answer the hardware keeps the buffer size it has; the
        // high-water mark then starts at 0 and follows the first blocks.
        PN_LOG_WARN << "StartPlayThrough: no preferred buffer size (" << preferred
                    << "), the audio buffer size stays as it is.";
    }
    // Stored rather than raised, so a mark left by an earlier session does not carry over; a
    // preferred size of 256 starts it at 512.
    self.highWater_.store(TwiceClamped(preferred));

    // One second of frames, 48000 at 48 kHz, and at least 1 for a rate below 1. The high-water
    // limit normally keeps far less queued.
    const SampleTime capacity = frameRate >= 1 ? static_cast<SampleTime>(frameRate) : 1;
    self.ring_ = std::make_shared<RingBuffer>(frameRate, inputChannelCount, capacity, false, false);
    self.player_ = services.makePlayer();
    if (!self.player_) {
        PN_LOG_ERROR << "StartPlayThrough: no player is available for monitoring.";
        self.Release();
        return false;
    }

    // Each output channel gets the same range from 0 to INT64_MAX, so playback does not run out
    // before it is stopped.
    Ensemble endless;
    endless.Add({0, INT64_MAX});
    const MCEnsemble ranges(static_cast<int>(usedChannels.size()), endless);
    // The data keeps a raw pointer to highWater_, so `self` must outlive it; Release destroys the
    // player before dropping the data.
    self.playData_ =
        std::make_shared<PlayThroughData>(frameRate, inputChannelCount, usedChannels, self.ring_, &self.highWater_);
    self.player_->SetData(self.playData_);
    self.player_->SetKeepDeviceRate(keepDeviceRate);
    return self.player_->Play(0, ranges, false, std::make_shared<FeederThread>());
}

PlayThroughData::PlayThroughData(double frameRate, int inputChannelCount, const std::vector<int>& usedChannels,
                                 std::shared_ptr<RingBuffer> ring, std::atomic<int>* highWater)
    : SoundData(frameRate, static_cast<int>(usedChannels.size()), INT64_MAX),
      inputChannelCount_(std::max(inputChannelCount, 1)), usedChannels_(usedChannels), ring_(std::move(ring)),
      highWater_(highWater)
{
    // Only the upper bound is checked, because a negative entry is a valid request for silence.
    for (size_t i = 0; i < usedChannels.size(); ++i)
        PN_ASSERT(usedChannels[i] < inputChannelCount)
            .Value("i", i)
            .Value("usedChannels[i]", usedChannels[i])
            .Value("channelCount", inputChannelCount)
            .Value("usedChannels.size()", usedChannels.size());
    // Room for 4096 frames up front, 8192 floats for two channels, so reads up to that size need
    // no allocation on the audio thread.
    scratch_.assign(static_cast<size_t>(inputChannelCount_) * kInitialFrames, 0.0f);
    lastBlock_.assign(usedChannels.size() * kInitialFrames, 0.0f);
}

PlayThroughData::~PlayThroughData() = default;

int PlayThroughData::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    if (!flushed_) {
        // Input that arrived before playback began would only add delay.
        ring_->Flush();
        flushed_ = true;
    }
    const size_t outChannels = usedChannels_.size();
    const size_t outFloats = static_cast<size_t>(count) * outChannels;
    // A block asked for twice is delivered the same.
    if (first == lastFirst_ && lastBlock_.size() == outFloats) {
        std::memcpy(interleaved, lastBlock_.data(), outFloats * sizeof(float));
        return static_cast<int>(count);
    }

    const size_t inFloats = static_cast<size_t>(count) * static_cast<size_t>(inputChannelCount_);
    if (scratch_.size() < inFloats)
        scratch_.resize(inFloats); // only for blocks larger than any before
    // Raised before the read, so that the next AcceptInput widens the ring's limit to suit the
    // player's block size.
    if (highWater_)
        RaiseTo(*highWater_, TwiceClamped(static_cast<long>(std::min<SampleTime>(count, INT_MAX))));

    // May return fewer frames than asked. With 300 of 512 frames read from a two-channel input,
    // floats 600 to 1023 are cleared below, which also removes samples left from an earlier block.
    const int read = ring_->GetSamples(scratch_.data(), count);
    // What the ring could not give is silence.
    std::fill(scratch_.begin() + static_cast<ptrdiff_t>(read) * inputChannelCount_,
              scratch_.begin() + static_cast<ptrdiff_t>(inFloats), 0.0f);

    for (SampleTime f = 0; f < count; ++f) {
        const float* in = scratch_.data() + f * inputChannelCount_;
        float* out = interleaved + f * static_cast<SampleTime>(outChannels);
        for (size_t k = 0; k < outChannels; ++k) {
            const int source = usedChannels_[k];
            // With used channels {1, -1}, an input frame (0.2, 0.5) comes out as (0.5, 0).
            out[k] = source >= 0 && source < inputChannelCount_ ? in[source] : 0.0f;
        }
    }

    // A block made only of silence is not remembered, so asking again for that position tries the
    // ring once more.
    if (read > 0) {
        lastBlock_.resize(outFloats); // within the capacity kept since the first read of this size
        std::memcpy(lastBlock_.data(), interleaved, outFloats * sizeof(float));
        lastFirst_ = first;
    }
    // The full count is reported even when the ring ran short, so a gap in the input is heard as
    // silence and does not look like the end of the data.
    return static_cast<int>(count);
}

void PlayThroughData::DoMLock(PlatformMemoryRegions& regions)
{
    if (!usedChannels_.empty())
        PlatformMemoryHint(regions, usedChannels_.data(), usedChannels_.size() * sizeof(int));
    // Capacity rather than size, since lastBlock_ shrinks and grows with the block size inside the
    // same allocation.
    PlatformMemoryHint(regions, scratch_.data(), scratch_.capacity() * sizeof(float));
    PlatformMemoryHint(regions, lastBlock_.data(), lastBlock_.capacity() * sizeof(float));
}

} // namespace PN
