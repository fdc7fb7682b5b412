#pragma once

#include "SoundFile/SoundData.h"

namespace PN {

// A sample data cut to at most `maxFrames` frames in every channel.
class SoundDataTrunc : public SoundData {
public:
    SoundDataTrunc(SoundDataPtr data, SampleTime maxFrames);

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;

private:
    SoundDataPtr data_;
};

} // namespace PN
