#pragma once
// The process's input streamer on a back end the test drives: each Slice is one
// audio callback of interleaved input frames. Installed for the life of the
// object; the streamer is left without a back end afterwards.

#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/Streamers.h"
#include "AudioIO/support/FakeStreamerImpl.h"

#include <memory>
#include <vector>

namespace PNTest {

// A back end whose Start may refuse to run the stream.
class StartableStreamerImpl : public FakeStreamerImpl {
public:
    StartableStreamerImpl(int inputChannels, double rate, bool starts)
        : FakeStreamerImpl(inputChannels, 0, rate), starts_(starts)
    {
    }
    void Start(bool flag) override
    {
        if (starts_)
            FakeStreamerImpl::Start(flag);
    }

private:
    bool starts_;
};

class FakeInput {
public:
    explicit FakeInput(int channels = 1, double rate = 48000, bool starts = true) { Replace(channels, rate, starts); }
    ~FakeInput() { PN::AudioHW::InputStreamer().ResetImpl(); }
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    // A new back end, as after a device change (destinations at another rate
    // get the streamer's rate-change report).
    void Replace(int channels, double rate, bool starts = true)
    {
        auto made = std::make_unique<StartableStreamerImpl>(channels, rate, starts);
        impl_ = made.get();
        channels_ = channels;
        PN::AudioHW::InputStreamer().SetImpl(std::move(made));
        PN::AudioHW::InputStreamer().SetChannelMaps({}, {});
    }

    // One callback of `frames` frames, every sample `value`.
    void Slice(int frames, float value = 0.5f, int lostFrames = 0)
    {
        std::vector<float> input(size_t(frames) * channels_, value);
        impl_->Callback(input.data(), nullptr, frames, lostFrames);
    }
    // One callback of the given interleaved frames.
    void Frames(const std::vector<float>& interleaved, int lostFrames = 0)
    {
        impl_->Callback(interleaved.data(), nullptr, int(interleaved.size()) / channels_, lostFrames);
    }

    FakeStreamerImpl& Impl() const { return *impl_; }

private:
    FakeStreamerImpl* impl_ = nullptr;
    int channels_ = 1;
};

} // namespace PNTest
