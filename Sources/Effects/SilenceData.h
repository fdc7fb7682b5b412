#pragma once
// The sample data of the silence nodes: all zeros, and another data with the
// ranges of a selection replaced by zeros.

#include "SoundFile/SoundData.h"
#include "Utils/MCEnsemble.h"

#include <vector>

namespace PN {

class SilenceData : public SoundData {
public:
    SilenceData(double frameRate, const std::vector<SampleTime>& frameCounts);
    ~SilenceData() override;

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;
};

// `source` with the ranges of `selection` silenced; a channel the selection
// lacks is read unchanged.
class SilenceSelData : public SoundData {
public:
    SilenceSelData(SoundDataPtr source, MCEnsemble selection);
    ~SilenceSelData() override;

protected:
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    SoundDataPtr source_;
    MCEnsemble sel_;
};

} // namespace PN
