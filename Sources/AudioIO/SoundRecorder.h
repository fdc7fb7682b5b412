#pragma once
// Records the input streamer's slices into a destination (the ring buffer of a
// recorder source), with pause, an optional length limit, a 50 ms start-up
// skip, a log of glitches, monitoring through the output device and a level
// meter fed on a thread of its own.
//
//   PN::SoundRecorderPtr recorder = PN::MakeSoundRecorder(48000);  // applies the input settings
//   recorder->SetDestination(ring);
//   recorder->SetupPlayThrough(true, {0, 1}, nullptr, false);
//   recorder->Record(update, 0, onError, onRateChange);
//   ...
//   recorder->Stop();
//
// Every call is for the main thread; the input callback runs on the audio
// thread and neither locks nor allocates. Samples stay at the input stream's
// rate and channel layout.

#include "AudioIO/RecordingGlitch.h"
#include "SoundFile/SoundDestination.h"
#include "SoundFile/SoundSource.h"

#include <memory>
#include <string>
#include <vector>

#include <boost/function.hpp>

namespace PN {

class LoudnessMeter;

class SoundRecorder {
public:
    // Glitch records kept between two TakeGlitches; older ones are overwritten.
    static constexpr int kGlitchSlots = 1024;

    // Takes the input streamer's rate and channel count. Throws
    // std::runtime_error "The selected input device is not available for
    // recording." without an input stream.
    SoundRecorder();
    // Stops; failures are swallowed.
    ~SoundRecorder();
    SoundRecorder(const SoundRecorder&) = delete;
    SoundRecorder& operator=(const SoundRecorder&) = delete;

    // Needs a destination. Starts counting on from earlier recordings; a new
    // meter replaces the earlier one. `limit` below 1: no limit. Throws
    // std::runtime_error "The audio input could not be started." when the
    // input does not run; the recorder is then stopped.
    void Record(boost::function<void()> update, SampleTime limit, boost::function<void(const std::string&)> onError,
                boost::function<void(const std::string&)> onRateChange);
    void Stop();

    // Stops a running recording first.
    void SetDestination(SoundDestinationPtr destination);
    SoundDestinationPtr Destination() const;

    // Only while not recording. The first call starts the monitor player, which
    // then runs until the recorder goes; later calls change only the switch and
    // the monitor source. A monitor source is played in step with the kept
    // input, in place of it, until it ends.
    void SetupPlayThrough(bool on, const std::vector<int>& usedChannels, SoundSourcePtr monitorSource,
                          bool keepDeviceRate);
    // Monitor the live input or not; any time.
    void SetPlayThrough(bool on);

    // Any time, also before Record: a paused recording drops every slice.
    void SetPaused(bool paused);
    bool IsPaused() const;
    bool IsRecording() const;
    bool LimitReached() const;

    SampleTime RecordedFrames() const;
    SampleTime SeenFrames() const;
    double FrameRate() const;
    // The destination's, else the input streamer's.
    int ChannelCount() const;
    // The current recording's meter (valid after the first Record).
    LoudnessMeter& Meter();

    // Appends the records written since the last call; true when there were any.
    bool TakeGlitches(std::vector<RecordingGlitch>& out);

    class Impl;

private:
    std::unique_ptr<Impl> pimpl_;
};

using SoundRecorderPtr = std::shared_ptr<SoundRecorder>;

// Sets the requested rate and the scripts' preferred buffer size, applies the
// input settings (throwing what that throws) and makes a recorder.
SoundRecorderPtr MakeSoundRecorder(double preferredSampleRate);

} // namespace PN
