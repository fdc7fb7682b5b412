#pragma once
// The wave view data of a document: its current edit node's sample data and
// overview trees, and the node's ranges still being processed. The engine
// replaces them whenever the node changes or its cache fills further; the
// trees and samples are immutable and shared with the background processor.

#include "InterfaceEngine/WaveViewData.h"
#include "PreviewCache/CacheNode.h"

#include <memory>

namespace PN {

class SoundData;

class MyWaveViewData : public WaveViewData {
public:
    using SoundDataPtr = std::shared_ptr<PN::SoundData>;

    // `data` must not be null and must have one channel per tree of `cache`
    // (a mismatch is reported and kept).
    MyWaveViewData(const PN::MCCache& cache, SoundDataPtr data, SampleTime frameCount);

    void SetData(SoundDataPtr data, const PN::MCCache& cache);
    void SetCache(const PN::MCCache& cache);
    void SetPendingRanges(const PN::MCEnsemble& pending) { pending_ = pending; }

private:
    bool DoGetPreview(int channel, float* out, double pixelsPerFrame, SampleTime firstPixel,
                      SampleTime endPixel) override;
    int64_t DoGetSamples(int channel, float* out, SampleTime firstFrame, SampleTime frameCount) override;
    const PN::MCEnsemble& DoSnapshotPendingRanges() override;
    const PN::MCEnsemble& DoPendingRanges() const override { return pending_; }
    void CheckChannelCounts() const;

    PN::MCEnsemble pending_;
    PN::MCEnsemble pendingSnapshot_;
    PN::MCCache cache_;
    SoundDataPtr data_;
};

} // namespace PN
