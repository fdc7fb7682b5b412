#pragma once
// The mix node: the sample-by-sample sum of two nodes of one shape, neither
// scaled nor limited. Computed in the background into a cache file; the player
// hears the sum computed on the fly until that is done. Positions and
// selections map unchanged from either node. Saved as "mix".

#include "EffectStack/CachedSoundEffect.h"

namespace PN {

class MixEffect : public CachedSoundEffect {
public:
    // Reports nodes of another frame rate or channel count; the second node
    // then adds silence where it lacks channels or frames.
    MixEffect(const SoundEffectPtr& eff1, const SoundEffectPtr& eff2);
    MixEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~MixEffect() override;

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const override;
    void DoSerialize(Serial::MyValue value) const override;
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
};

} // namespace PN
