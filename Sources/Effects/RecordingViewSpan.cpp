#include "Effects/RecordingViewSpan.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace PN {
namespace {

// The main thread's alone by design; atomic so that a stray reader is no race.
std::atomic<double> recordingSpan{0.0};

} // namespace

void SetRecordingVisible(double seconds)
{
    recordingSpan.store(seconds, std::memory_order_relaxed);
}

double RecordingVisible()
{
    return recordingSpan.load(std::memory_order_relaxed);
}

Range GrowRecordingView(Range visible, SampleTime recordedEnd, double frameRate, double span)
{
    if (recordedEnd <= visible.end)
        return visible;
    if (span == 0 || !std::isfinite(span))
        return Range{visible.begin, recordedEnd};
    const double limit = span * frameRate;
    if (static_cast<double>(recordedEnd - visible.begin) <= limit)
        return Range{visible.begin, recordedEnd};
    // At the bound: the width it has reached, or the bound itself when the
    // view would pass it now.
    const SampleTime width = std::max<SampleTime>(visible.Length(), static_cast<SampleTime>(std::max(limit, 0.0)));
    return Range{recordedEnd - width, recordedEnd};
}

} // namespace PN
