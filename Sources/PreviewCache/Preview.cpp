/*
 * Answers a pixel row from one channel's overview tree, turning the pixel range into a start frame
 * and a count.
 */
#include "PreviewCache/Preview.h"

#include <limits>

namespace PN {

bool GetPreview(const MCCache& cache, int channel, float* out, double pixelsPerFrame, int64_t firstPixel,
                int64_t endPixel)
{
    // Negated so that NaN is refused too.
    if (channel < 0 || channel >= cache.ChannelCount() || !cache[channel] || !(pixelsPerFrame > 0))
        return false;
    const int64_t count = endPixel - firstPixel;
    if (count <= 0)
        return true;
    if (count > std::numeric_limits<int>::max())
        return false;
    // At 0.5 pixels per frame, pixel 300 starts at frame 600.
    return cache[channel]->GetMinMax(out, pixelsPerFrame, static_cast<double>(firstPixel) / pixelsPerFrame,
                                     static_cast<int>(count));
}

} // namespace PN
