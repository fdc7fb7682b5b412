#pragma once
// Hands input monitoring its player (a SoundPlayer without a meter) and the
// player's hardware: its preferred buffer size and buffer-size setting. Called once at start-up, after
// the audio settings exist.

namespace PN {

void InstallPlayThroughServices();

} // namespace PN
