#pragma once
// The silence nodes. SilenceEffect is silence only: a frame count per channel
// (saved as "silence"). SilenceSelEffect is its dependency with the ranges of
// a selection silenced, length unchanged (saved as "silence-sel"). Neither
// computes in the background: their samples are made on every read and their
// overviews are empty trees, spliced with the dependency's for silence-sel.

#include "EffectStack/SoundEffect.h"

#include <vector>

namespace PN {

class SilenceEffect : public SoundEffect {
public:
    // As long as each channel of the dependency, which stays a dependency so
    // that its markers carry over.
    explicit SilenceEffect(const SoundEffectPtr& dependency);
    // A negative channel count or frame count is refused (std::invalid_argument).
    SilenceEffect(int channelCount, double frameRate, SampleTime frameCount);
    SilenceEffect(double frameRate, const std::vector<SampleTime>& durations);
    // Throws when "durations" does not give one non-negative count per channel.
    SilenceEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~SilenceEffect() override;

    const std::vector<SampleTime>& Durations() const { return durations_; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    std::vector<SampleTime> durations_;
};

class SilenceSelEffect : public SoundEffect {
public:
    // The selection needs one channel per channel of the dependency (else
    // std::invalid_argument); it is clipped to each channel's length.
    SilenceSelEffect(const SoundEffectPtr& dependency, const MCEnsemble& selection);
    // Throws when "sel" does not fit the dependency's channels and lengths.
    SilenceSelEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~SilenceSelEffect() override;

    const MCEnsemble& Selection() const { return sel_; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    MCEnsemble sel_;
};

} // namespace PN
