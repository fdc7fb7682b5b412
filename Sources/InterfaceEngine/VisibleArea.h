#pragma once
// The part of a document the main waveform view shows: [begin, end) in frames,
// kept as doubles so that zooming and scrolling move by fractions of a frame,
// clipped against the document's frame count.
//
// After every clipping operation (frame count n > 0): 0 <= begin < end <= n and
// end - begin >= kMinimumLength, unless the document is shorter, when the area
// is the whole document. With n = 0 the area is [0, 1].
//
// Saved as {"begin": double, "end": double, "frame-count": integer}.

#include "Utils/Range.h"

#include <iosfwd>

namespace PN::Serial {
class MyValue;
class MyConstValue;
} // namespace PN::Serial

namespace PN {

class VisibleArea {
public:
    // The fewest frames the view ever shows (of a document that long).
    static constexpr double kMinimumLength = 40.0;

    // [0, 1] of 1 frame, not clipped.
    VisibleArea() = default;
    VisibleArea(PN::Range range, SampleTime frameCount);

    // Each end truncated towards zero.
    PN::Range Range() const;
    double Begin() const { return begin_; }
    double End() const { return end_; }
    double Length() const { return end_ - begin_; }
    SampleTime FrameCount() const { return frameCount_; }

    void SetRange(PN::Range range);
    void SetRange(double begin, double end);
    void SetRangeNoClip(PN::Range range);
    // Stores both as given (a non-finite end is reported first).
    void RangeNoClip(double begin, double end);
    void SetFrameCount(SampleTime frameCount);
    void Clip();

    // zoom > 1 shortens the area. Without focus the frame at `center` keeps its
    // place; with focus the shorter area closes in on `center` without leaving
    // the old one (zooming out with focus ignores `center`).
    void Zoom(double zoom, double center, bool focus);
    void ZoomNoClip(double zoom, double center, bool focus);
    void Translate(double amount);
    void ZoomAndTranslate(double zoom, double center, double amount);

    bool CanScrollToStart() const { return begin_ > 0; }
    bool CanScrollToEnd() const { return static_cast<double>(frameCount_) > end_; }
    bool CanScroll(double amount) const;
    bool CanZoomIn() const { return Length() > kMinimumLength; }
    bool CanZoomOut() const { return begin_ > 0 || end_ < static_cast<double>(frameCount_); }
    bool CanZoom(double factor) const;

    friend bool operator==(const VisibleArea&, const VisibleArea&) = default;

private:
    double begin_ = 0;
    double end_ = 1;
    SampleTime frameCount_ = 1;
};

std::ostream& operator<<(std::ostream& out, const VisibleArea& area);

void ToValue(Serial::MyValue v, const VisibleArea& area);
void FromValue(Serial::MyConstValue v, VisibleArea& area);
} // namespace PN
