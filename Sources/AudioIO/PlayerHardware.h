#pragma once
// What the player asks of the audio settings and the output streamer, gathered
// in one place so that tests can run the player on a streamer they drive
// themselves. The defaults call PN::AudioHW and the scripts'
// "preferred-buffer-size". Main thread.

#include <functional>

namespace PN {

class AudioStreamer;

struct PlayerHardware {
    std::function<long()> preferredBufferSize;
    std::function<void(int frames)> setBufferSize;
    std::function<void(double rate)> setSampleRate;
    // True while a recording or an input monitor runs: the rate then stays.
    std::function<bool()> inputHasDests;
    // Opens the output as the settings ask; throws what that throws.
    std::function<void()> applyOutput;
    std::function<void()> syncRunningState;
    // The same, logging a failure instead of throwing.
    std::function<void()> trySyncRunningState;
    std::function<AudioStreamer&()> outputStreamer;
};

// A copy of the process's hardware (the default one when none was set); a
// player keeps the copy it started with until it stops.
PlayerHardware CurrentPlayerHardware();
// Members left empty take the default's; PlayerHardware{} restores the default.
void SetPlayerHardware(const PlayerHardware& hardware);
PlayerHardware DefaultPlayerHardware();

} // namespace PN
