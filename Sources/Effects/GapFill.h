#pragma once
// Filling a short gap in one channel by linear prediction from both sides:
// autoregressive models estimated by Burg's method extrapolate the left
// context forwards and the right context backwards, and a raised cosine hands
// over from the one to the other across the gap. Pure computations on the
// buffers given; everything inside runs in double precision.

#include "Utils/Range.h"

#include <vector>

namespace PN {

// The model order used at a frame rate: 2.5 ms of samples, at least 8 (when
// that is below 9) and at most 128.
int PredictionOrder(double frameRate);

// `order` coefficients a of the model x(t) = -(a[0] x(t-1) + … + a[p-1] x(t-p))
// of the `count` samples at x; all zero when order >= count.
void BurgCoefficients(const float* x, SampleTime count, int order, std::vector<double>& a);

// Writes `gapCount` samples to `out`: the continuation of the `leftCount`
// samples before the gap blended into the backward continuation of the
// `rightCount` samples after it.
void PredictGap(const float* left, SampleTime leftCount, const float* right, SampleTime rightCount, float* out,
                SampleTime gapCount, double frameRate);

} // namespace PN
