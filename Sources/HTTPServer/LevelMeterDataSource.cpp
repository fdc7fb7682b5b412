/*
 * Forwards reads to the wrapped source and meters what each read returned, at a position that runs
 * on across reads.
 */
#include "HTTPServer/LevelMeterDataSource.h"

namespace PN {

LevelMeterDataSource::LevelMeterDataSource(SoundSourcePtr source, LevelMeter meter)
    : SoundSource(source->FrameRate(), source->ChannelCount()), source_(std::move(source)), meter_(std::move(meter))
{
}

void LevelMeterDataSource::Stop()
{
    source_->Stop();
}

int LevelMeterDataSource::DoGetSamples(float* interleaved, SampleTime numSamples)
{
    const int got = source_->GetSamples(interleaved, numSamples);
    // Metered before passed_ grows: after a first block of 512, the second is reported at 512.
    meter_(0, ChannelCount(), interleaved, passed_, got);
    passed_ += got;
    return got;
}

} // namespace PN
