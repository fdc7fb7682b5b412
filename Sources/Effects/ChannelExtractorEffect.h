#pragma once
// The channel extractor node: output channel i is channel mapping[i] of the
// one dependency, or an empty channel (0 frames) for a negative entry, so
// channels can be picked, reordered, repeated or padded. Nothing is computed:
// samples come through the channel extractor data and the overview shares the
// dependency's trees. Saved as "channel-extractor".

#include "EffectStack/SoundEffect.h"

#include <vector>

namespace PN {

class ChannelExtractorEffect : public SoundEffect {
public:
    // An entry at or beyond the dependency's channel count is refused
    // (std::invalid_argument); every negative entry is an empty channel.
    ChannelExtractorEffect(const SoundEffectPtr& dependency, const std::vector<int>& channelMapping);
    // Refuses (std::runtime_error) a mapping that does not fit the dependency.
    ChannelExtractorEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~ChannelExtractorEffect() override;

    std::vector<int> ChannelMapping() const { return mapping_; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    std::vector<int> mapping_;
};

} // namespace PN
