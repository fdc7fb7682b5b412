#pragma once
// Sample data that reads every channel of another backwards within the
// channel's own length: frame i of channel c is source frame n_c - 1 - i.

#include "SoundFile/SoundData.h"

namespace PN {

class SoundReverser : public SoundData {
public:
    explicit SoundReverser(SoundDataPtr source);
    ~SoundReverser() override;

    // Reads frames [first, first + count) of the mirror image of the source's
    // window [beg, end) of one channel into `out`, advancing out, first and
    // count by the frames written, which it returns. One source read of the
    // same size, reversed in place.
    int GetSamplesIn(int channel, SampleTime beg, SampleTime end, float*& out, SampleTime& first, SampleTime& count);

protected:
    int DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count) override;

private:
    SoundDataPtr source_;
};

} // namespace PN
