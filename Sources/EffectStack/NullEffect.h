#pragma once
// The empty source a new document starts from: no dependencies, no frames.
// Saved with the identifier "null".

#include "EffectStack/SoundEffect.h"

namespace PN {

class NullEffect : public SoundEffect {
public:
    NullEffect(int channelCount, double frameRate);
    NullEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    void DoSerialize(Serial::MyValue value) const override;
};

} // namespace PN
