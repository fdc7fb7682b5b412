/*
 * Estimates pitch from at most one second of sound. IdentifyNote mixes the channels to one,
 * windows them, autocorrelates the result and picks a peak lag; Refine then searches around that
 * lag in fractions of a lag, and the best period becomes a frequency and a note. One buffer serves
 * reading, mixing and transform in turn, so the order of these steps matters.
 */
#include "Effects/NoteIdentification.h"

#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/SoundDataSource.h"

extern "C" {
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <vector>

namespace PN {

namespace {

// Frees both contexts on every way out, exceptions included; av_tx_uninit does nothing for a
// context that is still null.
struct TxPair {
    AVTXContext* forward = nullptr;
    AVTXContext* inverse = nullptr;
    av_tx_fn forwardFn = nullptr;
    av_tx_fn inverseFn = nullptr;
    ~TxPair()
    {
        av_tx_uninit(&forward);
        av_tx_uninit(&inverse);
    }
};

// Sum of the autocorrelation at the first n multiples of the period i / n.
double HarmonicSum(const std::vector<float>& r, long i, long n)
{
    // Lags are truncated and those past the end add nothing: i = 251 with n = 2 reads lags 0, 125
    // and 251.
    double sum = 0;
    for (long m = 0; m <= n; ++m) {
        const size_t lag = size_t(m * i / n);
        if (lag < r.size())
            sum += r[lag];
    }
    return sum;
}

// Step 8's refinement around lag e: the best period (in lags) and its score.
bool Refine(const std::vector<float>& r, long length, long e, double& period, double& best)
{
    // Counts how many periods of 1.25 e fit, so that the longest candidate stays in range. A lag
    // over half the length gives 0 and fails.
    const long c = long(double(length / e) / 1.25);
    if (c == 0)
        return false;
    const long n = std::min<long>(c, 20);
    // Candidates are periods from 0.75 e to 1.25 e in steps of 1/n: e = 100 with n = 20 tries i
    // from 1500 to 2499.
    const long from = long(0.75 * double(e) * double(n));
    const long to = std::min<long>(long(1.25 * double(e) * double(n)), length);
    bool found = false;
    for (long i = from; i < to; ++i) {
        const double h = HarmonicSum(r, i, n);
        if (!found || h > best) {
            best = h;
            period = double(i) / double(n);
            found = true;
        }
    }
    return found;
}

} // namespace

void AutoCorrelation(float* values, unsigned count)
{
    if (count <= 1)
        return;
    if (count > 131072)
        throw std::runtime_error("AutoCorrelation: FFT size too large");
    unsigned n = 1;
    while (n < count)
        n <<= 1;
    TxPair tx;
    const float scale = 1.0f;
    // Vector storage need not have the alignment the transform would otherwise expect, hence the
    // unaligned flag.
    if (av_tx_init(&tx.forward, &tx.forwardFn, AV_TX_FLOAT_FFT, 0, int(n), &scale, AV_TX_UNALIGNED) < 0 ||
        av_tx_init(&tx.inverse, &tx.inverseFn, AV_TX_FLOAT_FFT, 1, int(n), &scale, AV_TX_UNALIGNED) < 0)
        throw std::runtime_error("Failed to create FFT setup");
    std::vector<AVComplexFloat> in(n, AVComplexFloat{0, 0}), out(n);
    for (unsigned i = 0; i < count; ++i)
        in[i].re = values[i];
    tx.forwardFn(tx.forward, out.data(), in.data(), sizeof(AVComplexFloat));
    // The inverse transform of the power spectrum is the autocorrelation.
    for (AVComplexFloat& bin : out) {
        bin.re = bin.re * bin.re + bin.im * bin.im;
        bin.im = 0;
    }
    tx.inverseFn(tx.inverse, in.data(), out.data(), sizeof(AVComplexFloat));
    for (unsigned i = 0; i < count; ++i)
        values[i] = in[i].re / float(count);
}

bool IdentifyNote(const SoundEffectPtr& node, double& frequency, int& note)
{
    SoundDataPtr data = node->MakeSoundData(false);
    const int channels = data->ChannelCount();
    if (channels <= 0)
        return false;
    SoundSourcePtr source = std::make_shared<SoundDataSource>(data, false, 0);
    // One second above 65536 Hz would pass the FFT's limit.
    if (data->MaxFrameCount() > 65536 && data->FrameRate() > 65536)
        source = std::make_shared<FrameRateConverter>(source, 65536, true);
    const double rate = source->FrameRate();
    const long x = long(std::min<double>(double(int(rate)), double(data->MaxFrameCount())));
    if (x < 2)
        return false;
    long n2 = 1;
    while (n2 < x)
        n2 <<= 1;
    // Holds either the interleaved frames or the padded transform input, whichever is larger.
    std::vector<float> buffer(size_t(std::max<long>(x * channels, 2 * n2)), 0.0f);
    long length = 0;
    while (length < x) {
        const int read = source->GetSamples(buffer.data() + length * channels, x - length);
        if (read <= 0)
            break;
        length += read;
    }
    if (length < 2)
        return false;
    // Mixing in place works because frame k is written at or before the place it is read from.
    for (long k = 0; k < length; ++k) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += buffer[size_t(k * channels + c)];
        buffer[size_t(k)] = sum;
    }
    // A symmetric Hamming window, set from both ends; the middle sample of an odd length keeps its
    // weight of 1.
    for (long k = 0; k < length / 2; ++k) {
        const float w = float(0.54 - 0.46 * std::cos(2 * M_PI * double(k) / double(length - 1)));
        buffer[size_t(k)] *= w;
        buffer[size_t(length - 1 - k)] *= w;
    }
    // Clears leftover interleaved samples; the zeros also keep the circular correlation from
    // wrapping into the lags searched.
    std::fill(buffer.begin() + length, buffer.begin() + 2 * n2, 0.0f);
    AutoCorrelation(buffer.data(), unsigned(2 * length));
    if (length < 7)
        return false;
    const std::vector<float> r(buffer.begin(), buffer.begin() + 2 * length);
    long e = -1;
    for (long k = 5; k <= length - 2; ++k)
        if (r[size_t(k)] > 0 && r[size_t(k)] > r[size_t(k - 1)] && r[size_t(k)] >= r[size_t(k + 1)]) {
            // A later peak must be about 1.18 times as high to win, which favours the period over
            // its multiples.
            if (e < 0 || 0.85 * r[size_t(k)] > r[size_t(e)])
                e = k;
        }
    if (e < 0)
        return false;
    double period = 0, best = 0;
    if (!Refine(r, length, e, period, best))
        return false;
    // For short lags the octave above is tried too, and wins only with a higher harmonic sum.
    if (e < 60) {
        double halfPeriod = 0, halfBest = 0;
        if (e / 2 > 0 && Refine(r, length, e / 2, halfPeriod, halfBest) && halfBest > best)
            period = halfPeriod;
    }
    if (!(period > 0))
        return false;
    frequency = rate / period;
    // A rate of 44100 and a period of 100 give 441 Hz, which rounds to note 69.
    note = int(std::lround(12 * std::log2(frequency / 440) + 69));
    return true;
}

} // namespace PN
