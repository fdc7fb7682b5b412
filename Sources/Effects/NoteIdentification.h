#pragma once
// The pitch of the first second of a sound, by autocorrelation, named as a
// MIDI note number.

#include "EffectStack/SoundEffect.h"

namespace PN {

// Replaces values[0 .. count) by their (circular) autocorrelation divided by
// count. Throws std::runtime_error above 131072 values.
void AutoCorrelation(float* values, unsigned count);

// True when a pitch was found: its frequency in Hz and the nearest MIDI note
// (440 Hz is 69). False for silence, aperiodic sound and sounds too short.
bool IdentifyNote(const SoundEffectPtr& node, double& frequency, int& note);

} // namespace PN
