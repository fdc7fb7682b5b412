#pragma once
// The gain applied to everything the output streamers play (1.0 at start); the
// player's scripts set it on the main thread, audio threads read it.

namespace PN {

double GlobalPlayerGain();
void SetGlobalPlayerGain(double gain);

} // namespace PN
