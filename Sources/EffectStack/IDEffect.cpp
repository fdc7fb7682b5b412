/*
 * Implements a node that passes its single dependency's sound and trees through unchanged, and the
 * helpers that look through such nodes to compare the audio beneath.
 */
#include "EffectStack/IDEffect.h"

#include "Utils/Serial.h"

#include <stdexcept>
#include <string>

namespace PN {

// Negative values make the base constructor take both from the dependency.
IDEffect::IDEffect(const SoundEffectPtr& dependency) : SoundEffect(dependency, -1, -1) {}

IDEffect::IDEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
    : SoundEffect(value, dependencies)
{
    // Every operation reads through the dependency, and callers size their
    // buffers by this node's channel count: a saved value must agree with it.
    if (dependencies.size() != 1)
        throw std::runtime_error("an identity node needs exactly one dependency, not " +
                                 std::to_string(dependencies.size()));
    if (ChannelCount() != Dependency()->ChannelCount() || FrameRate() != Dependency()->FrameRate())
        throw std::runtime_error("an identity node must have its dependency's channel count and frame rate");
}

SoundDataPtr IDEffect::DoBuildSoundData(AlreadyBuilt& built, bool player) const
{
    // Passing on the same `built` map lets a dependency shared within this pass be rendered once.
    return Dependency()->BuildSoundData(built, player);
}

MCCache IDEffect::DoBuildPreviewCache()
{
    return Dependency()->GetPreviewCache();
}

void IDEffect::DoSerialize(Serial::MyValue value) const
{
    SoundEffect::DoSerialize(value);
    // Must equal the key the registry holds for this class, or the saved node cannot be rebuilt.
    value.Member("id").Set("id");
}

SoundEffectPtr StripIDEffects(SoundEffectPtr node)
{
    while (node && dynamic_cast<const IDEffect*>(node.get()))
        node = node->Dependency();
    return node;
}

bool SameAudio(const SoundEffectPtr& a, const SoundEffectPtr& b)
{
    // Compares node identity, not samples: two identity nodes over A match, but separately built
    // nodes with equal content do not. Two nulls match.
    return StripIDEffects(a) == StripIDEffects(b);
}

} // namespace PN
