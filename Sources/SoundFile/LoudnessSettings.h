#pragma once
// The process-wide settings of the real-time level meters. Main thread only.

#include "SoundFile/LoudnessMeter.h"
#include "Utils/TrackableValue.h"

namespace PN {

// Which window the level meters show; initially unweighted.
TrackableValue<LoudnessMode>& TheLoudnessMode();
// The real-time meters' window length in seconds; 0 (the initial value) makes
// the windows cumulative. Read when playback or recording starts.
TrackableValue<double>& TheLoudnessWindowLength();

} // namespace PN
