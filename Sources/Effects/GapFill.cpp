/*
 * Fits one linear predictor to the samples before the gap and another to the reversed samples
 * after it, then runs each into the gap on its own output and crossfades the two results. A side
 * whose context is no longer than the model order gets zero coefficients and contributes silence.
 * No state is kept between calls.
 */
#include "Effects/GapFill.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace PN {

int PredictionOrder(double frameRate)
{
    // 44100 gives 110; 96000 gives 240, which is cut to 128; 2000 gives 5, which is raised to 8.
    int p = static_cast<int>(0.0025 * frameRate);
    if (p < 9)
        p = 8;
    return std::min(p, 128);
}

void BurgCoefficients(const float* x, SampleTime count, int order, std::vector<double>& a)
{
    // Filled before the early return, so the caller can index `order` coefficients even when the
    // context was too short.
    a.assign(static_cast<size_t>(std::max(order, 0)), 0.0);
    if (order <= 0 || order >= count)
        return;
    const size_t n = static_cast<size_t>(count);
    std::vector<double> f(x, x + n);
    std::vector<double> b(f);
    std::vector<double> next(a.size());
    for (size_t m = 0; m < static_cast<size_t>(order); ++m) {
        double num = 0.0;
        double den = 0.0;
        for (size_t j = m + 1; j < n; ++j) {
            num += f[j] * b[j - 1];
            den += f[j] * f[j] + b[j - 1] * b[j - 1];
        }
        // The quotient cannot leave -1 to 1, since twice a product never exceeds the sum of the
        // squares. Near silence the step is 0 instead of a division by almost nothing. For the
        // samples 1, 1, 1 the first step has num 2 and den 4, so k is -1 and the model repeats the
        // previous sample.
        const double k = den > 1e-10 ? -2.0 * num / den : 0.0;
        std::fill(next.begin(), next.end(), 0.0);
        next[m] = k;
        // Each new coefficient needs old ones from both ends of a, so the result is built in a
        // second array and swapped in.
        for (size_t i = 0; i < m; ++i)
            next[i] = a[i] + k * a[m - 1 - i];
        a.swap(next);
        // Updated from the top down, b[j - 1] is still the old value when f[j]
        // and b[j] take their new ones; the errors before m + 1 become zero.
        for (size_t j = n - 1; j >= m + 1; --j) {
            const double fj = f[j];
            const double bj = b[j - 1];
            f[j] = fj + k * bj;
            b[j] = bj + k * fj;
        }
        for (size_t j = 0; j <= m && j < n; ++j)
            f[j] = b[j] = 0.0;
    }
}

void PredictGap(const float* left, SampleTime leftCount, const float* right, SampleTime rightCount, float* out,
                SampleTime gapCount, double frameRate)
{
    if (gapCount <= 0)
        return;
    const int p = PredictionOrder(frameRate);
    const size_t gap = static_cast<size_t>(gapCount);

    std::vector<double> aL;
    BurgCoefficients(left, leftCount, p, aL);
    // Reversed, the right context can be fitted by the same routine; aR[0] then weighs the sample
    // directly after the one predicted.
    std::vector<float> reversed(right, right + rightCount);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<double> aR;
    BurgCoefficients(reversed.data(), rightCount, p, aR);

    std::vector<double> history(left, left + leftCount);
    history.reserve(history.size() + gap);
    std::vector<double> fwd(gap);
    for (size_t i = 0; i < gap; ++i) {
        const size_t q = std::min(static_cast<size_t>(p), history.size());
        double sum = 0.0;
        for (size_t k = 0; k < q; ++k)
            sum += aL[k] * history[history.size() - 1 - k];
        fwd[i] = -sum;
        history.push_back(fwd[i]);
    }

    // Samples after position j: the backward prediction so far, then the right context, then silence.
    std::vector<double> bwd(gap);
    const SampleTime g = gapCount;
    // Runs from the end of the gap to its start, because each sample depends on those after it. In
    // a gap of 4, position 2 uses bwd[3] first and then right[0].
    for (SampleTime j = g - 1; j >= 0; --j) {
        double sum = 0.0;
        for (int l = 0; l < p; ++l) {
            const SampleTime n = j + 1 + l;
            double x = 0.0;
            if (n < g)
                x = bwd[static_cast<size_t>(n)];
            else if (n < g + rightCount)
                x = right[n - g];
            else
                break;
            sum += aR[static_cast<size_t>(l)] * x;
        }
        bwd[static_cast<size_t>(j)] = -sum;
    }

    for (size_t i = 0; i < gap; ++i) {
        // The weight goes from 0 at the first sample to 1 at the last; a gap of 5 uses about 0,
        // 0.15, 0.5, 0.85 and 1. A gap of one sample would divide by zero, so it takes the
        // average.
        const double w = gap == 1 ? 0.5 : (1.0 - std::cos(std::numbers::pi * double(i) / double(gap - 1))) / 2.0;
        out[i] = static_cast<float>((1.0 - w) * fwd[i] + w * bwd[i]);
    }
}

} // namespace PN
