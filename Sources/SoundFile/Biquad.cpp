/*
 * Designs second-order filters and runs them over blocks of samples. GenerateBiquadCoeff turns a
 * filter kind and its settings into five coefficients, scaled so that a0 is 1 and need not be
 * stored. ProcessBlock applies them in place and keeps two state values between calls, so a stream
 * can be cut into blocks of any size.
 */
#include "SoundFile/Biquad.h"

#include "Utils/Assert.h"

#include <cmath>

namespace PN {

double BiquadCoeff::operator[](int i) const
{
    switch (i) {
    case 0:
        return a1;
    case 1:
        return a2;
    case 2:
        return b0;
    case 3:
        return b1;
    case 4:
        return b2;
    default:
        PN_ASSERT(false).Value("i", i);
        return 0;
    }
}

BiquadCoeff GenerateBiquadCoeff(int kind, double gainDb, double frequency, double frameRate, double bandwidthOctaves)
{
    // The square root of the linear gain: 20 dB gives about 3.16, and the peaking filter reaches A
    // * A = 10 at its centre. Only the peaking and shelf kinds use it.
    const double A = std::pow(10.0, gainDb / 40);
    const double w0 = frequency * 6.283185307179586 / frameRate;
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    // ln 2 / 2: the bandwidth in octaves between the -3 dB points.
    const double alpha = s * std::sinh(0.34657359027997264 * bandwidthOctaves * w0 / s);
    // 2 sqrt(A) alpha for a shelf slope of 1.
    const double beta = std::sqrt(2 * A) * s;
    double b0, b1, b2, a0, a1, a2;
    switch (kind) {
    case BiquadLowPass:
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadHighPass:
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadBandPass:
        b0 = alpha, b1 = 0, b2 = -alpha;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadNotch:
        b0 = 1, b1 = -2 * c, b2 = 1;
        a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case BiquadPeaking:
        b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A;
        a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
        break;
    case BiquadLowShelf:
        b0 = A * ((A + 1) - (A - 1) * c + beta);
        b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - beta);
        a0 = (A + 1) + (A - 1) * c + beta;
        a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - beta;
        break;
    case BiquadHighShelf:
        b0 = A * ((A + 1) + (A - 1) * c + beta);
        b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - beta);
        a0 = (A + 1) - (A - 1) * c + beta;
        a1 = 2 * ((A - 1) - (A + 1) * c);
        a2 = (A + 1) - (A - 1) * c - beta;
        break;
    default:
        PN_ASSERT(false).Value("kind", kind);
        return BiquadCoeff();
    }
    return BiquadCoeff(a1 / a0, a2 / a0, b0 / a0, b1 / a0, b2 / a0);
}

void BiquadFilter::ProcessBlock(float* samples, int n)
{
    // The state in locals, so that the compiler keeps it in registers.
    const double a1 = coeff_.a1, a2 = coeff_.a2, b0 = coeff_.b0, b1 = coeff_.b1, b2 = coeff_.b2;
    double w1 = w1_, w2 = w2_;
    for (int i = 0; i < n; ++i) {
        // Direct form II: the feedback part yields w, and the output is a weighted sum of w and
        // its two predecessors, which are all the history needed.
        const double w = samples[i] - a1 * w1 - a2 * w2;
        samples[i] = static_cast<float>(b0 * w + b1 * w1 + b2 * w2);
        // The older value must be shifted first, or both would end up equal to w.
        w2 = w1;
        w1 = w;
    }
    w1_ = w1;
    w2_ = w2;
}

} // namespace PN
