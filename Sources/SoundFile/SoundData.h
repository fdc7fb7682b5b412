#pragma once
// Random-access sample data: any frame range of any channel, in any order.
//
// Every buffer is interleaved 32-bit float: the sample of channel c in frame f
// sits at f * ChannelCount() + c. Positions and counts are frames.

#include "Utils/PlatformUtils.h"
#include "Utils/Range.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace PN {

class SoundData {
public:
    // Every channel gets `frameCount` frames.
    SoundData(double frameRate, int channelCount, SampleTime frameCount);
    // One count per channel; channels may differ in length.
    SoundData(double frameRate, int channelCount, const std::vector<SampleTime>& frameCounts);
    virtual ~SoundData();

    SoundData(const SoundData&) = delete;
    SoundData& operator=(const SoundData&) = delete;

    double FrameRate() const { return frameRate_; }
    int ChannelCount() const { return channelCount_; }
    SampleTime FrameCount(int channel) const;
    const std::vector<SampleTime>& FrameCounts() const { return frameCounts_; }
    SampleTime MaxFrameCount() const { return maxFrameCount_; }
    SampleTime MinFrameCount() const { return minFrameCount_; }

    // Remembers the last request so that repeating it costs a copy, not a decode.
    // Off by default. Switching it off forgets the last request. Any number of
    // threads may read a data that remembers; switch it on before sharing it.
    void SetCaching(bool on);
    bool Caching() const;

    // Frames [first, first + count) of every channel into `interleaved`, which
    // has room for count * ChannelCount() floats. Frames before 0 read as
    // silence and count towards the result; nothing is written past the end of
    // the longest channel. Returns the frames written.
    int GetSamples(float* interleaved, SampleTime first, SampleTime count);

    // The same range of one channel as consecutive floats.
    int GetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count);

    // Names this object's memory to `regions` before a real-time stream uses it.
    void MLock(PlatformMemoryRegions& regions);

protected:
    // Called with 0 <= first and first + count <= MaxFrameCount(). The base reads
    // channel by channel and fills channels that are short with zeros.
    virtual int DoGetSamples(float* interleaved, SampleTime first, SampleTime count);
    // Called with 0 <= first and first + count <= FrameCount(channel). The base
    // reads all channels and picks one. Override at least one of the two.
    virtual int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count);
    // Hands the buffers the subclass owns to `regions`.
    virtual void DoMLock(PlatformMemoryRegions& regions);

private:
    void SetDescription();

    double frameRate_;
    int channelCount_;
    std::vector<SampleTime> frameCounts_;
    SampleTime maxFrameCount_ = 0;
    SampleTime minFrameCount_ = 0;

    // The one-request memo, made when caching is first switched on: its lock
    // lives with it, out of this header.
    struct Memo;
    std::unique_ptr<Memo> memo_;
};

using SoundDataPtr = std::shared_ptr<SoundData>;

// The given frame rate and channel count, and no frames.
class NullSoundData : public SoundData {
public:
    NullSoundData(double frameRate, int channelCount);

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;
};

} // namespace PN
