#pragma once
// The scrambling node: channel c is the ranges of scrambling c read from
// channel c of the one dependency and laid end to end (what extracting ranges
// of a sound gives). Nothing is computed in the background: samples are read
// through a SoundScrambler and the overview is cut out of the dependency's,
// sharing its subtrees. Saved as "scramble".

#include "EffectStack/SoundEffect.h"
#include "SoundFile/Scrambler.h"

namespace PN {

class ScramblingEffect : public SoundEffect {
public:
    // One scrambling per channel of the dependency (else std::invalid_argument).
    ScramblingEffect(const SoundEffectPtr& dependency, const MCScrambling& scrambling);
    // Every channel gets a copy of `scrambling`.
    ScramblingEffect(const SoundEffectPtr& dependency, const Scrambling& scrambling);
    // Throws when "scramble" is missing, lacks a channel of the node, or holds
    // ranges that start before 0 or are not ascending and disjoint.
    ScramblingEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~ScramblingEffect() override;

    const MCScrambling& Scramblings() const { return scrambling_; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    MCScrambling scrambling_;
};

// The overview of one scrambled channel: the tree's frames of the ranges, back
// to back, padded with empty frames where the tree is shorter than the ranges.
CacheNodePtr ScrambleCache(const CacheNodePtr& tree, const Scrambling& scrambling);

} // namespace PN
