// The linear rate converter: the number of samples it makes whatever the
// block sizes, and blocks joining exactly as one call.

#include "Speech/LinearResampler.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace PN;

namespace {

// Feeds a smooth sine through LinearResampler in blocks of several sizes and expects exactly the
// same floats as from one call, then checks small inputs by hand. The caller appends samples to
// the converter's input, calls Process to get what can be made so far, and calls Flush once at the
// end for the rest.
std::vector<float> Ramp(size_t count)
{
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = float(std::sin(double(i) * 0.01));
    return samples;
}

std::vector<float> InBlocks(const std::vector<float>& in, double step, size_t block)
{
    LinearResampler resampler(step);
    std::vector<float> out;
    for (size_t at = 0; at < in.size(); at += block) {
        // The last block may be short: 44100 samples in blocks of 4096 make ten full ones and one
        // of 3140.
        const size_t count = std::min(block, in.size() - at);
        resampler.input.insert(resampler.input.end(), in.begin() + std::ptrdiff_t(at),
                               in.begin() + std::ptrdiff_t(at + count));
        resampler.Process(out);
    }
    resampler.Flush(out);
    return out;
}

TEST(LinearResampler, SameOutputWhateverTheBlockSizes)
{
    const std::vector<float> in = Ramp(44100);
    const std::vector<float> whole = InBlocks(in, 44100.0 / 16000, in.size());
    EXPECT_EQ(whole.size(), 16000u);
    for (const size_t block : {size_t(1), size_t(7), size_t(441), size_t(4096)}) {
        const std::vector<float> pieces = InBlocks(in, 44100.0 / 16000, block);
        EXPECT_EQ(pieces, whole) << "blocks of " << block;
    }
}

TEST(LinearResampler, InterpolatesBetweenNeighbours)
{
    // A step is the distance in input samples between outputs. Step 0.5 over 0, 1, 3 reads at 0,
    // 0.5, 1, 1.5, 2 and 2.5; the last lies past the end and repeats the final sample, 3.
    struct Case {
        double step;
        std::vector<float> in;
        std::vector<float> out; // flushed
    } cases[] = {
        {1.0, {1, 2, 3}, {1, 2, 3}},
        {0.5, {0, 1, 3}, {0, 0.5f, 1, 2, 3, 3}},
        {2.0, {0, 1, 2, 3, 4}, {0, 2, 4}},
        {3.0, {}, {}},
    };
    for (const Case& c : cases) {
        LinearResampler resampler(c.step);
        resampler.input = c.in;
        std::vector<float> out;
        resampler.Process(out);
        resampler.Flush(out);
        EXPECT_EQ(out, c.out) << "step " << c.step << ", " << c.in.size() << " samples";
        // Flush leaves the converter as it was at the start, with no samples held over.
        EXPECT_TRUE(resampler.input.empty());
        EXPECT_EQ(resampler.position, 0);
    }
}

} // namespace
