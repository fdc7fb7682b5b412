#pragma once

#include "SoundFile/SoundSource.h"

namespace PN {

// Re-chunks a source: every read returns at most maxSize frames and, where the
// input allows, at least minSize (0 means no limit). A short count from this
// adapter does not mean that the input has ended; only 0 does.
class BufferSizeAdapter : public SoundSource {
public:
    BufferSizeAdapter(SoundSourcePtr input, SampleTime minSize, SampleTime maxSize);

    // The consumer has finished: so has the input's.
    void Stop() override;

protected:
    int DoGetSamples(float* interleaved, SampleTime numSamples) override;

private:
    SoundSourcePtr input_;
    SampleTime minSize_;
    SampleTime maxSize_;
};

} // namespace PN
