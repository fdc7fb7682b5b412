#pragma once
// Generated signals as edit nodes. New generated sound goes into a document as
// an insertion over a generator (MakeWaveGeneratorInsertion); the computed
// node WaveGeneratorEffect is the saved form "wave-generator", whose area
// holds the generated signal over its dependency.

#include "EffectStack/CachedSoundEffect.h"
#include "Effects/WaveGeneratorParams.h"

namespace PN {

class WaveGeneratorEffect : public CachedSoundEffect {
public:
    // Restores a saved node (one dependency of the node's shape); a kind
    // that is none of the saved names is reported and read as a sine. A
    // restored node's reads are not continuous.
    WaveGeneratorEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~WaveGeneratorEffect() override;

    const WaveGeneratorParams& Settings() const { return settings_; }

protected:
    void DoSerialize(Serial::MyValue value) const override;
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;

private:
    WaveGeneratorParams settings_;
    bool continuous_ = false;
};

// A node made of `frameCount` frames of generated signal (an insertion node
// without dependency over a generator sharing `settings`).
SoundEffectPtr MakeWaveGeneratorInsertion(double frameRate, int channelCount, SampleTime frameCount,
                                          const WaveGeneratorParams& settings, bool continuous);

} // namespace PN
