/*
 * Checks the processor that runs a libsox effect over a sound source, along with the conversion
 * between floats and libsox's 32-bit samples. A source feeds the processor, the tests pull
 * interleaved frames from it until it ends, and the result is compared with the input values
 * worked on directly. Effects differ in how many instances they need and in whether output comes
 * during the flow or only while draining, so "vol" and "reverse" stand for the two kinds. Sources
 * that count their stops show how the end is passed on.
 */
#include "SoundFile/SOXEffectProcessor.h"
#include "SoundFile/SampleConversion.h"
#include "SoundFile/SoundDataSource.h"

#include "SoundFile/support/SampleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace PN;
using PN::SampleTest::MemoryData;
using PN::SampleTest::RampSource;

namespace {

// A stereo sine of `frames` frames, channel 1 at half the amplitude of channel 0.
std::shared_ptr<MemoryData> Sine(PN::SampleTime frames, double rate)
{
    std::vector<std::vector<float>> channels(2);
    for (PN::SampleTime f = 0; f < frames; ++f) {
        // The phase is computed in double, since a float would lose precision as the frame number
        // grows.
        const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * static_cast<double>(f) / rate));
        channels[0].push_back(v);
        channels[1].push_back(v * 0.5f);
    }
    return std::make_shared<MemoryData>(rate, std::move(channels));
}

} // namespace

