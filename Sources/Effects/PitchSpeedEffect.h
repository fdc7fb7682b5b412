#pragma once
// The pitch-and-speed node: its dependency made longer or shorter by a time
// factor and shifted in pitch and formants by independent factors (or retuned
// to a tuning), computed in the background through a time-stretch engine.
// Its settings can change after construction ("dirac-effect-set-params"):
// every sample data made from the node follows them at its next continuing read.

#include "EffectStack/CachedSoundEffect.h"
#include "SoundFile/PitchSpeedEngine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace PN {

// The settings a node shares with its sample data, replaced whole. A plain
// lock rather than std::atomic<std::shared_ptr>: libstdc++ 12's version of
// the latter releases its internal lock after a load without ordering the
// read, which the thread sanitizer rightly reports; the copy is a few words.
class SharedPitchSpeedParams {
public:
    explicit SharedPitchSpeedParams(const PitchSpeedParams& p) : value_(p) {}
    PitchSpeedParams Get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void Set(const PitchSpeedParams& p)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = p;
    }

private:
    mutable std::mutex mutex_;
    PitchSpeedParams value_; // guarded by mutex_
};
using SharedPitchSpeedParamsPtr = std::shared_ptr<SharedPitchSpeedParams>;

class PitchSpeedEffect : public CachedSoundEffect {
public:
    PitchSpeedEffect(int engineIndex, const SoundEffectPtr& dependency, const PitchSpeedParams& params);
    PitchSpeedEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);

    // Replaces the settings; the length stays as built.
    void SetParams(const PitchSpeedParams& params) { params_->Set(params); }
    PitchSpeedParams Params() const { return params_->Get(); }
    int EngineIndex() const { return engineIndex_; }
    // Output position × unit rate = input position.
    double UnitRate() const { return unitRate_; }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    MCCache DoBuildPreviewCache() override;
    MCEnsemble DoTransformEnsemble(const MCEnsemble& ens, int dep, bool forward, bool second) const override;
    bool DoTransformPosition(SampleTime& pos, int channel, int dep, bool forward) const override;
    void DoSerialize(Serial::MyValue value) const override;
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
    // Until processed, every read runs an engine of its own from where it
    // starts, as the filler does: an export read from start to end computes
    // what the cache file would hold, without writing the file first.
    bool DoReadsAsProcessed() const override { return !FillingHasFailed(); }

private:
    SoundDataPtr MakeStretchedData(AlreadyBuilt& built, bool player) const;

    int engineIndex_ = 0;
    double unitRate_ = 1.0;
    SharedPitchSpeedParamsPtr params_;
    std::vector<SampleTime> depFrames_; // the dependency's channel lengths
};

// The record the scripts' arguments give: speed clamped to [0.1, 10], pitch and
// formant in cents.
PitchSpeedParams PitchSpeedParamsFromScripts(double speed, double pitchCents, double formantCents, int lambda,
                                             int quality);

} // namespace PN
