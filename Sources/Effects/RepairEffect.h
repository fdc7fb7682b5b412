#pragma once
// Spectral repair: the node that replaces selected ranges (clicks, dropouts,
// short noises) by audio re-synthesised from up to 50 ms on both sides of each
// range, one range of one channel at a time. Too little context gives a
// straight line between the neighbours, a short range a gap fill by linear
// prediction, and a longer one (or a short one whose prediction dies away in
// the middle) an iterative short-time Fourier reconstruction that interpolates
// magnitudes across the gap and keeps the context exactly.

#include "EffectStack/CachedSoundEffect.h"
#include "Utils/MCEnsemble.h"

#include <mutex>
#include <vector>

namespace PN {

class RepairEffect : public CachedSoundEffect {
public:
    // The area: sorted, disjoint, non-empty ranges per channel, each within the
    // dependency's channel.
    RepairEffect(const SoundEffectPtr& dependency, const MCEnsemble& area);
    RepairEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);

protected:
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
    void DoSerialize(Serial::MyValue value) const override;
};

// The repaired ranges of each channel of the source, laid end to end.
class RepairData : public SoundData {
public:
    RepairData(SoundDataPtr source, const MCEnsemble& area);

    // Writes the B - A repaired samples of [A, B) of `channel` to `out`, with
    // up to `ctx` frames of context on each side.
    void RepairRange(int channel, Range range, SampleTime ctx, float* out);

protected:
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    // The last range repaired in each channel: a reader that fetches a range in
    // slices repairs it once, not once per slice.
    struct Repaired {
        int index = -1;
        std::vector<float> samples;
    };
    const std::vector<float>& RepairedRange(int channel, int index, SampleTime ctx);

    SoundDataPtr source_;
    MCEnsemble area_;
    std::mutex memoMutex_; // memo_
    std::vector<Repaired> memo_;
};

} // namespace PN
