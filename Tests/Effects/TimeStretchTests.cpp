// Time-stretch engines: the settings record and the registry, both registered
// engines lining their output up with the input (start-up delay compensated,
// tail kept), pitch shifting measured on a tone, settings changed mid-stream,
// and the player's source with its input replaced while it runs.

#include "Effects/TimeStretchEngines.h"
#include "SoundFile/SoundDataSource.h"
#include "EffectStack/support/GraphTesting.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include <cmath>
#include <map>
#include <numbers>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

constexpr double kRate = 44100.0;

std::vector<float> StretchTone(PN::SampleTime frames, double hz, float amplitude = 0.5f)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (PN::SampleTime i = 0; i < frames; ++i)
        s[size_t(i)] = amplitude * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate));
    return s;
}

SoundSourcePtr StretchSourceOf(std::vector<std::vector<float>> channels)
{
    auto data = std::make_shared<MemoryData>(kRate, std::move(channels));
    return std::make_shared<SoundDataSource>(data, false, 0);
}

std::vector<float> RenderEngine(PitchSpeedEngine& engine, PN::SampleTime frames, PN::SampleTime block = 1000)
{
    std::vector<float> out(size_t(frames * engine.ChannelCount()));
    for (PN::SampleTime at = 0; at < frames; at += block) {
        const PN::SampleTime n = std::min(block, frames - at);
        EXPECT_EQ(engine.GetSamples(out.data() + at * engine.ChannelCount(), n), n);
    }
    return out;
}


double Power(const std::vector<float>& x, PN::SampleTime from, PN::SampleTime to, double f)
{
    double re = 0.0, im = 0.0;
    const double n = double(to - from);
    for (PN::SampleTime i = from; i < to; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i - from) / n);
        const double phase = 2.0 * std::numbers::pi * f * double(i) / kRate;
        re += w * x[size_t(i)] * std::cos(phase);
        im += w * x[size_t(i)] * std::sin(phase);
    }
    return re * re + im * im;
}

// The frequency of the strongest component between lo and hi Hz of channel 0
// in [from, to) of a Hann-windowed DFT: a 1 Hz grid, then 0.05 Hz around its peak.
double Frequency(const std::vector<float>& x, PN::SampleTime from, PN::SampleTime to, double lo, double hi)
{
    auto search = [&](double a, double b, double step) {
        double best = a, bestPower = -1.0;
        for (double f = a; f <= b; f += step)
            if (const double p = Power(x, from, to, f); p > bestPower) {
                bestPower = p;
                best = f;
            }
        return best;
    };
    const double coarse = search(lo, hi, 1.0);
    return search(coarse - 1.0, coarse + 1.0, 0.05);
}

} // namespace

// The first frame of channel 0 whose magnitude reaches `level`.
PN::SampleTime Onset(const std::vector<float>& interleaved, int channels, float level)
{
    for (size_t i = 0; i < interleaved.size(); i += size_t(channels))
        if (std::fabs(interleaved[i]) >= level)
            return PN::SampleTime(i / size_t(channels));
    return -1;
}

TEST(PitchSpeedParams, FromPitchAndSpeed)
{
    struct Case {
        double pitch, speed, time;
        bool logged;
    } cases[] = {{1.0, 2.0, 0.5, false}, {2.0, 0.5, 2.0, false}, {1.0, 0.0, 1.0, true}};
    for (const Case& c : cases) {
        LogCapture log;
        const PitchSpeedParams p = MakeParams(c.pitch, c.speed);
        EXPECT_EQ(p.time, c.time) << c.speed;
        EXPECT_EQ(p.pitch, c.pitch) << c.speed;
        EXPECT_EQ(log.Has(PN::LogLevel::Error, "MakeParams: speed is 0"), c.logged) << c.speed;
    }
    PitchSpeedParams nan;
    nan.tuning = std::nan("");
    EXPECT_FALSE(nan == nan);
}

