#pragma once
// In-memory sound whose samples name their frame: channel c of frame f holds
// (f + 1) / 65536, negated on odd channels. Exact in float up to 2^24 frames,
// so a played frame can be traced back to the source frame it came from.

#include "SoundFile/SoundData.h"

#include <algorithm>
#include <cmath>

namespace PNTest {

class RampSound : public PN::SoundData {
public:
    static constexpr double kScale = 65536.0;

    RampSound(double rate, int channels, PN::SampleTime frames) : SoundData(rate, channels, frames) {}

    static float Value(PN::SampleTime frame, int channel)
    {
        const float v = static_cast<float>((frame + 1) / kScale);
        return channel % 2 ? -v : v;
    }
    // The source frame a played sample came from; -1 for silence.
    static PN::SampleTime FrameOf(float sample) { return std::lround(std::fabs(sample) * kScale) - 1; }

    int reads = 0;

protected:
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        ++reads;
        for (PN::SampleTime f = 0; f < count; ++f)
            for (int c = 0; c < ChannelCount(); ++c)
                out[f * ChannelCount() + c] = Value(first + f, c);
        return static_cast<int>(count);
    }
};

// A constant sample in every channel.
class ConstantSound : public PN::SoundData {
public:
    ConstantSound(double rate, int channels, PN::SampleTime frames, float value)
        : SoundData(rate, channels, frames), value_(value)
    {
    }

protected:
    int DoGetSamples(float* out, PN::SampleTime, PN::SampleTime count) override
    {
        std::fill(out, out + count * ChannelCount(), value_);
        return static_cast<int>(count);
    }

private:
    float value_;
};

} // namespace PNTest
