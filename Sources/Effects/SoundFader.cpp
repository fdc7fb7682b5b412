/*
 * Scales the samples of another sound by a gain that runs along one of several curves. A read lets
 * the source fill the caller's buffer first, then multiplies it in place, frame by frame. The
 * constructor prepares the two end gains once, squaring them for the power curve, and FadeGain
 * prepares its own in the same way before it calls Curve. The gain depends on the frame's position
 * alone, so no state passes from one read to the next.
 */
#include "Effects/SoundFader.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace PN {
namespace {

// The index of a name is its FadeKind value, so the order must match the enum.
const char* const kNames[] = {"linear", "power", "decibels", "s-curve", "exponential"};

// The curve on gains already prepared (squared for the power curve).
inline double Curve(double g1, double g2, int kind, double param, double t)
{
    switch (kind) {
    case FadeSCurve:
        return g1 + (g2 - g1) * (1 - std::cos(std::numbers::pi * t)) / 2;
    // From 0 to 1 with param 2, halfway gives 0.5 squared, which is 0.25.
    case FadeExponential: {
        const double p = param > 0 ? param : 1;
        const double a = std::pow(g1, 1 / p), b = std::pow(g2, 1 / p);
        return std::pow(a + (b - a) * t, p);
    }
    case FadeDecibels: {
        // A gain of 0 has no decibel value, so it stands at the floor: from 1 to 0 with param -60,
        // halfway is -30 dB, a gain of about 0.032.
        const double floor = std::min(param, 0.0);
        const double d1 = g1 > 0 ? std::max(20 * std::log10(g1), floor) : floor;
        const double d2 = g2 > 0 ? std::max(20 * std::log10(g2), floor) : floor;
        return std::pow(10.0, (d1 + (d2 - d1) * t) / 20);
    }
    case FadePower:
        return std::sqrt(g1 + (g2 - g1) * t);
    default:
        return g1 + (g2 - g1) * t;
    }
}

} // namespace

int FadeKindFromName(const std::string& name, bool* known)
{
    for (int k = 0; k < 5; ++k)
        if (name == kNames[k]) {
            if (known)
                *known = true;
            return k;
        }
    if (known)
        *known = false;
    return FadeLinear;
}

std::string FadeKindName(int kind)
{
    return kind >= 0 && kind < 5 ? kNames[kind] : "";
}

double FadeGain(double gain1, double gain2, int kind, double param, double t)
{
    if (kind == FadePower)
        return Curve(gain1 * gain1, gain2 * gain2, kind, param, t);
    return Curve(gain1, gain2, kind, param, t);
}

SoundFader::SoundFader(SoundDataPtr source, double gain1, double gain2, int kind, double param)
    : SoundData((source ? source : throw std::invalid_argument("A fade needs sample data."))->FrameRate(),
                source->ChannelCount(), source->FrameCounts()),
      source_(std::move(source)), g1_(kind == FadePower ? gain1 * gain1 : gain1),
      g2_(kind == FadePower ? gain2 * gain2 : gain2), kind_(kind), param_(param)
{
}

SoundFader::~SoundFader() = default;

int SoundFader::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    const int n = source_->GetSamplesForChannel(channel, out, first, count);
    if (n < 1)
        return n;
    const SampleTime frames = source_->FrameCount(channel);
    // t is 0 at the channel's first frame and exactly 1 at its last.
    const double last = static_cast<double>(frames - 1);
    // Kinds outside the enum fade linearly, as in Curve's default case.
    if (kind_ == FadeLinear || kind_ < 0 || kind_ > FadeExponential) {
        // The common case without a call per frame.
        for (int i = 0; i < n; ++i) {
            // A one-frame channel would divide by 0, so it keeps t at 0 and takes the first gain.
            const double t = frames < 2 ? 0.0 : static_cast<double>(first + i) / last;
            out[i] = static_cast<float>(static_cast<double>(out[i]) * (g1_ + (g2_ - g1_) * t));
        }
        return n;
    }
    for (int i = 0; i < n; ++i) {
        const double t = frames < 2 ? 0.0 : static_cast<double>(first + i) / last;
        out[i] = static_cast<float>(static_cast<double>(out[i]) * Curve(g1_, g2_, kind_, param_, t));
    }
    return n;
}

} // namespace PN