// Loading SoundTouch switches on flush-to-zero; a program that links it must
// still keep denormals, on the main thread and on the threads it starts.
TEST(PitchSpeedEngine, LinkingSoundTouchKeepsDenormals)
{
    RegisterPitchSpeedEngines();
    volatile double smallest = 4.9e-324;
    EXPECT_GT(smallest * 0.75, 0.0);
    EXPECT_EQ(std::strtod("4.9e-324", nullptr), smallest);
    double onThread = 0;
    std::thread([&] { onThread = smallest * 0.75; }).join();
    EXPECT_GT(onThread, 0.0);
}

TEST(PitchSpeedEngine, RegistryAndRecordReplacement)
{
    RegisterPitchSpeedEngines();
    EXPECT_TRUE(FindPitchSpeedEngine(0));
    EXPECT_TRUE(FindPitchSpeedEngine(1));
    EXPECT_FALSE(FindPitchSpeedEngine(7));
    EXPECT_EQ(MakePitchSpeedEngine(7, StretchSourceOf({StretchTone(100, 440)}), {}, false), nullptr);

    int made = 0;
    RegisterPitchSpeedEngine(7, [&](const SoundSourcePtr&, const PitchSpeedParams&, bool) {
        ++made;
        return nullptr;
    });
    RegisterPitchSpeedEngine(7, [&](const SoundSourcePtr&, const PitchSpeedParams&, bool) {
        made += 10;
        return nullptr;
    });
    MakePitchSpeedEngine(7, StretchSourceOf({StretchTone(100, 440)}), {}, false);
    EXPECT_EQ(made, 10) << "the second registration replaces the first";

    PitchSpeedParams start;
    start.quality = 2;
    start.formant = 1.5;
    auto engine = MakePitchSpeedEngine(0, StretchSourceOf({StretchTone(1000, 440)}), start, false);
    engine->SetTimeAndPitch(1.5, 2.0);
    PitchSpeedParams expected = start;
    expected.time = 0.5;
    expected.pitch = 1.5;
    EXPECT_TRUE(*engine->Params() == expected);
}

// Output frame f of a stretch by `time` is input frame f / time: a tone
// burst starts and ends where it should, and its tail is not cut.
TEST(PitchSpeedEngine, StretchedOutputLinesUpWithTheInput)
{
    RegisterPitchSpeedEngines();
    struct Case {
        int index;
        double time;
        PN::SampleTime tolerance; // phase-vocoder smearing, or the time-domain engine's sequence
    } cases[] = {{0, 1.0, 256}, {0, 2.0, 512}, {0, 0.5, 512}, {0, 1.25, 512},
                 {1, 1.0, 2048}, {1, 2.0, 2600}, {1, 0.5, 2048}};
    for (const Case& c : cases) {
        std::vector<float> burst(60000, 0.0f);
        const auto tone = StretchTone(20000, 441.0);
        std::copy(tone.begin(), tone.end(), burst.begin() + 20000);
        PitchSpeedParams params;
        params.time = c.time;
        auto engine = MakePitchSpeedEngine(c.index, StretchSourceOf({burst, burst}), params, false);
        const auto out = RenderEngine(*engine, PN::SampleTime(60000 * c.time));
        std::vector<float> reversed(out.rbegin(), out.rend());
        const PN::SampleTime total = PN::SampleTime(out.size() / 2);
        EXPECT_NEAR(double(Onset(out, 2, 0.25f)), 20000 * c.time, double(c.tolerance))
            << "engine " << c.index << " time " << c.time << ": start";
        EXPECT_NEAR(double(total - Onset(reversed, 2, 0.25f)), 40000 * c.time, double(c.tolerance))
            << "engine " << c.index << " time " << c.time << ": end";
        EXPECT_NEAR(double(engine->InputFramesConsumed()), 60000.0, 60000.0 * 0.01)
            << "engine " << c.index << " time " << c.time;
    }
}

