#pragma once
// A stream back end of an AudioStreamer: opens a device stream, and from its
// audio callback hands each buffer to the process function the streamer binds.

#include "Utils/RTEntry.h"

#include <boost/function.hpp>

namespace PN {

class AudioStreamerImpl {
public:
    // Interleaved buffers of the stream's input and output channel counts.
    using ProcessFunction = boost::function<void(const float* input, float* output, int frames, int lostFrames)>;

    AudioStreamerImpl() = default;
    virtual ~AudioStreamerImpl() { process_.clear(); }
    AudioStreamerImpl(const AudioStreamerImpl&) = delete;
    AudioStreamerImpl& operator=(const AudioStreamerImpl&) = delete;

    // The flag is the caller's wish to start at once; back ends may ignore it.
    virtual void Start(bool flag) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() = 0;

    int InputChannels() const { return inputChannels_; }
    int OutputChannels() const { return outputChannels_; }
    double SampleRate() const { return sampleRate_; }

    // Bound by the streamer before the stream can start.
    void SetProcess(ProcessFunction process) { process_ = std::move(process); }

protected:
    // The opened stream's format; set once, before the streamer takes the back end.
    void SetFormat(int inputChannels, int outputChannels, double sampleRate)
    {
        inputChannels_ = inputChannels;
        outputChannels_ = outputChannels;
        sampleRate_ = sampleRate;
    }
    PN_RT_ENTRY void CallProcess(const float* input, float* output, int frames, int lostFrames)
    {
        if (process_)
            process_(input, output, frames, lostFrames);
    }

private:
    int inputChannels_ = 0;
    int outputChannels_ = 0;
    double sampleRate_ = 0;
    ProcessFunction process_;
};

} // namespace PN
