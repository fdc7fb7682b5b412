#pragma once
// What the tests that play into the JACK server's input use: a sine tone at
// the server's rate (0.4 full scale) and a channel of an edit node read back.

#include "EffectStack/SoundEffect.h"
#include "Engine/support/EngineOnJack.h"
#include "SoundFile/SoundData.h"
#include "SoundFile/SoundSource.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace PNTest {

class ToneSource : public PN::SoundSource {
public:
    explicit ToneSource(double hz) : SoundSource(kJackRate, 1), hz_(hz) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime frames) override
    {
        for (PN::SampleTime f = 0; f < frames; ++f, ++position_)
            out[f] = float(0.4 * std::sin(2 * std::numbers::pi * hz_ * double(position_) / kJackRate));
        return int(frames);
    }

private:
    double hz_;
    PN::SampleTime position_ = 0;
};

inline std::vector<float> Channel(const PN::SoundEffectPtr& node, int channel, PN::SampleTime first, PN::SampleTime count)
{
    PN::SoundDataPtr data = node->MakeSoundData(false);
    std::vector<float> samples(static_cast<size_t>(count));
    data->GetSamplesForChannel(channel, samples.data(), first, count);
    return samples;
}

} // namespace PNTest
