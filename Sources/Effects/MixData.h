#pragma once
// Sample data that is the sum of two others, sample by sample, without gain or
// limiting. Shape (frame rate, channels, frame counts) is the first's; the two
// should be alike, and where the second lacks a channel or frames it adds
// silence there.

#include "SoundFile/SoundData.h"

#include <vector>

namespace PN {

class MixData : public SoundData {
public:
    // Reports a second source of another frame rate, channel count or length.
    MixData(const SoundDataPtr& data1, const SoundDataPtr& data2);
    ~MixData() override;

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    SoundDataPtr first_;
    SoundDataPtr second_;
    std::vector<float> scratch_; // kept between reads; only grows
};

} // namespace PN
