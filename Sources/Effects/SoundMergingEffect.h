#pragma once
// The merging node: every channel of a second node inserted whole at a frame
// position of a first node, the first node's frames from there on following
// it. Nothing is computed: samples come through a SoundInterleaver and the
// overview is the first node's trees with the second's inserted. Saved as
// "merge".

#include "EffectStack/SoundEffect.h"

namespace PN {

class SoundMergingEffect : public SoundEffect {
public:
    // Nodes of different channel counts or frame rates, and a position outside
    // any channel of the first node, are refused (std::invalid_argument).
    SoundMergingEffect(const SoundEffectPtr& first, const SoundEffectPtr& second, SampleTime position);
    // Refuses (std::runtime_error) what the constructor refuses.
    SoundMergingEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~SoundMergingEffect() override;

    SampleTime MergePosition() const { return position_; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    // Frames of channel c of the second node.
    SampleTime SecondLength(int channel) const;

    SampleTime position_ = 0;
};

} // namespace PN
