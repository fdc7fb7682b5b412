#pragma once
// Plays a source on the default output device (the preferred host API's) through PortAudio, from a thread
// of its own ("SAPI Speech Output") that reads the source and writes to a
// blocking output stream. The source's channels are the device's (at most two)
// and its rate the device's default rate: see PlaybackFormat.

#include "SoundFile/SoundSource.h"

#include <atomic>
#include <memory>
#include <thread>

namespace PN {

class PAInitGuard;

class SpeechPlayer {
public:
    struct Format {
        double frameRate = 0;
        int channelCount = 0;
    };

    // The default output device's rate and channel count for speech. Throws
    // std::runtime_error (logged) when PortAudio or the device is missing.
    SpeechPlayer();
    ~SpeechPlayer();
    SpeechPlayer(const SpeechPlayer&) = delete;
    SpeechPlayer& operator=(const SpeechPlayer&) = delete;

    const Format& PlaybackFormat() const { return format_; }

    // Opens the stream and starts playing `source` (of PlaybackFormat()) on the
    // thread. Throws std::runtime_error when the stream cannot be opened.
    void Play(SoundSourcePtr source);

    // True until the source's last frame has played or Stop.
    bool IsPlaying() const { return playing_.load(); }

    // Drops what has not played, ends the thread and waits for it.
    void Stop();

private:
    void Run();

    std::unique_ptr<PAInitGuard> portAudio_;
    int device_ = -1;
    Format format_;
    void* stream_ = nullptr; // PaStream, owned by the thread while it runs
    SoundSourcePtr source_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> playing_{false};
};

} // namespace PN
