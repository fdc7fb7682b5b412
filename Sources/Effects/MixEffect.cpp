/*
 * A node whose sound is the sum of its two dependencies. The first one determines channel count,
 * frame rate and area, and the second is expected to match. The sum is made by MixData while
 * reading, and once the node is processed its cache file is used instead. Frames correspond one to
 * one, so edits pass through without any change.
 */
#include "Effects/MixEffect.h"

#include "Effects/MixData.h"
#include "Effects/SavedNodeChecks.h"
#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <stdexcept>

namespace PN {
namespace {

const SoundEffectPtr& CheckedMixSource(const SoundEffectPtr& node)
{
    if (!node)
        throw std::invalid_argument("Mixing needs two sounds.");
    return node;
}

} // namespace

// Every use of eff1 in the base's arguments goes through the check, because C++ does not fix the
// order in which arguments are evaluated; a null node throws before it is followed.
MixEffect::MixEffect(const SoundEffectPtr& eff1, const SoundEffectPtr& eff2)
    : CachedSoundEffect({CheckedMixSource(eff1), CheckedMixSource(eff2)}, CheckedMixSource(eff1)->ChannelCount(), CheckedMixSource(eff1)->FrameRate(),
                        WholeArea(CheckedMixSource(eff1)), true, false)
{
    PN_ASSERT(eff1->FrameRate() == eff2->FrameRate())
        .Value("eff1->FrameRate()", eff1->FrameRate())
        .Value("eff2->FrameRate()", eff2->FrameRate());
    PN_ASSERT(eff1->ChannelCount() == eff2->ChannelCount())
        .Value("eff1->ChannelCount()", eff1->ChannelCount())
        .Value("eff2->ChannelCount()", eff2->ChannelCount());
}

MixEffect::MixEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : CachedSoundEffect(value, dependencies)
{
    CheckWholeOfDependency(*this, dependencies, 2, "mix");
}

MixEffect::~MixEffect() = default;

SoundDataPtr MixEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    // Once processed the player reads the cache file like everyone else.
    return CachedSoundEffect::DoBuildSoundData(built, player && !IsProcessed());
}

MCEnsemble MixEffect::DoTransformEnsemble(const MCEnsemble& ens, int, bool, bool) const
{
    // Frame n of the mix is frame n of both sources, so ranges are the same in either direction
    // and for either dependency.
    return ens;
}

bool MixEffect::DoTransformPosition(SampleTime&, int, int, bool) const
{
    return true;
}

void MixEffect::DoSerialize(Serial::MyValue value) const
{
    CachedSoundEffect::DoSerialize(value);
    value.Member("id").Set("mix");
}

SoundDataPtr MixEffect::DoMakeCachedData(AlreadyBuilt& built, bool player) const
{
    const std::vector<SoundEffectPtr>& deps = Dependencies();
    // The order matters: MixData takes its shape from its first argument, just as the constructor
    // takes the area from the first dependency.
    return std::make_shared<MixData>(deps[0]->BuildSoundData(built, player), deps[1]->BuildSoundData(built, player));
}

} // namespace PN
