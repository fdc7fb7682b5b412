/*
 * Plays each channel backwards through a SoundReverser and mirrors ranges and positions by the
 * frame counts of the dependency's preview cache. Mirroring is its own inverse, so the transforms
 * ignore the direction they are asked for.
 */
#include "Effects/ReverseEffect.h"

#include "Effects/SavedNodeChecks.h"
#include "Effects/SoundReverser.h"
#include "Utils/Serial.h"

namespace PN {

ReverseEffect::ReverseEffect(const SoundEffectPtr& dependency) : CachedSoundEffect(dependency, false, false) {}

ReverseEffect::ReverseEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
    // Runs after the base has read the saved state, since that is what it compares with the
    // dependency.
    CheckWholeOfDependency(*this, dependencies, 1, "reverse");
}

ReverseEffect::~ReverseEffect() = default;

MCEnsemble ReverseEffect::DoTransformEnsemble(const MCEnsemble& ens, int, bool, bool second) const
{
    if (second)
        return ens;
    const std::vector<SampleTime> lengths = MCCacheFrameCounts(Dependency()->GetPreviewCache());
    MCEnsemble result(ChannelCount());
    for (int c = 0; c < ChannelCount() && c < ens.ChannelCount(); ++c) {
        const SampleTime n = c < static_cast<int>(lengths.size()) ? lengths[size_t(c)] : 0;
        // Begin and end change places: in 100 frames, [10, 30) becomes [70, 90).
        for (const Range& r : ens.Channel(c).Ranges())
            result.Channel(c).Add(Range{n - r.end, n - r.begin});
    }
    return result;
}

// A position is a boundary between frames, so 0 maps to n and not to n - 1, in step with the range
// ends above.
bool ReverseEffect::DoTransformPosition(SampleTime& pos, int channel, int, bool) const
{
    const MCCache trees = Dependency()->GetPreviewCache();
    const SampleTime n = channel < trees.ChannelCount() && trees[channel] ? trees[channel]->FrameCount() : 0;
    pos = n - pos;
    return true;
}

void ReverseEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    value.Member("id").Set("reverse");
}

SoundDataPtr ReverseEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    return std::make_shared<SoundReverser>(Dependency()->BuildSoundData(built, player));
}

} // namespace PN
