#pragma once
// A node whose samples are made as they are read (a sine with a little
// deterministic noise): an hour costs no memory and no cache.

#include "EffectStack/SoundEffect.h"
#include "SoundFile/SoundData.h"

#include <cmath>
#include <memory>

namespace PNBench {

class GeneratedData : public PN::SoundData {
public:
    GeneratedData(double rate, int channels, PN::SampleTime frames) : SoundData(rate, channels, frames) {}

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime f = 0; f < count; ++f) {
            const PN::SampleTime frame = first + f;
            const float noise = float((frame * 2654435761u) % 1000) * 1e-5f;
            for (int c = 0; c < ChannelCount(); ++c)
                interleaved[f * ChannelCount() + c] =
                    0.5f * std::sin(float(frame % 48000) * (0.0575f + 0.01f * c)) + noise;
        }
        return int(count);
    }
};

class GeneratedNode : public PN::SoundEffect {
public:
    GeneratedNode(double rate, int channels, PN::SampleTime frames)
        : SoundEffect(channels, rate), data_(std::make_shared<GeneratedData>(rate, channels, frames))
    {
    }

protected:
    PN::SoundDataPtr DoBuildSoundData(PN::AlreadyBuilt&, bool) const override { return data_; }
    PN::MCCache DoBuildPreviewCache() override { return PN::MCCache(ChannelCount()); }

private:
    PN::SoundDataPtr data_;
};

} // namespace PNBench
