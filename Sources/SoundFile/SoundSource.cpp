/*
 * Puts the checks shared by all sequential sources around a read hook, which a subclass implements
 * directly or through a stored function.
 */
#include "SoundFile/SoundSource.h"

#include "Utils/Assert.h"

namespace PN {

SoundSource::SoundSource(double frameRate, int channelCount) : frameRate_(frameRate), channelCount_(channelCount)
{
    PN_ASSERT(channelCount > 0).Value("channelCount", channelCount);
}

SoundSource::~SoundSource() = default;

// Does nothing by default; a source that needs to know when its consumer is done overrides it.
void SoundSource::Stop() {}

int SoundSource::GetSamples(float* interleaved, SampleTime numSamples)
{
    PN_ASSERT(numSamples >= 0).Value("numSamples", numSamples);
    // An empty request returns 0 without reaching the hook, so this 0 says nothing about the end
    // of the stream.
    if (numSamples <= 0)
        return 0;
    const int ret = DoGetSamples(interleaved, numSamples);
    PN_ASSERT(ret >= 0 && ret <= numSamples).Value("ret", ret).Value("numSamples", numSamples);
    return ret;
}

CallbackSoundSource::CallbackSoundSource(double frameRate, int channelCount, Function function)
    : SoundSource(frameRate, channelCount), function_(std::move(function))
{
}

int CallbackSoundSource::DoGetSamples(float* interleaved, SampleTime numSamples)
{
    return function_(interleaved, numSamples);
}

} // namespace PN
