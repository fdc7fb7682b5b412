/*
 * Keeps a window of fractional frames inside a document while it is zoomed and scrolled. The
 * public operations change both ends and then call Clip, which restores the limits; the NoClip
 * variants leave that step to their caller. A frame count of 0 is a special case throughout,
 * giving the fixed area [0, 1].
 */
#include "InterfaceEngine/VisibleArea.h"

#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace PN {

VisibleArea::VisibleArea(PN::Range range, SampleTime frameCount)
    : begin_(static_cast<double>(range.begin)), end_(static_cast<double>(range.end)), frameCount_(frameCount)
{
    Clip();
}

PN::Range VisibleArea::Range() const
{
    return {static_cast<SampleTime>(begin_), static_cast<SampleTime>(end_)};
}

void VisibleArea::SetRange(PN::Range range)
{
    SetRangeNoClip(range);
    Clip();
}

void VisibleArea::SetRange(double begin, double end)
{
    RangeNoClip(begin, end);
    Clip();
}

void VisibleArea::SetRangeNoClip(PN::Range range)
{
    RangeNoClip(static_cast<double>(range.begin), static_cast<double>(range.end));
}

void VisibleArea::RangeNoClip(double begin, double end)
{
    PN_ASSERT(std::isfinite(begin) && std::isfinite(end)).Value("begin", begin).Value("end", end);
    begin_ = begin;
    end_ = end;
}

void VisibleArea::SetFrameCount(SampleTime frameCount)
{
    frameCount_ = frameCount;
    Clip();
}

// Enforces the minimum length first, then shifts the area back inside, keeping its length where
// the document allows. With 1000 frames, [990, 1000) grows to [990, 1030) and moves to [960,
// 1000). With 20 frames, [0, 10) ends as [0, 20).
void VisibleArea::Clip()
{
    const double n = static_cast<double>(frameCount_);
    if (frameCount_ == 0) {
        begin_ = 0;
        end_ = 1;
        return;
    }
    if (end_ - begin_ < kMinimumLength)
        end_ = begin_ + kMinimumLength;
    if (end_ > n) {
        // Uses the old end_, so it must come before end_ is overwritten.
        begin_ = begin_ - end_ + n;
        end_ = n;
    }
    if (begin_ < 0) {
        end_ = end_ - begin_;
        begin_ = 0;
        if (end_ > n)
            end_ = n;
    }
    PN_ASSERT(begin_ >= 0).Value("begin_", begin_);
    PN_ASSERT(end_ >= 1).Value("end_", end_);
}

void VisibleArea::Zoom(double zoom, double center, bool focus)
{
    ZoomNoClip(zoom, center, focus);
    if (frameCount_ != 0)
        Clip();
}

void VisibleArea::ZoomNoClip(double zoom, double center, bool focus)
{
    PN_ASSERT(std::isfinite(zoom) && std::isfinite(center)).Value("zoom", zoom).Value("center", center);
    if (frameCount_ == 0) {
        begin_ = 0;
        end_ = 1;
        return;
    }
    const double length = end_ - begin_;
    if (!focus) {
        // Zooming in stops where the area would get shorter than the minimum.
        const double z = std::min(length / kMinimumLength, zoom);
        // Exactly 1 leaves the area exactly as it was, so that an animation
        // that ends at factor 1 returns to the very area it started from.
        if (z == 1.0)
            return;
        // Zooming [100, 300) by 2 about 150 gives [125, 225): frame 150 stays a quarter of the way
        // in.
        begin_ = (begin_ - center) / z + center;
        end_ = (end_ - center) / z + center;
        return;
    }
    const double mid = (begin_ + end_) * 0.5;
    if (zoom > 1) {
        const double newLength = std::max(length / zoom, kMinimumLength);
        const double half = 0.5 * newLength;
        // Only the side nearer to the center needs limiting. Zooming [0, 400) by 2 gives [150,
        // 350) for center 250, but [200, 400) for center 350, where the old end holds it.
        if (mid > center) {
            begin_ = std::max(center - half, begin_);
            end_ = begin_ + newLength;
        } else {
            end_ = std::min(center + half, end_);
            begin_ = end_ - newLength;
        }
    } else if (zoom != 1.0) {
        begin_ = (begin_ - mid) / zoom + mid;
        end_ = (end_ - mid) / zoom + mid;
    }
}

void VisibleArea::Translate(double amount)
{
    PN_ASSERT(std::isfinite(amount)).Value("amount", amount);
    begin_ += amount;
    end_ += amount;
    // Shifting past an end stops there with the length kept: [900, 1000) of 1000 frames moved by
    // 50 comes back to [900, 1000).
    Clip();
}

void VisibleArea::ZoomAndTranslate(double zoom, double center, double amount)
{
    ZoomNoClip(zoom, center, false);
    // Clipped before the shift as well, so the amount applies to a valid area.
    if (frameCount_ != 0)
        Clip();
    Translate(amount);
}

bool VisibleArea::CanScroll(double amount) const
{
    if (amount == 0)
        return true;
    return amount > 0 ? CanScrollToEnd() : CanScrollToStart();
}

bool VisibleArea::CanZoom(double factor) const
{
    if (factor == 1.0)
        return true;
    return factor < 1 ? CanZoomOut() : CanZoomIn();
}

std::ostream& operator<<(std::ostream& out, const VisibleArea& area)
{
    return out << "[" << area.Begin() << ", " << area.End() << ") of " << area.FrameCount();
}

void ToValue(Serial::MyValue v, const VisibleArea& area)
{
    v.Member("begin").Set(area.Begin());
    v.Member("end").Set(area.End());
    v.Member("frame-count").Set(area.FrameCount());
}

void FromValue(Serial::MyConstValue v, VisibleArea& area)
{
    SampleTime frameCount = 0;
    v.Member("frame-count").Get(frameCount);
    area.SetFrameCount(frameCount);
    double begin = 0, end = 0;
    v.Member("begin").Get(begin);
    v.Member("end").Get(end);
    // Stored raw and clipped once both ends are known, so saved values outside the document are
    // brought within it.
    area.RangeNoClip(begin, end);
    area.Clip();
}

} // namespace PN
