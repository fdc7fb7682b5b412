#pragma once
// The reverse node: every channel of its one dependency played backwards
// within its own length. Position p of the node is position n_c - p of the
// dependency and the other way round (n_c being the channel's frame count).
// Computed on every read. Saved as "reverse", with no key of its own.

#include "EffectStack/CachedSoundEffect.h"

namespace PN {

class ReverseEffect : public CachedSoundEffect {
public:
    explicit ReverseEffect(const SoundEffectPtr& dependency);
    ReverseEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~ReverseEffect() override;

protected:
    // With `second` set the ranges pass unchanged (they are already this node's).
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const override;
    void DoSerialize(Serial::MyValue value) const override;
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
};

} // namespace PN
