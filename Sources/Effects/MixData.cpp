/*
 * Adds two sources while reading: the first is read straight into the caller's buffer, silence
 * fills what it did not deliver, and the second is read into scratch_ and added on top. The
 * constructor reports sources of different shape, yet the read methods still cope with a second
 * one that has fewer channels or frames. Both read methods share scratch_, so reads on one object
 * must not overlap.
 */
#include "Effects/MixData.h"

#include "Utils/Assert.h"

#include <algorithm>
#include <stdexcept>

namespace PN {
namespace {

// Hands back the pointer it was given, so that the check can stand inside an initialiser list.
const SoundDataPtr& CheckedMixInput(const SoundDataPtr& data)
{
    if (!data)
        throw std::invalid_argument("Mixing needs two sample data.");
    return data;
}

// Lengths of 100 and 90 become "100 90", so that a report shows every channel.
std::string CountsText(const std::vector<SampleTime>& counts)
{
    std::string text;
    for (SampleTime c : counts)
        text += (text.empty() ? "" : " ") + std::to_string(c);
    return text;
}

} // namespace

MixData::MixData(const SoundDataPtr& data1, const SoundDataPtr& data2)
    : SoundData(CheckedMixInput(data1)->FrameRate(), data1->ChannelCount(), data1->FrameCounts()), first_(data1),
      second_(CheckedMixInput(data2))
{
    PN_ASSERT(data1->FrameRate() == data2->FrameRate())
        .Value("data1->FrameRate()", data1->FrameRate())
        .Value("data2->FrameRate()", data2->FrameRate());
    PN_ASSERT(data1->ChannelCount() == data2->ChannelCount())
        .Value("data1->ChannelCount()", data1->ChannelCount())
        .Value("data2->ChannelCount()", data2->ChannelCount());
    PN_ASSERT(data1->FrameCounts() == data2->FrameCounts())
        .Value("data1->FrameCounts()", CountsText(data1->FrameCounts()))
        .Value("data2->FrameCounts()", CountsText(data2->FrameCounts()));
}

MixData::~MixData() = default;

int MixData::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    const int channels = ChannelCount();
    const size_t floats = static_cast<size_t>(count) * static_cast<size_t>(channels);
    const int n = first_->GetSamples(interleaved, first, count);
    // The first source ends with the data, so a short read leaves only silence after it.
    std::fill(interleaved + static_cast<size_t>(n) * channels, interleaved + floats, 0.0f);
    if (scratch_.size() < floats)
        scratch_.resize(floats);
    if (second_->ChannelCount() == channels) {
        const int m = second_->GetSamples(scratch_.data(), first, count);
        // Counted in floats and not frames: 3 stereo frames are 6 additions. A failed read counts
        // as none and leaves the first source as it is.
        const size_t got = static_cast<size_t>(std::max(m, 0)) * channels;
        for (size_t i = 0; i < got; ++i)
            interleaved[i] += scratch_[i];
    } else {
        // Another shape: only the channels both have, each read on its own into
        // a scratch of one channel's frames.
        const int shared = std::min(channels, second_->ChannelCount());
        // The scratch buffer holds one channel without gaps while the output is interleaved: frame
        // 3 of channel 1 in a stereo buffer is added at index 7.
        for (int c = 0; c < shared; ++c) {
            const int m = second_->GetSamplesForChannel(c, scratch_.data(), first, count);
            for (int f = 0; f < m; ++f)
                interleaved[static_cast<size_t>(f) * channels + c] += scratch_[static_cast<size_t>(f)];
        }
    }
    // The buffer is filled to the end whatever the sources delivered, so the full count is
    // reported.
    return static_cast<int>(count);
}

int MixData::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    const int n = first_->GetSamplesForChannel(channel, out, first, count);
    std::fill(out + std::max(n, 0), out + count, 0.0f);
    // A channel the second source lacks keeps the first source's samples alone.
    if (channel < second_->ChannelCount()) {
        if (scratch_.size() < static_cast<size_t>(count))
            scratch_.resize(static_cast<size_t>(count));
        const int m = second_->GetSamplesForChannel(channel, scratch_.data(), first, count);
        for (int f = 0; f < m; ++f)
            out[f] += scratch_[static_cast<size_t>(f)];
    }
    return static_cast<int>(count);
}

} // namespace PN
