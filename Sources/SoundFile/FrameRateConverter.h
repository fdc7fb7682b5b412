#pragma once

#include "SoundFile/SoundData.h"
#include "SoundFile/SoundSource.h"

#include <memory>
#include <string>
#include <vector>

namespace PN {

class SOXEffectProcessor;

// The sound of another source at another frame rate, through libsox's "rate".
// Quick mode trades quality for speed (speech recognition, metering).
class FrameRateConverter : public SoundSource {
public:
    // Throws std::runtime_error "Bad sample rate." for an input rate that is not
    // positive and for a new rate outside what the converter supports.
    FrameRateConverter(SoundSourcePtr input, double newRate, bool quick);
    ~FrameRateConverter() override;

    void Stop() override;

    // The options given to "rate" for an input rate and mode.
    static std::vector<std::string> RateOptions(double inputRate, bool quick);

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override;

private:
    std::unique_ptr<SOXEffectProcessor> processor_;
};

// The data at another rate, for an encoder that takes only some rates: read
// in order from frame 0 (it has no seek function, so it must be read so), each
// channel's frame count scaled by the rates and truncated.
SoundDataPtr ResampledSoundData(const SoundDataPtr& data, double newRate);

} // namespace PN
