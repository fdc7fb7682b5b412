// Per-pixel (minimum, maximum) from an overview tree, for the waveform views.
// Each pixel is answered from the coarsest level whose pairs are no wider than
// the pixel, and only the children under the visible span are entered.

#include "PreviewCache/CacheNode.h"

#include "PreviewCache/PairKernels.h"

#include <algorithm>
#include <cmath>

namespace PN {

namespace {
// Pixels from pixel 0 up to frame `frames` (relative to `start`), as the
// ceiling of a possibly negative product, clamped to the int range.
int PixelsUpTo(double frames, double start, double pixelsPerFrame, int count)
{
    const double pixels = std::ceil((frames - start) * pixelsPerFrame);
    if (!(pixels < static_cast<double>(count)))
        return count;
    if (pixels < -2147483647.0)
        return -2147483647;
    return static_cast<int>(pixels);
}
} // namespace

bool CacheNode::GetMinMax(float* out, double pixelsPerFrame, double start, int count) const
{
    // The pixels that lie on data start at pixel 0 (or later for a negative
    // start, which FillMinMax leaves untouched); the rest are past the end.
    const int withData = std::max(0, PixelsUpTo(static_cast<double>(FrameCount()), start, pixelsPerFrame, count));
    for (int p = 0; p < withData; ++p) {
        out[2 * p] = 1.0f;
        out[2 * p + 1] = -1.0f;
    }
    for (int p = withData; p < count; ++p) {
        out[2 * p] = 0.0f;
        out[2 * p + 1] = 0.0f;
    }
    return FillMinMax(out, pixelsPerFrame, start, count);
}

bool CacheNode::FillMinMax(float* out, double pixelsPerFrame, double start, int count) const
{
    const int n = PixelsUpTo(static_cast<double>(FrameCount()), start, pixelsPerFrame, count);
    if (1.0 / pixelsPerFrame >= static_cast<double>(OversamplingFactor())) {
        MinMaxFromSamples(out, pixelsPerFrame, start, n);
        return true;
    }
    if (childCount_ == 0)
        return false;
    const double endFrame = n / pixelsPerFrame + start;
    SampleTime sum = 0;
    auto visit = [&](const CacheNode& child) {
        const SampleTime frames = child.FrameCount();
        bool ok = true;
        if (start < static_cast<double>(sum + frames) && static_cast<double>(sum) <= endFrame)
            ok = child.FillMinMax(out, pixelsPerFrame, start - static_cast<double>(sum), n);
        sum += frames;
        return ok;
    };
    if (block_) {
        const CacheNodePtr* children = ChildSlots();
        for (int i = 0; i < childCount_ && static_cast<double>(sum) <= endFrame; ++i)
            if (!visit(*children[i]))
                return false;
    } else {
        for (int i = 0; i < childCount_ && static_cast<double>(sum) <= endFrame; ++i)
            if (!visit(*MappedChild(i)))
                return false;
    }
    return true;
}

void CacheNode::MinMaxFromSamples(float* out, double pixelsPerFrame, double start, int count) const
{
    const double factor = static_cast<double>(OversamplingFactor());
    const SampleTime cacheSize = CacheSize();
    const PreviewCacheSample* pairs = CacheSamples();
    const double pairsPerPixel = 1.0 / (pixelsPerFrame * factor);
    double d = (start + 0.5) / factor;
    int p = 0;
    if (d < 0) {
        // The node starts right of pixel 0.
        const double skip = -d / pairsPerPixel;
        if (skip >= static_cast<double>(count))
            return;
        const int k = static_cast<int>(skip);
        p = k;
        d += k * pairsPerPixel;
    }
    SampleTime j = std::clamp<SampleTime>(static_cast<SampleTime>(d), 0, cacheSize);
    bool first = true;
    while (p < count && j < cacheSize) {
        d += pairsPerPixel;
        const SampleTime f = std::min(static_cast<SampleTime>(d), cacheSize);
        if (f > j) {
            PreviewCacheSample lo, hi;
            PairKernels::ReducePairs(pairs + 2 * j, static_cast<size_t>(f - j), lo, hi);
            const float min = PreviewToFloat(lo), max = PreviewToFloat(hi);
            float* pixel = out + 2 * p;
            if (first || f - j >= 3) {
                // A pixel that another node may have started keeps what it holds.
                if (min < pixel[0])
                    pixel[0] = min;
                if (max > pixel[1])
                    pixel[1] = max;
            } else {
                pixel[0] = min;
                pixel[1] = max;
            }
            j = f;
        }
        first = false;
        ++p;
    }
}

} // namespace PN