TEST(SOXEffectProcessor, ConvertsSamplesToAndFromLibsox)
{
    struct Case {
        float in;
        int32_t sample;
        // This differs from the input where that lies outside -1 to 1, because it is clipped on
        // the way in: 2.0 comes back as 1.0.
        float back;
    } cases[] = {
        {1.0f, INT32_MAX, 1.0f},
        {-1.0f, INT32_MIN, -1.0f},
        {0.5f, 1 << 30, 0.5f},
        {2.0f, INT32_MAX, 1.0f},
        {-3.0f, INT32_MIN, -1.0f},
        {0.0f, 0, 0.0f},
        {-0.25f, -(1 << 29), -0.25f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SOXSampleFromFloat(c.in), c.sample) << c.in;
        EXPECT_EQ(FloatFromSOXSample(c.sample), c.back) << c.in;
    }
    // Values between float steps round to the nearest 2^-24.
    EXPECT_EQ(FloatFromSOXSample(64), 1.0f / 16777216.0f);
    // One step of 2^-24 is 128 units of the 32-bit sample, so 64 is half a step and rounds up,
    // while 63 falls to 0.
    EXPECT_EQ(FloatFromSOXSample(63), 0.0f);
    EXPECT_EQ(FloatFromSOXSample(INT32_MAX - 64), 1.0f);
    // This is the largest float below one, 1 - 2^-24; full scale begins one unit higher.
    EXPECT_EQ(FloatFromSOXSample(INT32_MAX - 65), 0.99999994f);

    // The block conversions give exactly what the single ones give.
    std::vector<float> floats = {NAN, INFINITY, -INFINITY, 1.0f, -1.0f, 0.99999994f, -1.0000001f, 1e-30f, -0.0f};
    // These values sit on both sides of the rounding boundaries and at the ends of the range,
    // where a block version could drift from the single one.
    std::vector<int32_t> samples = {INT32_MAX, INT32_MAX - 63, INT32_MAX - 64, INT32_MAX - 65, INT32_MIN,
                                    INT32_MIN + 63, -64, -65, 63, 64, 0};
    // A simple generator with a fixed start gives the same 10000 values on each run; its unsigned
    // arithmetic may wrap.
    uint32_t state = 12345;
    for (int i = 0; i < 10000; ++i) {
        state = state * 1664525u + 1013904223u;
        samples.push_back(static_cast<int32_t>(state));
        // Dividing by 1.5e9 stretches the values to about -1.43 to 1.43, so close to a third of
        // them have to be clipped.
        floats.push_back(static_cast<float>(static_cast<int32_t>(state)) / 1.5e9f);
    }
    std::vector<int32_t> converted(floats.size());
    ConvertFloatToSOXSamples(floats.data(), converted.data(), floats.size());
    for (size_t i = 0; i < floats.size(); ++i)
        ASSERT_EQ(converted[i], SOXSampleFromFloat(floats[i])) << floats[i];
    std::vector<float> back(samples.size());
    ConvertSOXSamplesToFloat(samples.data(), back.data(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(back[i], FloatFromSOXSample(samples[i])) << samples[i];
}

TEST(SOXEffectProcessor, OneInstancePerChannelUnlessTheEffectHandlesThemAll)
{
    struct Case {
        const char* effect;
        std::vector<std::string> options;
        int instances;
    } cases[] = {
        {"reverse", {}, 2}, // one channel per instance
        {"vol", {"0.5"}, 1}, // handles every channel itself
    };
    for (const auto& c : cases) {
        auto input = std::make_shared<RampSource>(2, 100, 100);
        SOXEffectProcessor processor(c.effect, input, c.options, 0);
        EXPECT_EQ(processor.InstanceCount(), c.instances) << c.effect;
        // The rate and the channel count describe the whole stream, however many instances share
        // the work.
        EXPECT_EQ(processor.FrameRate(), 48000) << c.effect;
        EXPECT_EQ(processor.ChannelCount(), 2) << c.effect;
    }
}

TEST(SOXEffectProcessor, BufferSizeFollowsTheInputRate)
{
    // The size is a sixtieth of the rate with the fraction dropped, held between 64 and 1024.
    // 22050 / 60 = 367.5 gives 367, 96000 / 60 = 1600 is cut to 1024, and 3000 / 60 = 50 is raised
    // to 64.
    struct Case {
        double rate;
        int bufferSize;
    } cases[] = {{48000, 800}, {8000, 133}, {22050, 367}, {96000, 1024}, {3000, 64}, {44100, 735}, {16000, 266}};
    for (const auto& c : cases) {
        auto input = std::make_shared<RampSource>(1, 10, 10, c.rate);
        SOXEffectProcessor processor("vol", input, {"1"}, -1);
        // Until ComputeBufferSize is called the size is 1024 whatever the rate.
        EXPECT_EQ(processor.BufferSize(), 1024) << c.rate;
        processor.ComputeBufferSize();
        EXPECT_EQ(processor.BufferSize(), c.bufferSize) << c.rate;
        EXPECT_EQ(processor.FrameRate(), c.rate);
    }
}

TEST(SOXEffectProcessor, BadEffectsAndOptionsThrow)
{
    auto input = std::make_shared<RampSource>(1, 10, 10);
    struct Case {
        const char* effect;
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {"no-such-effect", {}, "SOX effect failed to load: no-such-effect"},
        {"vol", {"not-a-number"}, "sox_effect_options, SOX error("},
    };
    for (const auto& c : cases) {
        try {
            SOXEffectProcessor processor(c.effect, input, c.options, 0);
            ADD_FAILURE() << c.effect << " did not throw";
        } catch (const std::runtime_error& e) {
            // rfind with position 0 matches only at the start, so the error number after the
            // parenthesis may vary.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

TEST(SOXEffectProcessor, RunsAnEffectOverTheWholeStream)
{
    auto data = Sine(10000, 48000);
    auto source = std::make_shared<SoundDataSource>(data, false, 0);
    SOXEffectProcessor processor("vol", source, {"0.5"}, 0);
    const auto out = SampleTest::ReadAll(processor, 777);
    // 10000 frames with two samples each: the output is neither cut short nor padded.
    ASSERT_EQ(out.size(), 20000u);
    for (size_t f = 0; f < 10000; f += 97) {
        // Samples come back in steps of 2^-24, about 6e-8, so exact equality cannot be asked for
        // and 1e-7 leaves room for the rounding.
        EXPECT_NEAR(out[f * 2], data->Channel(0)[f] * 0.5f, 1e-7) << f;
        EXPECT_NEAR(out[f * 2 + 1], data->Channel(1)[f] * 0.5f, 1e-7) << f;
    }
}

TEST(SOXEffectProcessor, DrainsEveryChannelsTail)
{
    // "reverse" gives out all its output while draining; with one instance per
    // channel, every channel's tail has to come out.
    auto data = Sine(5000, 48000);
    auto source = std::make_shared<SoundDataSource>(data, false, 0);
    SOXEffectProcessor processor("reverse", source, {}, 0);
    // With a single instance the test would not show that each channel is drained, so it stops
    // here.
    ASSERT_EQ(processor.InstanceCount(), 2);
    const auto out = SampleTest::ReadAll(processor, 300);
    ASSERT_EQ(out.size(), 10000u);
    for (size_t f = 0; f < 5000; f += 51) {
        // Output frame f is input frame 4999 - f. The two channels differ in amplitude, so a tail
        // delivered to the wrong one is caught.
        EXPECT_NEAR(out[f * 2], data->Channel(0)[4999 - f], 1e-7) << f;
        EXPECT_NEAR(out[f * 2 + 1], data->Channel(1)[4999 - f], 1e-7) << f;
    }
}

TEST(SOXEffectProcessor, StopsOnceAndReadsNothingAfterwards)
{
    // "vol 1" has nothing to do and passes the sound through; "vol 0.5" runs.
    for (const char* gain : {"0.5", "1"}) {
        auto input = std::make_shared<RampSource>(1, 100, 100);
        SOXEffectProcessor processor("vol", input, {gain}, 0);
        std::vector<float> out(200);
        // Asking for more than the source holds returns the 100 frames there are, and the next
        // call returns 0.
        EXPECT_EQ(processor.GetSamples(out.data(), 200), 100) << gain;
        EXPECT_EQ(processor.GetSamples(out.data(), 200), 0) << gain;
        EXPECT_EQ(input->stops, 1) << gain << ": the end stops the input";
        processor.Stop();
        processor.Stop();
        // Reaching the end counted one stop and each of the two calls passes on another, 1 + 2 =
        // 3. Repeated calls are therefore not swallowed, and the input has to tolerate them.
        EXPECT_EQ(input->stops, 3) << gain;
        EXPECT_EQ(processor.GetSamples(out.data(), 10), 0) << gain;
    }
}

TEST(SOXEffectProcessor, RunsItsDestructionFunctionOnce)
{
    // The counter lives outside the block because the function runs while the processor is
    // destroyed at its end, and not before.
    int runs = 0;
    {
        auto input = std::make_shared<RampSource>(1, 100, 100);
        SOXEffectProcessor processor("vol", input, {"1"}, 0, [&] { ++runs; });
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);
}
