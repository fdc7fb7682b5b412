#pragma once
// A sequential producer of interleaved float frames: each read goes on where the
// previous one stopped.
//
// A read returns between 0 and the frames asked for. A short count may come
// before the end; 0 for a positive request means that nothing more comes.

#include "SoundFile/SoundData.h"

#include <functional>
#include <memory>

namespace PN {

class SoundSource {
public:
    SoundSource(double frameRate, int channelCount);
    virtual ~SoundSource();

    SoundSource(const SoundSource&) = delete;
    SoundSource& operator=(const SoundSource&) = delete;

    // The consumer has finished reading, at the end or because it gives up.
    virtual void Stop();

    double FrameRate() const { return frameRate_; }
    int ChannelCount() const { return channelCount_; }

    // Up to `numSamples` next frames into `interleaved`; returns the frames written.
    int GetSamples(float* interleaved, SampleTime numSamples);

protected:
    virtual int DoGetSamples(float* interleaved, SampleTime numSamples) = 0;

private:
    double frameRate_;
    int channelCount_;
};

using SoundSourcePtr = std::shared_ptr<SoundSource>;

// A source that reads by calling a function (the player's mixer, for one).
class CallbackSoundSource : public SoundSource {
public:
    using Function = std::function<int(float*, SampleTime)>;
    // An empty function throws std::bad_function_call on the first read.
    CallbackSoundSource(double frameRate, int channelCount, Function function);

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override;

private:
    Function function_;
};

} // namespace PN
