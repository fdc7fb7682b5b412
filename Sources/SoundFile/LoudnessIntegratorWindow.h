#pragma once
// The window length, in seconds, of the level meters' sliding windows: one
// process-wide value that the scripts set and the meters read when they are
// made. 0 (the start-up value) makes the windows cumulative. Main thread.

#include "Utils/TrackableValue.h"

namespace PN {

TrackableValue<double>& LoudnessIntegratorWindowLength();

} // namespace PN
