/*
 * Serves random-access reads by clipping each request to the frames that exist, writing silence
 * for the part before frame 0, and passing the rest to a virtual hook. The two default hooks are
 * written in terms of each other: one gathers channels through GetSamplesForChannel, the other
 * picks a channel out of GetSamples. A subclass must therefore override at least one, or a read
 * recurses without end. GetSamples also keeps an optional memo of its last result, the state that
 * reading threads share under a lock.
 */
#include "SoundFile/SoundData.h"

#include "Utils/Assert.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace PN {
namespace {

// Scratch space that lives on the stack for ordinary requests, so that the
// audio threads' reads allocate nothing, and on the heap for large ones.
constexpr SampleTime kStackFloats = 8192;

// data_ may point into the object's own array, so a copy would refer to the buffer of the
// original. The array takes 32 KB of stack even when the heap is used. A stereo request of 4,096
// frames needs exactly 8,192 floats and still fits; one more frame goes to the heap.
class Scratch {
public:
    explicit Scratch(SampleTime floats)
    {
        if (floats > kStackFloats) {
            heap_.resize(static_cast<size_t>(floats));
            data_ = heap_.data();
        }
    }
    float* Data() { return data_; }

private:
    float stack_[kStackFloats];
    std::vector<float> heap_;
    float* data_ = stack_;
};

} // namespace

SoundData::SoundData(double frameRate, int channelCount, SampleTime frameCount)
    : frameRate_(frameRate), channelCount_(channelCount)
{
    PN_ASSERT(channelCount > 0).Value("channelCount", channelCount);
    PN_ASSERT(frameCount >= 0).Value("frameCount", frameCount);
    // A negative count cast to size_t would ask for an enormous vector, so it is raised to 0 first
    // in case execution continues past the assertion.
    frameCounts_.assign(static_cast<size_t>(std::max(channelCount, 0)), frameCount);
    SetDescription();
}

SoundData::SoundData(double frameRate, int channelCount, const std::vector<SampleTime>& frameCounts)
    : frameRate_(frameRate), channelCount_(channelCount), frameCounts_(frameCounts)
{
    PN_ASSERT(channelCount > 0).Value("channelCount", channelCount);
    PN_ASSERT(static_cast<int>(frameCounts.size()) == channelCount)
        .Value("frameCounts.size()", frameCounts.size())
        .Value("channelCount", channelCount);
    for (size_t i = 0; i < frameCounts.size(); ++i)
        PN_ASSERT(frameCounts[i] >= 0).Value("frameCounts[i]", frameCounts[i]);
    // Reads rely on one count per channel whatever the caller handed in.
    frameCounts_.resize(static_cast<size_t>(std::max(channelCount, 0)), 0);
    SetDescription();
}

SoundData::~SoundData() = default;

// Derives the bounds that the reads clip against, so it must run after frameCounts_ has its final
// size. Counts of 100 and 60 give a maximum of 100 and a minimum of 60. With no channels both keep
// their initial 0, since there is no element to dereference.
void SoundData::SetDescription()
{
    for (auto& count : frameCounts_)
        count = std::max<SampleTime>(count, 0);
    if (frameCounts_.empty())
        return;
    maxFrameCount_ = *std::max_element(frameCounts_.begin(), frameCounts_.end());
    minFrameCount_ = *std::min_element(frameCounts_.begin(), frameCounts_.end());
}

SampleTime SoundData::FrameCount(int channel) const
{
    PN_ASSERT(channel >= 0 && channel < ChannelCount())
        .Value("channel", channel)
        .Value("ChannelCount()", ChannelCount());
    // Tested again after the assertion, so that a bad channel reports no frames instead of
    // indexing outside the vector.
    if (channel < 0 || channel >= static_cast<int>(frameCounts_.size()))
        return 0;
    return frameCounts_[static_cast<size_t>(channel)];
}

// Readers on several threads (the cache filler, playback, an export) may
// repeat or replace the last request at once: the lock covers the check and
// the copies, never the computing in between.
struct SoundData::Memo {
    std::mutex mutex;
    bool on = false;            // guarded by mutex
    SampleTime first = 0;       // guarded by mutex
    SampleTime count = 0;       // guarded by mutex; 0: nothing remembered
    std::vector<float> samples; // guarded by mutex
};

// A memo, once made, is kept until the object is destroyed: GetSamples works with a raw pointer to
// it, so switching off only empties it under the lock.
void SoundData::SetCaching(bool on)
{
    if (!memo_) {
        if (!on)
            return;
        memo_ = std::make_unique<Memo>();
    }
    std::lock_guard<std::mutex> lock(memo_->mutex);
    memo_->on = on;
    if (!on) {
        memo_->first = 0;
        memo_->count = 0;
        // Swapping with an empty vector releases the storage, which clear() would keep.
        std::vector<float>().swap(memo_->samples);
    }
}

bool SoundData::Caching() const
{
    if (!memo_)
        return false;
    std::lock_guard<std::mutex> lock(memo_->mutex);
    return memo_->on;
}