TEST(PitchSpeedEngine, AnOctaveUpDoublesTheFrequency)
{
    RegisterPitchSpeedEngines();
    struct Case {
        int index, quality;
    } cases[] = {{0, 1}, {0, 0}, {1, 1}};
    for (auto [index, q] : cases) {
        PitchSpeedParams params;
        params.quality = q;
        params.pitch = std::pow(2.0, 1200.0 / 1200.0);
        auto engine = MakePitchSpeedEngine(index, StretchSourceOf({StretchTone(3 * 44100, 440.0)}), params, false);
        const auto out = RenderEngine(*engine, 3 * 44100);
        EXPECT_NEAR(Frequency(out, 44100, 2 * 44100, 860.0, 900.0), 880.0, 1.0) << "engine " << index << " q " << q;
    }
}

TEST(PitchSpeedEngine, ChangesMidStreamKeepReadsFull)
{
    RegisterPitchSpeedEngines();
    for (int index : {0, 1}) {
        auto engine = MakePitchSpeedEngine(index, StretchSourceOf({StretchTone(44100, 440.0)}), {}, false);
        std::vector<float> block(3000);
        for (int i = 0; i < 40; ++i) {
            if (i % 5 == 1)
                engine->SetTimeAndPitch(1.0 + 0.1 * (i % 3), 0.5 + 0.25 * (i % 4));
            if (i % 7 == 3) {
                PitchSpeedParams p = *engine->Params();
                p.quality = i % 4;
                p.lambda = i % 7;
                engine->SetParams(p);
            }
            ASSERT_EQ(engine->GetSamples(block.data(), 3000), 3000) << "engine " << index << " read " << i;
        }
    }
}

TEST(PitchSpeedSource, InputReplacedWhileRunning)
{
    RegisterPitchSpeedEngines();
    auto first = StretchSourceOf({StretchTone(20000, 440.0)});
    PitchSpeedSource source(0, first, 1.0, 1.5);
    std::vector<float> block(4000);
    ASSERT_EQ(source.GetSamples(block.data(), 4000), 4000);
    const PN::SampleTime before = source.InputFramesConsumed();
    EXPECT_NEAR(double(before), 6000.0, 1.0);
    source.SetSource(StretchSourceOf({StretchTone(20000, 660.0)}));
    ASSERT_EQ(source.GetSamples(block.data(), 4000), 4000);
    EXPECT_NEAR(double(source.InputFramesConsumed() - before), 6000.0, 1.0);
    EXPECT_THROW(PitchSpeedSource(42, first, 1.0, 1.0), std::runtime_error);
}

TEST(PitchSpeedEngine, PitchCorrectionRetunesToTheNearestNote)
{
    RegisterPitchSpeedEngines();
    EXPECT_NEAR(DetectPitch(StretchTone(2048, 452.0).data(), 2048, kRate), 452.0, 1.0);
    EXPECT_EQ(DetectPitch(std::vector<float>(2048, 0.0f).data(), 2048, kRate), 0.0);
    PitchSpeedParams params;
    params.doPitchCorrection = true;
    params.tuning = 440.0;
    auto engine = MakePitchSpeedEngine(0, StretchSourceOf({StretchTone(3 * 44100, 452.0)}), params, false);
    const auto out = RenderEngine(*engine, 3 * 44100);
    EXPECT_NEAR(Frequency(out, 44100, 2 * 44100, 420.0, 470.0), 440.0, 2.0);
}

