#pragma once
// Marks where playback reads ahead on a thread of its own: for the player the
// node puts a read-ahead between its dependency and everything above it and
// keeps it, so that the player can drive it; for every other reader (export,
// analysis, overview) it is its dependency, unchanged. Saved as "feeder" and
// restored as the same pass-through, so that a document holding one restores
// its own audio.

#include "EffectStack/SoundEffect.h"

#include <memory>

namespace PN {

class FeederThread;

class FeederSoundEffect : public SoundEffect {
public:
    explicit FeederSoundEffect(const SoundEffectPtr& dependency);
    // Refuses (std::runtime_error) anything but one dependency of the node's shape.
    FeederSoundEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~FeederSoundEffect() override;

    // The read-ahead of the latest build for the player (empty before one);
    // the player starts and positions it. Main thread only, like those builds.
    std::shared_ptr<FeederThread>& FeederThreadSlot() const { return feeder_; }

protected:
    // Each build for the player makes a new read-ahead (not started) and
    // replaces the one in the slot.
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    mutable std::shared_ptr<FeederThread> feeder_;
};

// The first feeder node found in the graph of `node` (itself included), depth
// first in dependency order; null when there is none.
boost::shared_ptr<FeederSoundEffect> FindFeeder(const SoundEffectPtr& node);

} // namespace PN
