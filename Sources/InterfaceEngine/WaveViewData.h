#pragma once
// What the waveform painters draw from, without touching the edit model: the
// document's channel and frame counts, per-pixel (minimum, maximum) pairs from
// the overview trees, raw samples of one channel, and the ranges that are not
// processed yet. Main thread only.

#include "Utils/MCEnsemble.h"
#include "Utils/Range.h"

#include <cstdint>

namespace PN {

class WaveViewData {
public:
    virtual ~WaveViewData() = default;

    int ChannelCount() const { return channelCount_; }
    SampleTime FrameCount() const { return frameCount_; }
    void SetChannelCount(int channelCount) { channelCount_ = channelCount; }
    void SetFrameCount(SampleTime frameCount) { frameCount_ = frameCount; }

    // Pixels [firstPixel, endPixel) of `channel`, two floats a pixel (minimum,
    // maximum), pixel p covering frames [p, p + 1) / pixelsPerFrame. False when
    // the trees cannot answer at this scale: read raw samples instead.
    bool GetPreview(int channel, float* out, double pixelsPerFrame, SampleTime firstPixel, SampleTime endPixel)
    {
        return DoGetPreview(channel, out, pixelsPerFrame, firstPixel, endPixel);
    }
    // Up to `frameCount` samples of `channel` from `firstFrame`; the count delivered.
    int64_t GetSamples(int channel, float* out, SampleTime firstFrame, SampleTime frameCount)
    {
        return DoGetSamples(channel, out, firstFrame, frameCount);
    }
    // A copy that stays as it is while the caller draws.
    const PN::MCEnsemble& SnapshotPendingRanges() { return DoSnapshotPendingRanges(); }
    const PN::MCEnsemble& PendingRanges() const { return DoPendingRanges(); }

    // The ranges of `channel`, or an empty set for a channel the ensemble lacks.
    static const PN::Ensemble& ChannelOf(const PN::MCEnsemble& ranges, int channel);

protected:
    virtual bool DoGetPreview(int channel, float* out, double pixelsPerFrame, SampleTime firstPixel,
                              SampleTime endPixel) = 0;
    virtual int64_t DoGetSamples(int channel, float* out, SampleTime firstFrame, SampleTime frameCount) = 0;
    virtual const PN::MCEnsemble& DoSnapshotPendingRanges() = 0;
    virtual const PN::MCEnsemble& DoPendingRanges() const = 0;

private:
    int channelCount_ = 0;
    SampleTime frameCount_ = 0;
};

} // namespace PN
