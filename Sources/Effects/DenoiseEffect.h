#pragma once
// Noise reduction in two steps, both through SoX: a noise profile measured
// from a node that holds only noise, then the denoise node, which applies
// "noisered" with that profile and an amount to every channel of its
// dependency, rendered in the background.

#include "EffectStack/CachedSoundEffect.h"
#include "SoundFile/SoundSource.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace PN {

// One row of band levels per channel, in channel order.
using NoiseProfile = std::vector<std::vector<float>>;

// The profile of the whole source, as SoX's "noiseprof" measures it.
NoiseProfile GetNoiseProfile(const SoundSourcePtr& source);

// The text form: "Channel i: v, v, …" a line per row. Throws
// "Failed parsing SOX noise profile" for a line of another shape.
NoiseProfile ReadNoiseProfile(std::istream& in);
NoiseProfile ReadNoiseProfile(const std::string& text);
std::string WriteNoiseProfile(const NoiseProfile& profile);

class DenoiseEffect : public CachedSoundEffect {
public:
    // A profile with other than one row per channel is fitted: surplus rows are
    // dropped, missing ones repeat the rows there are. An empty profile is
    // refused (std::invalid_argument).
    DenoiseEffect(const SoundEffectPtr& dependency, const NoiseProfile& profile, double amount);
    DenoiseEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);

    const std::string& ProfileText() const { return profileText_; }
    double Amount() const { return amount_; }

protected:
    void DoSerialize(Serial::MyValue value) const override;
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;

private:
    std::string profileText_;
    double amount_ = 0.0;
};

} // namespace PN
