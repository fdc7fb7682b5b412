#pragma once
// A small linear-interpolation rate converter for the real-time recognisers,
// which only need speech at 16 kHz and must keep up with a recording: each
// output sample mixes the two input samples around it. The owner appends
// input to `input` and calls Process; the input that later output still
// needs stays behind, so blocks fed one after another join exactly as if they
// had been fed in one piece.

#include <cstdint>
#include <vector>

namespace PN {

struct LinearResampler {
    explicit LinearResampler(double step = 1.0) : step(step) {}

    // Appends every output sample the buffered input allows and drops the
    // input no longer needed.
    void Process(std::vector<float>& out);
    // Ends the input: the last sample is repeated once so that the output
    // reaches it, and the converter starts afresh.
    void Flush(std::vector<float>& out);

    double step;         // input samples per output sample
    double position = 0; // fractional index into `input` of the next output sample
    std::vector<float> input;

private:
    // The next output sample's index in the whole input is produced_ × step,
    // computed afresh each time rather than summed step by step, so rounding
    // neither drifts over an hour's recording nor depends on the block sizes.
    uint64_t produced_ = 0; // output samples since the start
    uint64_t dropped_ = 0;  // input samples removed from the front of `input`
};

} // namespace PN
