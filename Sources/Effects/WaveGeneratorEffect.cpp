/*
 * Turns saved wave generator settings into a cached effect and back, and builds the effect that
 * inserts a generated sound. The constructor and DoSerialize use the same member names and
 * kKindNames, so the two must change together. No samples are computed here: DoMakeCachedData and
 * MakeWaveGeneratorInsertion each hand the length and settings to a WaveGeneratorData, which
 * computes them when read.
 */
#include "Effects/WaveGeneratorEffect.h"

#include "Effects/SavedNodeChecks.h"
#include "Effects/SoundInserterEffect.h"
#include "Effects/WaveGeneratorData.h"
#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <boost/make_shared.hpp>

#include <stdexcept>
#include <string>

namespace PN {
namespace {

// The index is the kind number and the text is what saved data holds, so reordering or renaming
// changes how saved nodes load. The count 6 is repeated in the constructor and in DoSerialize.
const char* const kKindNames[] = {"sine", "rectangle", "triangle", "sawtooth", "whiteNoise", "pinkNoise"};

} // namespace

WaveGeneratorEffect::WaveGeneratorEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
    CheckDependencyCount(dependencies, 1, "wave generator");
    CheckSameShape(*this, *dependencies.front(), "wave generator");
    double frequency = 0, amplitude = 0;
    value.Member("frequency").Get(frequency);
    // Data without an end frequency gets the start frequency for both.
    double endFrequency = frequency;
    value.GetOptional("end-frequency", endFrequency);
    value.Member("amplitude").Get(amplitude);
    std::string kindName;
    value.Member("kind").Get(kindName);
    int kind = -1;
    for (int k = 0; k < 6; ++k)
        if (kindName == kKindNames[k])
            kind = k;
    PN_ASSERT(kind >= 0).Value("kind", kindName);
    bool adjust = false;
    value.GetOptional("adjust-frequency", adjust);
    // An unknown name that gets past the assertion becomes a sine.
    settings_ = WaveGeneratorParams(kind >= 0 ? kind : WaveSine, frequency, endFrequency, amplitude, adjust);
}

WaveGeneratorEffect::~WaveGeneratorEffect() = default;

void WaveGeneratorEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    value.Member("id").Set("wave-generator");
    value.Member("frequency").Set(settings_.Frequency());
    value.Member("end-frequency").Set(settings_.EndFrequency());
    value.Member("amplitude").Set(settings_.Amplitude());
    const int kind = settings_.Kind();
    PN_ASSERT(kind >= 0 && kind < 6).Value("kind", kind);
    value.Member("kind").Set(std::string(kind >= 0 && kind < 6 ? kKindNames[kind] : ""));
    value.Member("adjust-frequency").Set(settings_.AdjustFrequency());
}

SoundDataPtr WaveGeneratorEffect::DoMakeCachedData(AlreadyBuilt&, bool) const
{
    SampleTime frames = 0;
    // Only channel 0 is measured, and its ranges are added up: lengths of 1000 and 500 give 1500
    // frames generated as one run. Without channels the data has zero frames.
    if (Area().ChannelCount() > 0)
        for (const Range& r : Area().Channel(0).Ranges())
            frames += r.Length();
    return std::make_shared<WaveGeneratorData>(FrameRate(), ChannelCount(), frames, settings_, continuous_);
}

SoundEffectPtr MakeWaveGeneratorInsertion(double frameRate, int channelCount, SampleTime frameCount,
                                          const WaveGeneratorParams& settings, bool continuous)
{
    // The negated comparison refuses a NaN frame rate too; a frame count of zero passes.
    if (!(frameRate > 0) || channelCount < 1 || frameCount < 0)
        throw std::invalid_argument("A generated sound needs a positive frame rate and channel count.");
    auto data = std::make_shared<WaveGeneratorData>(frameRate, channelCount, frameCount, settings, continuous);
    return boost::make_shared<SoundInserterEffect>(data, 0, std::vector<int>{}, nullptr, true, false, 0, false);
}

} // namespace PN