namespace {

// Writes mono float samples as a 32-bit float WAV file through sox.
void WriteOnsetWav(const std::string& path, const std::vector<float>& samples, double rate)
{
    const std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
    const PNTest::ToolResult result = PNTest::RunTool(
        {"sox", "-D", "-V1", "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-c", "1", "-r",
         std::to_string(int(rate)), "-", "-e", "floating-point", "-b", "32", path},
        bytes);
    ASSERT_EQ(result.exitCode, 0) << "sox could not write " << path;
}

// The mono float samples of a sound file as sox reads them.
std::vector<float> ReadOnsetWav(const std::string& path)
{
    const PNTest::ToolResult result =
        PNTest::RunTool({"sox", "-D", "-V1", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-"});
    std::vector<float> samples(result.out.size() / sizeof(float));
    std::memcpy(samples.data(), result.out.data(), samples.size() * sizeof(float));
    return samples;
}

// Where the sound steps up within `range` frames of `near`: the frame that
// best splits a 100 ms stretch of quieter envelope from a 100 ms stretch of
// louder one (a matched filter for an edge; a faint pre-echo barely moves it).
PN::SampleTime EdgeNear(const std::vector<float>& x, double rate, PN::SampleTime near, PN::SampleTime range)
{
    // The RMS envelope over 5 ms windows centred on each frame, and its prefix sums.
    const size_t half = size_t(rate * 0.0025);
    std::vector<double> squares(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        squares[i + 1] = squares[i] + double(x[i]) * x[i];
    std::vector<double> sums(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        const size_t lo = i > half ? i - half : 0, hi = std::min(x.size(), i + half);
        sums[i + 1] = sums[i] + std::sqrt((squares[hi] - squares[lo]) / double(hi - lo));
    }
    const PN::SampleTime width = PN::SampleTime(rate * 0.1), last = PN::SampleTime(x.size());
    PN::SampleTime best = near;
    double bestScore = -1e300;
    for (PN::SampleTime at = std::max(near - range, width); at <= std::min(near + range, last - width); ++at) {
        const double score = (sums[size_t(at + width)] - sums[size_t(at)]) - (sums[size_t(at)] - sums[size_t(at - width)]);
        if (score > bestScore) {
            bestScore = score;
            best = at;
        }
    }
    return best;
}

} // namespace

// A tone burst starting at frame 44109, shifted by -2400 to +2400 cents (and
// slowed to half speed), or only stretched, comes out of every engine at every quality starting
// no further from where it should than the rubberband tool puts it with the
// same settings, by the edge of the sound's envelope; the tool in its offline
// mode, which sees the whole input and so aligns it best. (Unaligned, the
// burst came out up to 123 ms early.)
TEST(PitchSpeedEngine, ShiftedOnsetsStayWhereTheRubberbandToolPutsThem)
{
    if (!PNTest::HaveTool("sox") || !PNTest::HaveTool("rubberband")) {
        GTEST_SKIP() << "sox and rubberband are needed";
    }
    RegisterPitchSpeedEngines();
    ScratchFolder scratch;
    const std::string input = scratch / "burst.wav";
    constexpr PN::SampleTime onsetFrame = 44109;
    std::vector<float> burst(size_t(onsetFrame), 0.0f);
    const std::vector<float> tone = StretchTone(44100, 440.0);
    burst.insert(burst.end(), tone.begin(), tone.end());
    burst.resize(burst.size() + 44100, 0.0f);
    WriteOnsetWav(input, burst, kRate);
    const PN::SampleTime range = PN::SampleTime(0.2 * kRate);
    // The measure's own lag, the same in every file (the envelope rises over 5 ms).
    const PN::SampleTime bias = EdgeNear(burst, kRate, onsetFrame, range) - onsetFrame;
    ASSERT_LE(std::abs(bias), PN::SampleTime(0.0025 * kRate));
    // The 5 ms the envelope is smoothed over.
    const PN::SampleTime slack = PN::SampleTime(0.005 * kRate);

    struct Engine {
        int index, quality;
        std::vector<std::string> tool; // the rubberband options of the same settings
        // SoundTouch's overlap-add moves an onset by up to half a sequence
        // depending on where it falls: no constant delay aligns every onset.
        double spread;
    } engines[] = {
        {0, 0, {"--fine", "--window-short"}, 0}, {0, 1, {"--fine"}, 0}, {0, 2, {"--fine"}, 0},
        {0, 3, {"--fine"}, 0},                   {1, 1, {"--fine"}, 0.02},
    };
    struct Shift {
        double cents, time;
    } shifts[] = {{-2400, 1}, {-1200, 1}, {-700, 1}, {-300, 1}, {300, 1},   {700, 1},
                  {1200, 1},  {2400, 1},  {-1200, 2}, {1200, 2},  {2400, 2},
                  // Stretched at an unchanged pitch, where the engine runs no resampler.
                  {0, 0.5},   {0, 1.25},  {0, 2}};
    // The tool's onset by its arguments: several engines share the tool's settings.
    std::map<std::vector<std::string>, PN::SampleTime> toolOnsets;
    for (const Engine& e : engines)
        for (const Shift& s : shifts) {
            const std::string what = "engine " + std::to_string(e.index) + " quality " + std::to_string(e.quality) +
                                     ", " + std::to_string(int(s.cents)) + " cents, time " + std::to_string(s.time);
            PitchSpeedParams params;
            params.quality = e.quality;
            params.pitch = std::pow(2.0, s.cents / 1200.0);
            params.time = s.time;
            auto engine = MakePitchSpeedEngine(e.index, StretchSourceOf({burst}), params, false);
            const std::vector<float> ours = RenderEngine(*engine, PN::SampleTime(double(burst.size()) * s.time), 4096);
            const std::string theirs = scratch / "theirs.wav";
            std::vector<std::string> argv{"rubberband", "-q", "-t", std::to_string(s.time), "-f",
                                          std::to_string(params.pitch)};
            argv.insert(argv.end(), e.tool.begin(), e.tool.end());
            argv.insert(argv.end(), {input, theirs});
            const PN::SampleTime expected = PN::SampleTime(std::llround(double(onsetFrame) * s.time)) + bias;
            auto known = toolOnsets.find(argv);
            if (known == toolOnsets.end()) {
                ASSERT_EQ(PNTest::MakeFixture(argv), "") << what;
                known = toolOnsets.emplace(argv, EdgeNear(ReadOnsetWav(theirs), kRate, expected, range)).first;
            }
            const PN::SampleTime theirOnset = known->second;
            const PN::SampleTime ourOnset = EdgeNear(ours, kRate, expected, range);
            EXPECT_LE(std::abs(ourOnset - expected),
                      std::max(std::abs(theirOnset - expected) + slack, PN::SampleTime(e.spread * kRate)))
                << what << ": ours at frame " << ourOnset << ", the tool's at " << theirOnset << ", the input's at "
                << expected;
        }
}

// Slowed to half speed, an octave up and at an unchanged pitch, a tone burst
// out of the SoundTouch engine has nothing loud ahead of its onset further
// than the Rubber Band engine puts its own first sound, wherever the onset
// falls in the library's windows. (With the windows SoundTouch picks by
// itself, a full-level fragment came 36 to 60 ms early an octave up.)
TEST(PitchSpeedEngine, SoundTouchSlowedPutsNothingLoudAheadOfAnOnset)
{
    RegisterPitchSpeedEngines();
    // The first sample louder than a tenth of the burst's level.
    const auto firstLoud = [](const std::vector<float>& x) {
        for (size_t i = 0; i < x.size(); ++i)
            if (std::fabs(x[i]) > 0.05f)
                return PN::SampleTime(i);
        return PN::SampleTime(-1);
    };
    struct Case {
        double cents;
        PN::SampleTime onset;
    } cases[] = {{1200, 44109}, {1200, 48000}, {1200, 22050}, {1200, 30000},
                 {0, 44109},    {0, 48000},    {0, 22050},    {0, 30000}};
    for (const Case& c : cases) {
        std::vector<float> burst(size_t(c.onset), 0.0f);
        const std::vector<float> tone = StretchTone(44100, 440.0);
        burst.insert(burst.end(), tone.begin(), tone.end());
        burst.resize(burst.size() + 44100, 0.0f);
        PitchSpeedParams params;
        params.time = 2;
        params.pitch = std::pow(2.0, c.cents / 1200.0);
        const PN::SampleTime frames = PN::SampleTime(burst.size()) * 2, expected = c.onset * 2;
        PN::SampleTime leads[2];
        for (int index : {0, 1}) {
            auto engine = MakePitchSpeedEngine(index, StretchSourceOf({burst}), params, false);
            leads[index] = expected - firstLoud(RenderEngine(*engine, frames, 4096));
        }
        EXPECT_LE(leads[1], std::max<PN::SampleTime>(leads[0], 0) + PN::SampleTime(0.005 * kRate))
            << c.cents << " cents, onset at " << c.onset << ": SoundTouch's first sound " << leads[1]
            << " frames early, Rubber Band's " << leads[0];
    }
}
