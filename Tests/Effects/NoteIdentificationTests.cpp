// Note identification of tones made by sox at test time, and the
// autocorrelation beneath it.

#include "Effects/NoteIdentification.h"
#include "Effects/support/EffectsTesting.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using PN::Testing::SamplesNode;

// Gives IdentifyNote tones whose note and frequency are known beforehand, then sounds in which it
// must find none, and finally checks AutoCorrelation alone against values worked out by hand. The
// tones come from sox, so this test is skipped where sox is missing; the other two build their
// samples in memory.
TEST(NoteIdentification, TonesFrom110To1760Hz)
{
    if (!PN::Testing::HaveSox()) {
        GTEST_SKIP() << "sox is missing";
    }
    PNTest::ScratchFolder scratch;
    // Note numbers count semitones with 69 at 440 Hz, so 45 is 440 × 2^(-2) = 110 Hz and 93 is
    // 1760 Hz.
    for (int expected = 45; expected <= 93; expected += 4) {
        const double hz = 440 * std::pow(2.0, (expected - 69) / 12.0);
        const std::string path = scratch / "tone.wav";
        PN::Testing::Sox({"-n", "-r", "44100", "-c", "1", "-b", "16", path, "synth", "1.5", "sine",
                          std::to_string(hz), "gain", "-3"});
        auto node = boost::make_shared<SamplesNode>(44100, PN::Testing::SoxRead(path, 1));
        double frequency = 0;
        int note = 0;
        ASSERT_TRUE(PN::IdentifyNote(node, frequency, note)) << hz << " Hz";
        EXPECT_EQ(note, expected) << hz << " Hz read as " << frequency;
        // A semitone is about 6 %, so 1 % is much stricter than getting the note right.
        EXPECT_NEAR(frequency, hz, hz * 0.01) << hz << " Hz";
    }
}

TEST(NoteIdentification, SilenceAndTinySoundsHaveNoNote)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
    } cases[] = {{"silence", std::vector<float>(44100, 0.0f)}, {"six frames", {0.1f, -0.1f, 0.1f, -0.1f, 0.1f, -0.1f}}};
    for (const Case& c : cases) {
        auto node = boost::make_shared<SamplesNode>(44100, std::vector<std::vector<float>>{c.samples});
        double frequency = 0;
        int note = 0;
        EXPECT_FALSE(PN::IdentifyNote(node, frequency, note)) << c.name;
    }
}

TEST(AutoCorrelation, SizesAndValues)
{
    std::vector<float> big(131073);
    // 131073 is 2^17 + 1. A count this large must be refused with an exception.
    EXPECT_THROW(PN::AutoCorrelation(big.data(), unsigned(big.size())), std::runtime_error);
    float one = 0.75f;
    // A single sample is left as it is; its product with itself would be 0.5625.
    PN::AutoCorrelation(&one, 1);
    EXPECT_EQ(one, 0.75f);
    // [1, 2, 0, 0]: lag 0 is 1 + 4, lag 1 is 2 (the inverse transform's
    // factor of 4 cancels the division by the count).
    float values[] = {1, 2, 0, 0};
    // The result replaces the input, entry k holding lag k. At lag 2 both non-zero samples meet
    // zeros, so the sum is 0.
    PN::AutoCorrelation(values, 4);
    EXPECT_NEAR(values[0], 5, 1e-5);
    EXPECT_NEAR(values[1], 2, 1e-5);
    EXPECT_NEAR(values[2], 0, 1e-5);
}

} // namespace
