/*
 * Tests the converter that changes the frame rate of a sound source: which options it picks, which
 * rates it refuses, and whether its output equals that of the sox program. Simple ramps serve for
 * the limits, for stopping and for equal rates. The comparison reads the same samples through the
 * converter and through sox, and the last test runs several converters at once to check that they
 * do not disturb each other.
 */
#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/SoundDataSource.h"

#include "SoundFile/support/SampleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace PN;
using namespace PN::SampleTest;

TEST(FrameRateConverter, ChoosesRateOptionsByMode)
{
    struct Case {
        double inputRate;
        bool quick;
        // Only quick mode looks at the input rate: 16000 and above gives -m, 15999 and below gives
        // -q.
        std::vector<std::string> options;
    } cases[] = {
        {48000, false, {"-v", "-s"}},
        {48000, true, {"-m"}},
        {16000, true, {"-m"}},
        {15999, true, {"-q"}},
        {8000, true, {"-q"}},
        {8000, false, {"-v", "-s"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameRateConverter::RateOptions(c.inputRate, c.quick), c.options) << c.inputRate << " " << c.quick;
}

TEST(FrameRateConverter, RefusesRatesOutsideItsLimits)
{
    // The new rate must lie between 10 and 1000000, both included. Without quick mode the ratio
    // must also stay below 32768: from 10, 327680 is exactly that and is refused, while 327679
    // passes. NAN needs its own row because every ordering comparison with it is false, so a check
    // for "too small or too large" would let it through.
    struct Case {
        double inputRate, newRate;
        bool quick, accepted;
    } cases[] = {
        {48000, 9.99, false, false},   {48000, 10, false, true},      {48000, 1000000, false, true},
        {48000, 1000001, false, false}, {10, 400000, false, false},   {10, 400000, true, true},
        {10, 327680, false, false},    {10, 327679, false, true},     {0, 44100, false, false},
        {-1, 44100, true, false},      {48000, NAN, false, false},
    };
    for (const auto& c : cases) {
        auto input = std::make_shared<RampSource>(1, 10, 10, c.inputRate);
        bool accepted = true;
        // The constructor itself refuses. Another type of exception would not be caught here and
        // would fail the test.
        try {
            FrameRateConverter converter(input, c.newRate, c.quick);
        } catch (const std::runtime_error& e) {
            accepted = false;
            EXPECT_STREQ(e.what(), "Bad sample rate.");
        }
        EXPECT_EQ(accepted, c.accepted) << c.inputRate << " -> " << c.newRate << (c.quick ? " quick" : "");
    }
}

TEST(FrameRateConverter, StopReachesTheInput)
{
    auto input = std::make_shared<RampSource>(1, 10, 10);
    FrameRateConverter converter(input, 44100, false);
    converter.Stop();
    EXPECT_EQ(input->stops, 1);
}

TEST(FrameRateConverter, EqualRatesPassTheSoundThrough)
{
    auto input = std::make_shared<RampSource>(2, 1000, 300);
    FrameRateConverter converter(input, 48000, false);
    const auto out = ReadAll(converter, 256);
    // 1000 frames of two channels give 2000 samples, with nothing lost at the end although 1000 is
    // not a multiple of 256. The last one is frame 999 of channel 1, so 999 + 1000 = 1999.
    ASSERT_EQ(out.size(), 2000u);
    EXPECT_EQ(out[2 * 999 + 1], 1999.0f);
}

// The converter against sox's own "rate" effect with the same options, over a
// signal that sox generates. Reads of many frames at once take the converter's
// bulk blocks (up to the largest it holds, and past it).
TEST(FrameRateConverter, MatchesSoxRate)
{
    struct Case {
        int inputRate, outputRate, channels;
        bool quick;
        PN::SampleTime readFrames;
    } cases[] = {
        {48000, 44100, 2, false, 1000},  {44100, 96000, 2, false, 1000}, {48000, 16000, 1, true, 1000},
        {8000, 44100, 2, true, 1000},    {22050, 8000, 1, false, 1000},  {48000, 44100, 2, false, 40000},
        {44100, 96000, 1, false, 12345}, {96000, 8000, 2, true, 65536},
    };
    PNTest::ScratchFolder folder;
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.inputRate) + " -> " + std::to_string(c.outputRate) +
                                  (c.quick ? " quick" : "") + ", reads of " + std::to_string(c.readFrames);
        const std::string in = folder.File("in.raw"), expected = folder.File("expected.raw");
        const std::string rate = std::to_string(c.inputRate), channels = std::to_string(c.channels);
        // Raw files have no header, so sample type, byte order, channels and rate are spelled out
        // here and again when the file is read. -D turns off dither, whose noise would spoil the
        // comparison, and the gain leaves headroom for peaks that resampling may raise.
        std::vector<std::string> generate = {"sox", "-D", "-n", "-t", "raw", "-e", "floating-point", "-b", "32",
                                             "-L", "-c", channels, "-r", rate, in, "synth", "1.5",
                                             "sine", "300-3000", "sine", "1234", "gain", "-6"};
        ASSERT_EQ(PNTest::MakeFixture(generate), "") << label;
        std::vector<std::string> resample = {"sox", "-D", "-t", "raw", "-e", "floating-point", "-b", "32", "-L",
                                             "-c", channels, "-r", rate, in, "-t", "raw", "-e", "floating-point",
                                             "-b", "32", "-L", expected, "rate"};
        // Taking the options from the converter keeps both sides on the same settings. They belong
        // after the effect's name and before the rate, as in "rate -v -s 44100".
        for (const auto& option : FrameRateConverter::RateOptions(c.inputRate, c.quick))
            resample.push_back(option);
        resample.push_back(std::to_string(c.outputRate));
        ASSERT_EQ(PNTest::RunTool(resample).exitCode, 0) << label;

        auto data = MemoryData::FromInterleaved(ReadFloatFile(in), c.channels, c.inputRate);
        FrameRateConverter converter(std::make_shared<SoundDataSource>(data, false, 0), c.outputRate, c.quick);
        EXPECT_EQ(converter.FrameRate(), c.outputRate);
        const auto ours = ReadAll(converter, c.readFrames);
        const auto theirs = ReadFloatFile(expected);
        // Stops the test on a different length, since the loop below indexes both vectors with one
        // counter.
        ASSERT_EQ(ours.size(), theirs.size()) << label;
        double worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(ours[i]) - theirs[i]));
        EXPECT_LE(worst, 1e-6) << label;
    }
}

