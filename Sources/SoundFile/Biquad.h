#pragma once
// Second-order IIR sections (biquads): the coefficient record, its designs
// from the audio equaliser cookbook, and one section with its state. Used by
// the biquad node, the loudness meter's K-weighting and the level analysis.

namespace PN {

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2): already divided
// by a0. The default is the identity.
//
// Double precision, as is the filter's state: at low corners the poles sit so
// close to z = 1 that single-precision coefficients move the corner and a
// single-precision state drowns the output in its rounding (a 30 Hz high-pass
// was off by -36 dBFS).
struct BiquadCoeff {
    BiquadCoeff() = default;
    BiquadCoeff(double a1_, double a2_, double b0_, double b1_, double b2_)
        : a1(a1_), a2(a2_), b0(b0_), b1(b1_), b2(b2_)
    {
    }

    // a1, a2, b0, b1, b2 for 0 to 4; any other index is reported and gives 0.
    double operator[](int i) const;

    friend bool operator==(const BiquadCoeff&, const BiquadCoeff&) = default;

    double a1 = 0, a2 = 0, b0 = 1, b1 = 0, b2 = 0;
};

enum BiquadKind : int {
    BiquadLowPass = 0,
    BiquadHighPass = 1,
    BiquadBandPass = 2, // 0 dB peak gain
    BiquadNotch = 3,
    BiquadPeaking = 4,
    BiquadLowShelf = 5,
    BiquadHighShelf = 6,
};

// The cookbook design of `kind` in double precision. The bandwidth is in octaves between the -3 dB points (kinds 0 to 4);
// the gain in dB matters for kinds 4 to 6; the shelves have a slope of 1. Any
// other kind is reported and gives the identity.
BiquadCoeff GenerateBiquadCoeff(int kind, double gainDb, double frequency, double frameRate,
                                double bandwidthOctaves);

// One section in direct form II, in double precision (see BiquadCoeff).
class BiquadFilter {
public:
    BiquadFilter() = default;
    explicit BiquadFilter(const BiquadCoeff& coeff) : coeff_(coeff) {}
    BiquadFilter(double a1, double a2, double b0, double b1, double b2) : coeff_(a1, a2, b0, b1, b2) {}

    double Process(double x)
    {
        const double w = x - coeff_.a1 * w1_ - coeff_.a2 * w2_;
        const double y = coeff_.b0 * w + coeff_.b1 * w1_ + coeff_.b2 * w2_;
        w2_ = w1_;
        w1_ = w;
        return y;
    }
    // Filters n samples in place.
    void ProcessBlock(float* samples, int n);
    void Reset() { w1_ = w2_ = 0; }

    // Replaces the coefficients; the state stays.
    void SetCoeff(const BiquadCoeff& coeff) { coeff_ = coeff; }
    const BiquadCoeff& Coeff() const { return coeff_; }

private:
    BiquadCoeff coeff_;
    double w1_ = 0; // the last intermediate value
    double w2_ = 0; // the one before
};

} // namespace PN
