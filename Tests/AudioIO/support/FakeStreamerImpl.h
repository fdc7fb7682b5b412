#pragma once
// A stream back end without a device: the test plays the audio thread by
// calling Callback.

#include "AudioIO/AudioStreamerImpl.h"

namespace PNTest {

class FakeStreamerImpl : public PN::AudioStreamerImpl {
public:
    FakeStreamerImpl(int inputChannels, int outputChannels, double rate)
    {
        SetFormat(inputChannels, outputChannels, rate);
    }
    void Start(bool) override
    {
        active = true;
        ++starts;
    }
    void Stop() override
    {
        active = false;
        ++stops;
    }
    bool IsActive() override { return active; }
    void Callback(const float* input, float* output, int frames, int lostFrames)
    {
        CallProcess(input, output, frames, lostFrames);
    }

    bool active = false;
    int starts = 0;
    int stops = 0;
};

} // namespace PNTest
