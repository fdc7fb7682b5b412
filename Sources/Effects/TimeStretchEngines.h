#pragma once
// The registered time-stretch engines: index 0 on Rubber Band (real-time
// mode, its finer R3 engine), index 1 on SoundTouch, the one the player falls
// back to. Both pull their input through the engine's source, compensate the
// library's start-up delay so that output frame 0 is input frame 0, and
// always return the full count asked.

#include "SoundFile/PitchSpeedEngine.h"

namespace PN {

// Registers both engines under their indices.
void RegisterPitchSpeedEngines();

// The library options an engine-0 record asks for (exposed for tests);
// pitchMayChange is the factory's flag.
int RubberBandOptionsFor(const PitchSpeedParams& params, bool pitchMayChange);

// The frequency of the strongest periodicity of `count` mono samples between
// 60 and 1000 Hz, or 0 when there is none clear enough (exposed for tests).
double DetectPitch(const float* samples, int count, double frameRate);

} // namespace PN
