#pragma once
// Giving a sound another frame rate: the conversion node resamples its
// dependency (same sound, proportionally more or fewer frames, rendered in the
// background), the changer node only relabels it (same samples, played faster
// or slower).

#include "EffectStack/CachedSoundEffect.h"

#include <vector>

namespace PN {

class FrameRateConvertionEffect : public CachedSoundEffect {
public:
    // A rate the converter refuses still builds the node; computing it fails
    // with "Bad sample rate.".
    FrameRateConvertionEffect(const SoundEffectPtr& dependency, double newRate);
    FrameRateConvertionEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const override;
    void DoSerialize(Serial::MyValue value) const override;
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
    // Until processed, every read builds a converter of its own, as the
    // filler does: a read from start to end computes what the file would hold.
    bool DoReadsAsProcessed() const override { return !FillingHasFailed(); }

private:
    std::vector<SampleTime> depFrames_; // the dependency's channel lengths
};

class FrameRateChangerEffect : public SoundEffect {
public:
    FrameRateChangerEffect(const SoundEffectPtr& dependency, double newRate);
    FrameRateChangerEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    void DoSerialize(Serial::MyValue value) const override;
};

} // namespace PN
