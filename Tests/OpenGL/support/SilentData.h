#pragma once
// Silence of a given shape for tests of views and controllers that read only
// the document's counts, or draw its flat line.

#include "InterfaceEngine/WaveViewData.h"

#include <algorithm>

namespace PNTest {

class SilentData : public PN::WaveViewData {
public:
    SilentData(int channels, PN::SampleTime frames)
    {
        SetChannelCount(channels);
        SetFrameCount(frames);
    }

protected:
    bool DoGetPreview(int, float*, double, PN::SampleTime, PN::SampleTime) override { return false; }
    int64_t DoGetSamples(int, float* out, PN::SampleTime, PN::SampleTime count) override
    {
        std::fill(out, out + count, 0.0f);
        return count;
    }
    const PN::MCEnsemble& DoSnapshotPendingRanges() override { return none_; }
    const PN::MCEnsemble& DoPendingRanges() const override { return none_; }

private:
    PN::MCEnsemble none_;
};

} // namespace PNTest
