/*
 * Re-routes channels through a list of input channel numbers, whose length is the output channel
 * count. The data view forwards a read of one channel to the mapped channel of its input, while
 * the source view reads whole interleaved frames into a scratch buffer and picks samples from
 * them. Both views hold on to their input and their own copy of the list. The ChannelSet overloads
 * turn the set into such a list and share the rest.
 */
#include "SoundFile/ChannelExtractor.h"

#include "Utils/Assert.h"
#include "Utils/ChannelSet.h"

namespace PN {
namespace {

// Builds the per-channel lengths for the base class: with inputs of 100 and 80 frames, the list
// {1, -1} gives {80, 0}.
std::vector<SampleTime> ExtractedFrameCounts(const SoundData& data, const std::vector<int>& channels)
{
    std::vector<SampleTime> counts;
    counts.reserve(channels.size());
    for (int channel : channels)
        counts.push_back(channel >= 0 ? data.FrameCount(channel) : 0);
    return counts;
}

} // namespace

// The base class is initialised before the members, so `data` is still readable there; it is moved
// into `data_` afterwards.
ChannelExtractorData::ChannelExtractorData(SoundDataPtr data, const std::vector<int>& channels)
    : SoundData(data->FrameRate(), static_cast<int>(channels.size()), ExtractedFrameCounts(*data, channels)),
      data_(std::move(data)), channels_(channels)
{
}

ChannelExtractorData::ChannelExtractorData(SoundDataPtr data, const ChannelSet& channels)
    : ChannelExtractorData(std::move(data), channels.Channels())
{
}

int ChannelExtractorData::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    const int entry = channels_[static_cast<size_t>(channel)];
    PN_ASSERT(entry >= 0).Value("channels_[channel]", entry).Value("channel", channel);
    // Such a channel was given 0 frames at construction, so no read of it is expected; a negative
    // number must not reach the input as a channel.
    if (entry < 0)
        return 0;
    return data_->GetSamplesForChannel(entry, out, first, count);
}

ChannelExtractorSource::ChannelExtractorSource(SoundSourcePtr source, const std::vector<int>& channels)
    : SoundSource(source->FrameRate(), static_cast<int>(channels.size())), source_(std::move(source)),
      channels_(channels)
{
}

ChannelExtractorSource::ChannelExtractorSource(SoundSourcePtr source, const ChannelSet& channels)
    : ChannelExtractorSource(std::move(source), channels.Channels())
{
}

void ChannelExtractorSource::Stop()
{
    source_->Stop();
}

int ChannelExtractorSource::DoGetSamples(float* interleaved, SampleTime numSamples)
{
    const int inChannels = source_->ChannelCount();
    const int outChannels = ChannelCount();
    // Counted in floats of the input's layout, not the output's: 512 frames of a 6-channel input
    // need 3072.
    const size_t needed = static_cast<size_t>(numSamples) * static_cast<size_t>(inChannels);
    if (scratch_.size() < needed)
        scratch_.resize(needed);
    // The input may deliver fewer frames than asked; the loops below fill `k` frames and leave the
    // rest of `interleaved` untouched.
    const int k = source_->GetSamples(scratch_.data(), numSamples);
    for (int i = 0; i < outChannels; ++i) {
        const int entry = channels_[static_cast<size_t>(i)];
        float* out = interleaved + i;
        if (entry < 0) {
            // Nothing feeds this channel: silence rather than whatever the buffer held.
            for (int f = 0; f < k; ++f)
                out[static_cast<size_t>(f) * outChannels] = 0.0f;
            continue;
        }
        // The remainder keeps the offset inside one input frame: entry 5 on a 2-channel input
        // reads channel 1.
        const float* in = scratch_.data() + entry % inChannels;
        for (int f = 0; f < k; ++f)
            out[static_cast<size_t>(f) * outChannels] = in[static_cast<size_t>(f) * inChannels];
    }
    return k;
}

SoundDataPtr MakeChannelExtractorData(SoundDataPtr data, const std::vector<int>& channels)
{
    return std::make_shared<ChannelExtractorData>(std::move(data), channels);
}

SoundSourcePtr MakeChannelExtractorSource(SoundSourcePtr source, const std::vector<int>& channels)
{
    return std::make_shared<ChannelExtractorSource>(std::move(source), channels);
}

SoundDataPtr MakeChannelExtractorData(SoundDataPtr data, const ChannelSet& channels)
{
    return std::make_shared<ChannelExtractorData>(std::move(data), channels);
}

SoundSourcePtr MakeChannelExtractorSource(SoundSourcePtr source, const ChannelSet& channels)
{
    return std::make_shared<ChannelExtractorSource>(std::move(source), channels);
}

} // namespace PN