// Tries the memo, then splits the range at frame 0. With 1,000 frames of stereo data, first = -100
// and count = 300 write 200 zero floats, then ask the hook for 200 frames from frame 0, and a full
// read returns 300.
int SoundData::GetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    if (count <= 0 || channelCount_ <= 0)
        return 0;
    // A data without frames has no silence before its start either.
    if (first >= MaxFrameCount() || MaxFrameCount() == 0)
        return 0;
    // A range that ends at or before frame 0 yields nothing, not silence: -100 with count 100
    // returns 0, while count 101 gives 100 silent frames and frame 0.
    if (first + count <= 0)
        return 0;
    const size_t channels = static_cast<size_t>(channelCount_);
    Memo* const memo = memo_.get();
    if (memo) {
        std::lock_guard<std::mutex> lock(memo->mutex);
        // Both ends must match exactly; a range inside the remembered one is decoded anew. The
        // stored count is the number of frames delivered, so a hit never copies more than the
        // buffer holds.
        if (memo->on && memo->count > 0 && first == memo->first && count == memo->count) {
            std::memcpy(interleaved, memo->samples.data(), static_cast<size_t>(count) * channels * sizeof(float));
            return static_cast<int>(count);
        }
    }

    float* out = interleaved;
    SampleTime from = first;
    SampleTime left = count;
    SampleTime zeros = 0;
    if (from < 0) {
        zeros = -from;
        std::fill_n(out, static_cast<size_t>(zeros) * channels, 0.0f);
        out += zeros * channelCount_;
        left -= zeros;
        from = 0;
    }
    // The checks above ensure that from lies before the longest channel's end, so at least one
    // frame is left to read.
    left = std::min(left, MaxFrameCount() - from);
    const SampleTime total = zeros + DoGetSamples(out, from, left);

    // A decoder that gave nothing (or failed) leaves nothing to remember, and
    // an empty memo has no buffer to copy into.
    if (memo && total > 0) {
        std::lock_guard<std::mutex> lock(memo->mutex);
        // Checked again because caching may have been switched off while the hook ran without the
        // lock.
        if (memo->on) {
            const size_t floats = static_cast<size_t>(total) * channels;
            // The buffer only grows, which spares reallocation between requests of varying size.
            // It can be larger than the remembered range, so memo->count tells how much of it is
            // valid.
            if (memo->samples.size() < floats)
                memo->samples.resize(floats);
            std::memcpy(memo->samples.data(), interleaved, floats * sizeof(float));
            memo->first = first;
            memo->count = total;
        }
    }
    return static_cast<int>(total);
}

// Clips to this channel's own length, not to the longest. At frame 50 of a 60-frame channel, a
// request for 20 frames returns 10, even if other channels go on.
int SoundData::GetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    PN_ASSERT(channel >= 0 && channel < ChannelCount())
        .Value("channel", channel)
        .Value("ChannelCount()", ChannelCount());
    if (channel < 0 || channel >= ChannelCount())
        return 0;
    const SampleTime frames = frameCounts_[static_cast<size_t>(channel)];
    if (count <= 0 || frames == 0 || first >= frames || first + count <= 0)
        return 0;
    SampleTime zeros = 0;
    if (first < 0) {
        zeros = -first;
        std::fill_n(out, static_cast<size_t>(zeros), 0.0f);
        out += zeros;
        count -= zeros;
        first = 0;
    }
    count = std::min(count, frames - first);
    return static_cast<int>(zeros + DoGetSamplesForChannel(channel, out, first, count));
}

// Reads one channel at a time into scratch space and spreads it over the frames. With channels of
// 100 and 60 frames, a read of 50 frames from frame 50 gets 50 and 10; the second channel's other
// 40 become zeros, and the result is 50, the longest.
int SoundData::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    if (count <= 0)
        return 0;
    Scratch scratch(count);
    float* channelBuffer = scratch.Data();
    const int channels = channelCount_;
    int longest = 0;
    for (int c = 0; c < channels; ++c) {
        const int n = GetSamplesForChannel(c, channelBuffer, first, count);
        float* out = interleaved + c;
        for (SampleTime f = 0; f < n; ++f)
            out[f * channels] = channelBuffer[f];
        for (SampleTime f = n; f < count; ++f)
            out[f * channels] = 0.0f;
        longest = std::max(longest, n);
    }
    return longest;
}

// Goes through the public GetSamples rather than the hook, so that the memo takes part: with
// caching on, asking for each channel of one range in turn decodes it once.
int SoundData::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    if (count <= 0)
        return 0;
    const int channels = channelCount_;
    Scratch scratch(count * channels);
    float* all = scratch.Data();
    const int n = GetSamples(all, first, count);
    for (SampleTime f = 0; f < n; ++f)
        out[f] = all[f * channels + channel];
    return n;
}

// The size covers only the base part of the object; a subclass reports its own buffers in DoMLock.
void SoundData::MLock(PlatformMemoryRegions& regions)
{
    PlatformMemoryHint(regions, this, sizeof(SoundData));
    if (!frameCounts_.empty())
        PlatformMemoryHint(regions, frameCounts_.data(), frameCounts_.capacity() * sizeof(SampleTime));
    DoMLock(regions);
}

void SoundData::DoMLock(PlatformMemoryRegions&) {}

NullSoundData::NullSoundData(double frameRate, int channelCount) : SoundData(frameRate, channelCount, 0) {}

// With no frames, both public reads return before they get here. The override still supplies the
// one hook that keeps the defaults from calling each other.
int NullSoundData::DoGetSamples(float*, SampleTime, SampleTime)
{
    return 0;
}

} // namespace PN
