#pragma once
// Views of chosen channels, in a chosen order, of a sample data or a source.
// Entry i names the input channel that becomes output channel i; a channel may
// appear several times, and a negative entry gives an output channel without
// input (no frames in a data, silence in a source).

#include "SoundFile/SoundData.h"
#include "SoundFile/SoundSource.h"

#include <vector>

namespace PN {

class ChannelSet;

class ChannelExtractorData : public SoundData {
public:
    ChannelExtractorData(SoundDataPtr data, const std::vector<int>& channels);
    // The set's channels in ascending order.
    ChannelExtractorData(SoundDataPtr data, const ChannelSet& channels);

protected:
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    SoundDataPtr data_;
    std::vector<int> channels_;
};

class ChannelExtractorSource : public SoundSource {
public:
    ChannelExtractorSource(SoundSourcePtr source, const std::vector<int>& channels);
    ChannelExtractorSource(SoundSourcePtr source, const ChannelSet& channels);

    void Stop() override;

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override;

private:
    SoundSourcePtr source_;
    std::vector<int> channels_;
    std::vector<float> scratch_; // one read of the input; only grows
};

SoundDataPtr MakeChannelExtractorData(SoundDataPtr data, const std::vector<int>& channels);
SoundDataPtr MakeChannelExtractorData(SoundDataPtr data, const ChannelSet& channels);
SoundSourcePtr MakeChannelExtractorSource(SoundSourcePtr source, const std::vector<int>& channels);
SoundSourcePtr MakeChannelExtractorSource(SoundSourcePtr source, const ChannelSet& channels);

} // namespace PN
