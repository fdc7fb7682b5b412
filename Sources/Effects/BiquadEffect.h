#pragma once
// The biquad node: every channel of its one dependency through one
// second-order section. Computed in the background into a cache file; until
// then the player hears the dependency filtered live. Saved as "biquad" with
// its five coefficients.
//
// The coefficients are one record shared by the node and every sample data
// made from it: the setters reach data already playing from its next block
// (cache files already written stay as they are). The record is replaced
// whole, atomically, so a reader never sees half a change.

#include "EffectStack/CachedSoundEffect.h"
#include "SoundFile/Biquad.h"

#include <atomic>
#include <memory>
#include <vector>

namespace PN {

class BiquadCoeffCell {
public:
    explicit BiquadCoeffCell(const BiquadCoeff& coeff = BiquadCoeff()) { Store(coeff); }
    BiquadCoeff Load() const { return *coeff_.load(); }
    void Store(const BiquadCoeff& coeff) { coeff_.store(std::make_shared<const BiquadCoeff>(coeff)); }

private:
    std::atomic<std::shared_ptr<const BiquadCoeff>> coeff_;
};
using BiquadCoeffCellPtr = std::shared_ptr<BiquadCoeffCell>;

// One filter per channel, with state that carries on from read to read
// whatever the position: read from frame 0 onwards it is one continuous run.
class BiquadData : public SoundData {
public:
    BiquadData(SoundDataPtr source, BiquadCoeffCellPtr coeff);
    ~BiquadData() override;

protected:
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    SoundDataPtr source_;
    BiquadCoeffCellPtr coeff_;
    std::vector<BiquadFilter> filters_;
};

class BiquadEffect : public CachedSoundEffect {
public:
    // Identity coefficients.
    explicit BiquadEffect(const SoundEffectPtr& dependency);
    BiquadEffect(const SoundEffectPtr& dependency, const BiquadCoeff& coeff);
    // "a1", "a2", "b0", "b1", "b2" are required.
    BiquadEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~BiquadEffect() override;

    void SetCoeff(const BiquadCoeff& coeff);
    void SetCoeff(double a1, double a2, double b0, double b1, double b2);
    BiquadCoeff Coeff() const { return coeff_->Load(); }

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override;
    void DoSerialize(Serial::MyValue value) const override;
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;

private:
    BiquadCoeffCellPtr coeff_;
};

} // namespace PN
