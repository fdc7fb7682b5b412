#pragma once
// The PortAudio back end of an AudioStreamer: one stream (input, output or both)
// on one device, all of the device's channels, interleaved float32.

#include "AudioHardware/PAInitGuard.h"
#include "AudioIO/AudioStreamerImpl.h"
#include "Utils/RTEntry.h"

#include <atomic>

namespace PN::AudioHW {

// What the lost-frame estimate carries from one callback to the next.
struct LostFrameState {
    double previousTime = 0;
    int previousFrames = 0;
    bool hasPrevious = false;
};

// Frames the device lost before a callback at buffer time `t` (seconds) of
// `frames` frames: nothing unless the callback is flagged (input overflow, or
// output underflow without input) and follows another; then the host's own count
// when it has one, else the gap in the buffer timeline when it is longer than the
// callback and at most five seconds, else the callback's length. Updates `state`.
int EstimateLostFrames(LostFrameState& state, double rate, double t, int frames, bool flagged, bool isWASAPI,
                       long hostLostFrames);

class AudioStreamerImplPA : public AudioStreamerImpl {
public:
    // Opens the stream (stopped). A requested rate of 0 takes the device's default
    // rate, a buffer size of 0 or less its default latency. Throws std::runtime_error.
    AudioStreamerImplPA(int device, double requestedSampleRate, int bufferSize, bool hasInput, bool hasOutput);
    // The stream is expected to be stopped; closing failures are logged.
    ~AudioStreamerImplPA() override;

    void Start(bool flag) override;
    void Stop() override;
    bool IsActive() override;

    int Device() const { return device_; }
    bool HasInput() const { return hasInput_; }
    bool HasOutput() const { return hasOutput_; }
    double RequestedSampleRate() const { return requestedRate_; }
    int BufferSize() const { return bufferSize_; }
    bool IsASIO() const { return isASIO_; }
    bool IsWASAPI() const { return isWASAPI_; }

    // PortAudio's callback thread. The callback serves the streamer only between
    // Start and Stop, with everything set up before Start visible to it (a
    // back end may call it before it is started, and PortAudio's own hand-over
    // between the threads is not one the memory model can vouch for); otherwise
    // it outputs silence.
    PN_RT_ENTRY bool Running() const { return running_.load(std::memory_order_acquire); }
    PN_RT_ENTRY int OpenedOutputChannels() const { return openedOutputChannels_.load(std::memory_order_relaxed); }
    // Ends each served callback, so that what it did is visible to Stop's caller.
    PN_RT_ENTRY void CallbackDone() { servedCallbacks_.fetch_add(1, std::memory_order_acq_rel); }
    // The frames lost before this callback.
    PN_RT_ENTRY int DetectLostFrames(double inputAdcTime, double outputDacTime, int frames, unsigned long statusFlags);
    PN_RT_ENTRY void Callback(const float* input, float* output, int frames, int lostFrames)
    {
        CallProcess(input, output, frames, lostFrames);
    }

private:
    PAInitGuard guard_;
    void* stream_ = nullptr; // PaStream
    bool hasInput_;
    bool hasOutput_;
    int device_;
    double requestedRate_;
    int bufferSize_;
    LostFrameState lost_; // audio thread, and Start before the stream runs
    std::atomic<bool> running_{false};
    std::atomic<int> openedOutputChannels_{0};
    std::atomic<unsigned> servedCallbacks_{0};
    bool isWASAPI_ = false;
    bool isASIO_ = false;
};

} // namespace PN::AudioHW
