#pragma once
// A consumer of interleaved float frames, taken in order.

#include "SoundFile/SoundData.h"

#include <functional>
#include <memory>

namespace PN {

class SoundDestination {
public:
    SoundDestination(double frameRate, int channelCount);
    virtual ~SoundDestination();

    SoundDestination(const SoundDestination&) = delete;
    SoundDestination& operator=(const SoundDestination&) = delete;

    double FrameRate() const { return frameRate_; }
    int ChannelCount() const { return channelCount_; }

    // Takes up to `numSamples` frames; returns the frames taken.
    int AcceptSamples(const float* interleaved, SampleTime numSamples);

protected:
    virtual int DoAcceptSamples(const float* interleaved, SampleTime numSamples) = 0;

private:
    double frameRate_;
    int channelCount_;
};

using SoundDestinationPtr = std::shared_ptr<SoundDestination>;

// A destination that writes by calling a function.
class CallbackSoundDestination : public SoundDestination {
public:
    using Function = std::function<int(const float*, SampleTime)>;
    // An empty function throws std::bad_function_call on the first write.
    CallbackSoundDestination(double frameRate, int channelCount, Function function);

protected:
    int DoAcceptSamples(const float* interleaved, SampleTime numSamples) override;

private:
    Function function_;
};

} // namespace PN
