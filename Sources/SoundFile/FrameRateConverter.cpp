/*
 * Resamples a source through libsox's "rate" effect. The constructor checks both rates and builds
 * the processor around the input; reading and stopping are then passed straight to it.
 * ResampledSoundData chains a data source, a converter and a data wrapper.
 */
#include "SoundFile/FrameRateConverter.h"

#include "SoundFile/SOXEffectProcessor.h"
#include "SoundFile/SoundDataSource.h"

#include <stdexcept>

namespace PN {

std::vector<std::string> FrameRateConverter::RateOptions(double inputRate, bool quick)
{
    if (quick)
        return {inputRate < 16000 ? "-q" : "-m"};
    return {"-v", "-s"};
}

// The input must not be null: its channel count is read before the body runs.
FrameRateConverter::FrameRateConverter(SoundSourcePtr input, double newRate, bool quick)
    : SoundSource(newRate, input->ChannelCount())
{
    const double rate = input->FrameRate();
    // Written as a negation so that NaN is refused too.
    if (!(rate > 0))
        throw std::runtime_error("Bad sample rate.");
    const std::vector<std::string> options = RateOptions(rate, quick);
    // Beyond these the filter design of "rate" fails or needs absurd memory.
    const double ratioLimit = quick ? 200000.0 : 32768.0;
    // The ratio limit matters only for very low input rates: 20 Hz in full quality allows less
    // than 655360 Hz.
    if (!(newRate >= 10) || newRate > 1000000 || newRate >= rate * ratioLimit)
        throw std::runtime_error("Bad sample rate.");
    processor_ = std::make_unique<SOXEffectProcessor>("rate", input, options, newRate);
    processor_->ComputeBufferSize();
}

FrameRateConverter::~FrameRateConverter() = default;

void FrameRateConverter::Stop()
{
    processor_->Stop();
}

int FrameRateConverter::DoGetSamples(float* interleaved, SampleTime numSamples)
{
    return processor_->GetSamples(interleaved, numSamples);
}

SoundDataPtr ResampledSoundData(const SoundDataPtr& data, double newRate)
{
    auto input = std::make_shared<SoundDataSource>(data, false, 0);
    auto converter = std::make_shared<FrameRateConverter>(input, newRate, false);
    std::vector<SampleTime> counts;
    // 1000 frames from 44100 to 48000 Hz give 1088.4, kept as 1088.
    for (SampleTime count : data->FrameCounts())
        counts.push_back(static_cast<SampleTime>(static_cast<double>(count) * newRate / data->FrameRate()));
    return std::make_shared<SoundSourceData>(converter, counts);
}

} // namespace PN
