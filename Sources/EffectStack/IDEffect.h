#pragma once
// The identity node: the sound, trees, position mapping and markers of its one
// dependency. It lets the scripts change markers, the imported format or the
// tags on a new state without touching the audio. Saved with the identifier "id".

#include "EffectStack/SoundEffect.h"

namespace PN {

class IDEffect : public SoundEffect {
public:
    // Channel count, frame rate and imported format come from the dependency.
    explicit IDEffect(const SoundEffectPtr& dependency);
    IDEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    void DoSerialize(Serial::MyValue value) const override;
};

// The first node below `node` (itself included) that is not an identity node;
// null when the chain ends without one.
SoundEffectPtr StripIDEffects(SoundEffectPtr node);

// True when both nodes are the same sound once identity nodes are looked
// through: a new state that changes only markers or tags gives true.
bool SameAudio(const SoundEffectPtr& a, const SoundEffectPtr& b);

} // namespace PN
