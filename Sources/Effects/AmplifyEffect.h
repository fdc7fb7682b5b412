#pragma once
// The gain node: every channel of its one dependency multiplied by a linear
// gain (1.0 leaves the sound as it is; nothing is clipped), over the whole of
// it. One gain for all channels, or one per channel. Computed on every read,
// never kept in a cache file; background processing only fills its overview.
// Saved with the identifier "amplify".
//
// The gain is the one thing that changes after construction: SetGain writes
// the cell (or vector) that every sample data made from the node shares, so
// data already playing follows at its next read. Overviews already filled and
// nodes rendered from this one keep the old gain.

#include "EffectStack/CachedSoundEffect.h"
#include "Effects/SoundAmplifier.h"

#include <vector>

namespace PN {

class AmplifyEffect : public CachedSoundEffect {
public:
    AmplifyEffect(const SoundEffectPtr& dependency, double gain);
    // One gain per channel of the dependency; another count is refused
    // (std::invalid_argument).
    AmplifyEffect(const SoundEffectPtr& dependency, std::vector<double> gains);
    // Reads "gains" when present, else "gain". Throws for a value that does not
    // fit the dependency (count, shape, area, number of gains).
    AmplifyEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~AmplifyEffect() override;

    // The one gain, or every channel's gain.
    void SetGain(double gain);
    bool PerChannel() const { return gains_ != nullptr; }
    // The gain of a channel (the one gain in the one-gain form).
    double Gain(int channel) const;

protected:
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    SharedGain gain_;
    SharedGains gains_;
};

} // namespace PN
