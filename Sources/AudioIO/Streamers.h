#pragma once
// The process's two streamers, output and input, and the back ends the audio
// settings give them: one duplex stream on the output streamer while input and
// output are one device, else an output stream and an input stream. Main thread.

#include "AudioHardware/AudioDevice.h"

#include <functional>
#include <string>
#include <vector>

namespace PN {
class AudioStreamer;
class AudioStreamerImpl;
} // namespace PN

namespace PN::AudioHW {

AudioStreamer& OutputStreamer();
// The output streamer while one device serves both directions, else the input
// streamer, so that recording follows the duplex stream.
AudioStreamer& InputStreamer();

// Gives both streamers the back ends these settings need, reopening only what
// changed. False, with the reason in `errorText` when given, if a stream cannot
// be opened.
bool ReconfigureStreamersImpl(const AudioDevice& inputDevice, const AudioDevice& outputDevice,
                              const std::vector<int>& inputMap, const std::vector<int>& outputMap, double sampleRate,
                              int bufferSize, bool inputEnabled, std::string* errorText, bool applyInput,
                              bool applyOutput);

// One streamer's back end for a device index (−1: the device is gone, and the
// streamer is left without one). Throws what opening the stream throws.
void ReconfigureStreamer(AudioStreamer& streamer, int device, const std::vector<int>& inputMap,
                         const std::vector<int>& outputMap, double sampleRate, int bufferSize, bool hasInput,
                         bool hasOutput);

// Removes the back ends of both streamers (before PortAudio is re-initialised).
void ResetStreamers();

// Idle close: streams that may be closed when nobody uses them are closed two
// minutes after the last use. The design closes only ASIO streams, so on this
// platform none is by default.
void ArmIdleCloseTimer(bool stop);
bool ClosedForIdle();
bool IdleCloseTimerRunning();
// What the timer does when it fires (main thread).
void CloseIdleStreams();
// Which back ends the idle close may close (tests).
void SetIdleClosePredicate(std::function<bool(AudioStreamerImpl&)> closable);

// Prints every host API and device PortAudio offers to standard output.
void DumpDevices();

} // namespace PN::AudioHW
