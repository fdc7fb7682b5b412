#pragma once
// How wide the view of a growing recording may become before it stops
// widening and follows the recording's end: one process-wide span in seconds,
// 0 (off) at start-up, not saved. The scripts set it; the document engine
// reads it each time it updates the view of a recording.

#include "Utils/Range.h"

namespace PN {

// Stores the span as given (0 turns the bound off); checks nothing, tells nobody.
void SetRecordingVisible(double seconds);
double RecordingVisible();

// The visible range once a recording has grown to `recordedEnd` frames: with
// the span off the range widens to the end; once it is `span` seconds wide
// (a span other than 0) it keeps its width and moves with the end.
Range GrowRecordingView(Range visible, SampleTime recordedEnd, double frameRate, double span = RecordingVisible());

} // namespace PN
