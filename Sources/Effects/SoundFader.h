#pragma once
// Sample data that multiplies each channel by a gain moving from g1 at the
// channel's first frame to g2 at its last, along one of five curves. The gain
// is computed from each frame's position, so reads may come in any order.

#include "SoundFile/SoundData.h"

#include <string>

namespace PN {

enum FadeKind : int { FadeLinear = 0, FadePower = 1, FadeDecibels = 2, FadeSCurve = 3, FadeExponential = 4 };

// "linear", "power", "decibels", "s-curve", "exponential"; any other name is
// linear, and `known` (when given) says whether the name was one of these.
int FadeKindFromName(const std::string& name, bool* known = nullptr);
// The name of a kind, or "" for a kind outside 0 to 4.
std::string FadeKindName(int kind);

// The gain at t in [0, 1] of a ramp from gain1 to gain2 (the gains as given,
// not squared).
double FadeGain(double gain1, double gain2, int kind, double param, double t);

class SoundFader : public SoundData {
public:
    SoundFader(SoundDataPtr source, double gain1, double gain2, int kind, double param);
    ~SoundFader() override;

protected:
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    SoundDataPtr source_;
    double g1_, g2_; // squared for the power curve
    int kind_;
    double param_;
};

} // namespace PN
