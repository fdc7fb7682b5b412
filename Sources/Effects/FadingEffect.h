#pragma once
// The fade node: its one dependency multiplied by a gain ramp from gain1 at
// the first frame to gain2 at the last, along one of five curves (see
// SoundFader), over the whole of the dependency. Computed on every read;
// background processing only fills its overview. Saved as "fading".

#include "EffectStack/CachedSoundEffect.h"
#include "Effects/SoundFader.h"

namespace PN {

class FadingEffect : public CachedSoundEffect {
public:
    // A kind outside 0 to 4 fades linearly (and is reported when saved).
    FadingEffect(const SoundEffectPtr& dependency, double gain1, double gain2, int kind, double param);
    // "param" defaults to 2; an unknown "kind" name is reported and is linear.
    FadingEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies);
    ~FadingEffect() override;

    double Gain1() const { return gain1_; }
    double Gain2() const { return gain2_; }
    int Kind() const { return kind_; }
    double Param() const { return param_; }

protected:
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override;
    void DoSerialize(Serial::MyValue value) const override;

private:
    double gain1_ = 1;
    double gain2_ = 1;
    int kind_ = FadeLinear;
    double param_ = 2;
};

} // namespace PN