// Converters running on several threads at once, each at its own ratio so that
// libsox's shared FFT tables grow while others read them, give what each gives
// alone afterwards.
TEST(FrameRateConverter, ConvertersOnSeveralThreadsAgreeWithOneAtATime)
{
    struct Case {
        int inputRate, outputRate;
        bool quick;
    } cases[] = {{48000, 44100, false}, {44100, 96000, false}, {8000, 44100, false}, {96000, 8000, true}};
    const auto convert = [](const Case& c) {
        // Half a second of two channels: for 48000 that is 24000 frames, or 48000 samples.
        std::vector<float> samples(static_cast<size_t>(c.inputRate) / 2 * 2);
        // Odd indexes, which are channel 1, run at twice the frequency of channel 0, so swapped
        // channels would change the result.
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(i) * (1 + i % 2)));
        auto data = MemoryData::FromInterleaved(samples, 2, c.inputRate);
        FrameRateConverter converter(std::make_shared<SoundDataSource>(data, false, 0), c.outputRate, c.quick);
        return ReadAll(converter, 3000);
    };
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves.
    std::vector<std::vector<float>> together(std::size(cases));
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < std::size(cases); ++i)
            threads.emplace_back([&, i] { together[i] = convert(cases[i]); });
        for (auto& thread : threads)
            thread.join();
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The single runs must come second. Done first, they would already have grown the shared
        // tables, and the threads would no longer meet them growing.
        const auto alone = convert(cases[i]);
        // Two empty results would compare equal, so the output must hold something. The comparison
        // after it is exact, with no tolerance.
        EXPECT_FALSE(alone.empty());
        EXPECT_EQ(together[i], alone) << cases[i].inputRate << " -> " << cases[i].outputRate;
    }
}
