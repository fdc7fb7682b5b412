/*
 * Wraps a write hook in checks, so that implementations see only positive frame counts and their
 * results are asserted to lie within the request. The callback variant forwards the hook to a
 * stored function.
 */
#include "SoundFile/SoundDestination.h"

#include "Utils/Assert.h"

namespace PN {

SoundDestination::SoundDestination(double frameRate, int channelCount)
    : frameRate_(frameRate), channelCount_(channelCount)
{
    PN_ASSERT(channelCount > 0).Value("channelCount", channelCount);
}

SoundDestination::~SoundDestination() = default;

int SoundDestination::AcceptSamples(const float* interleaved, SampleTime numSamples)
{
    PN_ASSERT(numSamples >= 0).Value("numSamples", numSamples);
    if (numSamples <= 0)
        return 0;
    const int ret = DoAcceptSamples(interleaved, numSamples);
    // Taking fewer frames than offered is allowed: a result of 300 for 512 leaves the last 212
    // with the caller.
    PN_ASSERT(ret >= 0 && ret <= numSamples).Value("ret", ret).Value("numSamples", numSamples);
    return ret;
}

CallbackSoundDestination::CallbackSoundDestination(double frameRate, int channelCount, Function function)
    : SoundDestination(frameRate, channelCount), function_(std::move(function))
{
}

int CallbackSoundDestination::DoAcceptSamples(const float* interleaved, SampleTime numSamples)
{
    return function_(interleaved, numSamples);
}

} // namespace PN
