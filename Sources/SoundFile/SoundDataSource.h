#pragma once
// Adapters between random-access sample data and sequential sources.

#include "SoundFile/SoundData.h"
#include "SoundFile/SoundSource.h"

#include <functional>

namespace PN {

// Reads a sample data from a start frame on as a source, once or in a loop.
// Frames before frame 0 of the data read as silence; without a loop the stream
// ends at the data's MaxFrameCount().
class SoundDataSource : public SoundSource {
public:
    SoundDataSource(SoundDataPtr data, bool loop, SampleTime start);

    // The next read starts at frame start + position of the data.
    void SetPosition(SampleTime position) { position_ = position; }
    // Frames delivered since construction or the last SetPosition.
    SampleTime Position() const { return position_; }
    const SoundDataPtr& Data() const { return data_; }

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override;

private:
    SoundDataPtr data_;
    SampleTime position_ = 0;
    bool loop_;
    SampleTime start_;
};

// Shows a source as a sample data with given frame counts. Reads must go on where
// the previous one ended unless a seek function repositions the source; an
// out-of-order read without one throws, since the source cannot deliver the
// frames asked for. The one-request memo is on, so reading the channels of one
// range one after the other pulls the source once.
class SoundSourceData : public SoundData {
public:
    // Receives a frame of this data and leaves the source so that its next frame is that one.
    using SeekFunction = std::function<void(SampleTime)>;

    SoundSourceData(SoundSourcePtr source, const std::vector<SampleTime>& frameCounts, SeekFunction seek = {});

    // With zero filling on (the default) a read the source cannot fill is padded
    // with silence up to the count asked for.
    void SetZeroFill(bool on) { zeroFill_ = on; }
    const SoundSourcePtr& Source() const { return source_; }

protected:
    int DoGetSamples(float* interleaved, SampleTime first, SampleTime count) override;

private:
    SoundSourcePtr source_;
    SampleTime position_ = 0;
    SeekFunction seek_;
    bool zeroFill_ = true;
};

} // namespace PN
