#pragma once
// The waveform display's question to the overview trees: per-pixel minimum
// and maximum of one channel for a row of pixels at a given scale.

#include "PreviewCache/CacheNode.h"

#include <cstdint>

namespace PN {

// Fills pixels [firstPixel, endPixel) of `channel` (two floats a pixel:
// minimum, maximum) at `pixelsPerFrame`, pixel 0 lying at frame 0. False when
// the tree cannot answer at this scale (finer than its leaf pairs), or when the
// channel has no tree; `out` must then not be drawn.
bool GetPreview(const MCCache& cache, int channel, float* out, double pixelsPerFrame, int64_t firstPixel,
                int64_t endPixel);

} // namespace PN
