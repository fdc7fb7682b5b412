// The loudness meter against ITU-R BS.1770-4's published K-weighting, the
// EBU Tech 3341 test signals made by sox at test time, and FFmpeg's own
// ebur128 meter.

#include "SoundFile/LoudnessMeter.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

namespace {

using PN::LoudnessMeter;

// Interleaved float samples of `seconds` of a sox synth line with a gain in dB.
std::vector<float> Synth(int channels, double rate, double seconds, const std::vector<std::string>& synth,
                         double gainDb)
{
    std::vector<std::string> argv{"sox", "-D", "-V1", "-n", "-t", "raw", "-e", "floating-point", "-b", "32",
                                  "-L", "-c", std::to_string(channels), "-r", std::to_string(int(rate)), "-",
                                  "synth", std::to_string(seconds)};
    argv.insert(argv.end(), synth.begin(), synth.end());
    argv.insert(argv.end(), {"gain", std::to_string(gainDb)});
    const PNTest::ToolResult result = PNTest::RunTool(argv);
    EXPECT_EQ(result.exitCode, 0) << ::testing::PrintToString(argv);
    std::vector<float> samples(result.out.size() / sizeof(float));
    std::memcpy(samples.data(), result.out.data(), samples.size() * sizeof(float));
    return samples;
}

double Db(double power) { return 10 * std::log10(power); }

// |H(e^jw)| of one section in dB.
double ResponseDb(const PN::BiquadCoeff& c, double frequency, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * frequency / rate);
    const std::complex<double> num = double(c.b0) + double(c.b1) * z1 + double(c.b2) * z1 * z1;
    const std::complex<double> den = 1.0 + double(c.a1) * z1 + double(c.a2) * z1 * z1;
    return 20 * std::log10(std::abs(num / den));
}

double KWeightingDb(double frequency, double rate)
{
    return ResponseDb(PN::KWeightingShelf(rate).Coeff(), frequency, rate) +
           ResponseDb(PN::KWeightingHighPass(rate).Coeff(), frequency, rate);
}

TEST(KWeighting, MatchesThePublishedCoefficientsAt48k)
{
    const PN::BiquadCoeff shelf = PN::KWeightingShelf(48000).Coeff();
    const PN::BiquadCoeff highPass = PN::KWeightingHighPass(48000).Coeff();
    struct Case {
        const char* name;
        double actual;
        double expected;
    } cases[] = {
        {"shelf b0", shelf.b0, 1.53512485958697},     {"shelf b1", shelf.b1, -2.69169618940638},
        {"shelf b2", shelf.b2, 1.19839281085285},     {"shelf a1", shelf.a1, -1.69065929318241},
        {"shelf a2", shelf.a2, 0.73248077421585},     {"high-pass b0", highPass.b0, 1.0},
        {"high-pass b1", highPass.b1, -2.0},          {"high-pass b2", highPass.b2, 1.0},
        {"high-pass a1", highPass.a1, -1.99004745483398}, {"high-pass a2", highPass.a2, 0.99007225036621},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.actual, c.expected, 1e-6) << c.name;
}

TEST(KWeighting, OtherRatesKeepTheResponse)
{
    // The curve is defined by its analogue shape: at other rates the designed
    // sections must give the same response as at 48 kHz below the warping.
    for (double rate : {44100.0, 96000.0})
        for (double f : {20.0, 50.0, 100.0, 500.0, 997.0, 2000.0, 4000.0})
            EXPECT_NEAR(KWeightingDb(f, rate), KWeightingDb(f, 48000), 0.05) << rate << " Hz at " << f << " Hz";
    EXPECT_NE(PN::KWeightingShelf(44100).Coeff(), PN::KWeightingShelf(48000).Coeff());
}

TEST(LoudnessMeter, FullScaleSineReadsMinus3LufsPerChannel)
{
    if (!PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "sox is missing";
    }
    const std::vector<float> samples = Synth(2, 48000, 10, {"sine", "997"}, 0);
    LoudnessMeter meter(2, 48000, 0, true, false, false);
    meter.Process(samples.data(), int64_t(samples.size() / 2));
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(Db(meter.IntegratedLoudness(c)), -3.01, 0.01) << "channel " << c;
        EXPECT_NEAR(Db(meter.WindowPower(c, PN::LoudnessKWeighted)), -3.01, 0.01) << "channel " << c;
        EXPECT_NEAR(Db(meter.WindowPower(c, PN::LoudnessUnweighted)), -3.01, 0.01) << "channel " << c;
    }
}

// A full-scale sine's K-weighted loudness is -3.01 LUFS plus the K-weighting
// curve at its frequency: the filters in the time domain, gated and windowed,
// read what the designed response says, at low frequencies too (40 Hz once
// read 0.07 LU low).
TEST(LoudnessMeter, SinesReadTheKWeightingCurve)
{
    if (!PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "sox is missing";
    }
    for (double rate : {44100.0, 48000.0})
        for (double f : {20.0, 30.0, 40.0, 60.0, 100.0, 997.0, 5000.0}) {
            const std::vector<float> samples = Synth(1, rate, 10, {"sine", std::to_string(f)}, 0);
            LoudnessMeter meter(1, rate, 0, true, false, false);
            meter.Process(samples.data(), int64_t(samples.size()));
            const double expected = Db(0.5 * PN::LoudnessOffset) + KWeightingDb(f, rate);
            EXPECT_NEAR(Db(meter.IntegratedLoudness(0)), expected, 0.005) << f << " Hz at " << rate;
            EXPECT_NEAR(Db(meter.WindowPower(0, PN::LoudnessKWeighted)), expected, 0.005) << f << " Hz at " << rate;
        }
}

// EBU Tech 3341 cases 1 to 5: stereo 1 kHz sines at 48 kHz, pieces of given
// length and level (dBFS peak); the programme reads -23 LUFS, case 2 -33.
TEST(LoudnessMeter, EbuTech3341IntegratedCases)
{
    if (!PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "sox is missing";
    }
    struct Piece {
        double seconds, dbfs;
    };
    struct Case {
        int number;
        std::vector<Piece> pieces;
        double expected;
    } cases[] = {
        {1, {{20, -23}}, -23},
        {2, {{20, -33}}, -33},
        {3, {{10, -36}, {60, -23}, {10, -36}}, -23},
        {4, {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23},
        {5, {{20, -26}, {20.1, -20}, {20, -26}}, -23},
    };
    for (const Case& c : cases) {
        LoudnessMeter meter(2, 48000, 0, true, false, false);
        for (const Piece& piece : c.pieces) {
            const std::vector<float> samples = Synth(2, 48000, piece.seconds, {"sine", "1000"}, piece.dbfs);
            meter.Process(samples.data(), int64_t(samples.size() / 2));
        }
        // Both channels carry the same signal, so the per-channel gating is the
        // programme's: the programme's power is the channels' sum.
        const double programme = Db(double(meter.IntegratedLoudness(0)) + meter.IntegratedLoudness(1));
        EXPECT_NEAR(programme, c.expected, 0.1) << "case " << c.number;
    }
}

// EBU Tech 3341 true-peak cases 15 to 19 (tolerance +0.2 / -0.4 dB), and a
// louder one past full scale, where samples leave [-1, 1].
TEST(LoudnessMeter, TruePeakCases)
{
    if (!PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "sox is missing";
    }
    struct Case {
        const char* name;
        double frequency;
        double phasePercent; // sox's phase, in percent of a cycle
        double gainDb;
        float scale; // applied after sox, which clips at full scale
        double expectedDb;
    } cases[] = {
        {"3341 case 15: fs/4, 0 degrees", 12000, 0, -6, 1, -6},
        {"3341 case 16: fs/4, 45 degrees", 12000, 12.5, -6, 1, -6},
        {"3341 case 17: fs/6, 60 degrees", 8000, 100.0 / 6, -6, 1, -6},
        {"3341 case 18: fs/8, 67.5 degrees", 6000, 18.75, -6, 1, -6},
        {"3341 case 19: fs/4, 45 degrees, samples at full scale", 12000, 12.5, 3.0103, 1, 3},
        {"fs/4, 45 degrees, samples at 2", 12000, 12.5, 3.0103, 2, 9.03},
    };
    for (const Case& c : cases) {
        std::vector<float> samples = Synth(
            2, 48000, 1, {"sine", std::to_string(c.frequency), "0", std::to_string(c.phasePercent),
                      // Fading in and out keeps the steps at the ends from ringing.
                      "fade", "h", "0.05", "1", "0.05"},
            c.gainDb);
        for (float& s : samples)
            s *= c.scale;
        LoudnessMeter meter(2, 48000, 0, false, true, false);
        meter.Process(samples.data(), int64_t(samples.size() / 2));
        for (int ch = 0; ch < 2; ++ch) {
            const double db = 20 * std::log10(meter.TruePeak(ch));
            EXPECT_LE(db, c.expectedDb + 0.2) << c.name;
            EXPECT_GE(db, c.expectedDb - 0.4) << c.name;
        }
    }
}

TEST(LoudnessMeter, TruePeakOfSimpleInputs)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        double expected, tolerance;
    } cases[] = {
        {"one sample of 0.5 among zeros", {0, 0, 0, 0, 0.5f, 0, 0, 0, 0}, 0.5, 1e-6},
        {"fs/4 at 45 degrees", {}, 1.01, 0.01},
        {"constant 0.5", std::vector<float>(1000, 0.5f), 0.558, 0.002},
        {"constant 3 (past full scale)", std::vector<float>(1000, 3.0f), 3 * 1.116, 0.01},
    };
    for (int i = 0; i < 400; ++i)
        cases[1].samples.push_back(float(std::sin(M_PI / 2 * i + M_PI / 4)));
    for (const Case& c : cases) {
        LoudnessMeter meter(1, 48000, 0, false, true, false);
        meter.Process(c.samples.data(), int64_t(c.samples.size()));
        EXPECT_NEAR(meter.TruePeak(0), c.expected, c.tolerance) << c.name;
    }
}

TEST(LoudnessMeter, TruePeakPastFullScaleTakesEveryPhase)
{
    // Outer samples of 2 matching the signs of the second phase's outer taps,
    // central samples giving 1.0 through its central taps: that phase reads
    // 1 + 2 x 0.778, though central taps plus the full-scale bound stay below
    // the samples' maximum of 2.
    const float central = float(1.0 / (0.465087890625 + 0.77978515625));
    std::vector<float> samples{-2, 2, -2, 2, -2, central, central, -2, 2, -2, 2, -2};
    LoudnessMeter meter(1, 48000, 0, false, true, false);
    meter.Process(samples.data(), int64_t(samples.size()));
    EXPECT_GE(meter.TruePeak(0), 2.55f);
}

TEST(LoudnessMeter, PeaksAreTakenOnce)
{
    LoudnessMeter meter(2, 48000, 0.4, false, false, true);
    const float nan = std::nanf("");
    const float frames[] = {-0.5f, nan, 0.25f, nan, 0.5f, 0.125f};
    meter.Process(frames, 3);
    EXPECT_EQ(meter.TakePeak(0), 0.5f);
    EXPECT_EQ(meter.TakePeak(1), 0.125f) << "NaN must not raise the peak";
    EXPECT_EQ(meter.TakePeak(0), 0.0f);
    EXPECT_EQ(meter.TakePeak(5), 0.0f);
    EXPECT_EQ(meter.WindowPower(0, PN::LoudnessUnweighted), 0.0f) << "peak-only meters feed no window";
}

TEST(LoudnessMeter, WindowsSlideOrAccumulate)
{
    // 1 kHz frame rate: 100-frame sub-blocks. A window of 0.2 s holds two.
    struct Case {
        const char* name;
        double windowSeconds;
        double expected; // after sub-blocks of 1, 1, then 0, 0 squared amplitude
    } cases[] = {
        {"sliding over two sub-blocks", 0.2, 0},
        {"cumulative", 0, 0.5},
        {"shorter than half a sub-block is cumulative", 0.04, 0.5},
    };
    std::vector<float> frames(400, 0.0f);
    std::fill(frames.begin(), frames.begin() + 200, 1.0f);
    for (const Case& c : cases) {
        LoudnessMeter meter(1, 1000, c.windowSeconds, false, false, false);
        EXPECT_EQ(meter.WindowPower(0, PN::LoudnessUnweighted), 0.0f) << c.name;
        meter.Process(frames.data(), 150);
        EXPECT_NEAR(meter.WindowPower(0, PN::LoudnessUnweighted), 1.0, 1e-6) << c.name;
        meter.Process(frames.data() + 150, 250);
        EXPECT_NEAR(meter.WindowPower(0, PN::LoudnessUnweighted), c.expected, 1e-6) << c.name;
    }
}

TEST(LoudnessMeter, IntegratedNeedsABlockAboveTheGate)
{
    const std::vector<float> loud(int(48000 * 0.39), 0.5f);
    const std::vector<float> quiet(48000, 1e-4f); // mean square 1e-8
    LoudnessMeter shortMeter(1, 48000, 0, true, false, false);
    shortMeter.Process(loud.data(), int64_t(loud.size()));
    EXPECT_EQ(shortMeter.IntegratedLoudness(0), 0.0f) << "less than 400 ms";
    LoudnessMeter quietMeter(1, 48000, 0, true, false, false);
    quietMeter.Process(quiet.data(), int64_t(quiet.size()));
    EXPECT_EQ(quietMeter.IntegratedLoudness(0), 0.0f) << "every block under the absolute gate";
    LoudnessMeter noGating(1, 48000, 0, false, false, false);
    noGating.Process(loud.data(), int64_t(loud.size()));
    EXPECT_EQ(noGating.IntegratedLoudness(0), 0.0f);
    EXPECT_EQ(noGating.TruePeak(0), 0.0f);
}

TEST(LoudnessMeter, StandByMeterAnswersZero)
{
    LoudnessMeter meter;
    const std::vector<float> frames(48000, 0.9f);
    meter.Process(frames.data(), int64_t(frames.size()));
    EXPECT_EQ(meter.ChannelCount(), 1);
    EXPECT_EQ(meter.TakePeak(0), 0.0f);
    EXPECT_EQ(meter.WindowPower(0, PN::LoudnessUnweighted), 0.0f);
    EXPECT_EQ(meter.WindowPower(0, PN::LoudnessKWeighted), 0.0f);
    EXPECT_EQ(meter.IntegratedLoudness(0), 0.0f);
    EXPECT_EQ(meter.TruePeak(0), 0.0f);
}

TEST(LoudnessMeter, SubBlockLength)
{
    EXPECT_EQ(PN::LoudnessSubBlockLength(48000), 4800);
    EXPECT_EQ(PN::LoudnessSubBlockLength(44100), 4410);
    EXPECT_EQ(PN::LoudnessSubBlockLength(14), 1);
    EXPECT_EQ(PN::LoudnessSubBlockLength(15), 2);
}

} // namespace

namespace {

// The last value of `key` that ffmpeg's ebur128 filter printed per 100 ms
// block; NaN when it printed none. Its metadata carry three decimals, where
// its summary carries one.
double LastMetadataValue(const std::string& printed, const std::string& key)
{
    const std::string prefix = key + "=";
    double value = std::nan("");
    for (size_t at = printed.find(prefix); at != std::string::npos; at = printed.find(prefix, at + 1))
        if (at == 0 || printed[at - 1] == '\n')
            value = std::stod(printed.substr(at + prefix.size()));
    return value;
}

// Integrated loudness (LUFS) and true peak (linear) of one channel of a file,
// as ffmpeg measures it on that channel alone.
std::pair<double, double> FFmpegChannelLoudness(const std::string& wav, int channel, const std::string& scratch)
{
    const std::string printed = scratch + "/ebur128-" + std::to_string(channel) + ".txt";
    const PNTest::ToolResult run = PNTest::RunToolQuietly(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-af",
         "pan=mono|c0=c" + std::to_string(channel) +
             ",ebur128=metadata=1:peak=true,ametadata=mode=print:file=" + printed,
         "-f", "null", "-"});
    EXPECT_EQ(run.exitCode, 0) << "ffmpeg's ebur128 on " << wav;
    const std::string text = PNTest::ReadFile(printed);
    return {LastMetadataValue(text, "lavfi.r128.I"), LastMetadataValue(text, "lavfi.r128.true_peaks_ch0")};
}

} // namespace

// Each channel's gated loudness and true peak against FFmpeg's independent
// BS.1770 meter, on signals that exercise the weighting, both gates and the
// interpolation: tones, modulated noise, bursts in silence, six channels,
// two rates. The samples are ours, written as float WAV, so both meters read
// the same numbers.
TEST(LoudnessMeter, AgreesWithFFmpegsEbur128)
{
    if (!PNTest::HaveTool("ffmpeg") || !PNTest::HaveTool("sox")) {
        GTEST_SKIP() << "ffmpeg and sox are needed";
    }
    struct Case {
        const char* name;
        int channels;
        int rate;
        double seconds;
        // The sample of channel c at time t (seconds); `noise` is the next
        // value of the channel's own low-passed noise, about [-1, 1].
        std::function<double(int c, double t, double noise)> signal;
    } cases[] = {
        {"997 Hz at -18 dBFS", 2, 48000, 5,
         [](int, double t, double) { return 0.1259 * std::sin(2 * M_PI * 997 * t); }},
        {"noise with a 2 Hz tremolo", 2, 48000, 8,
         [](int c, double t, double n) { return (0.2 + 0.1 * c) * n * (0.55 + 0.45 * std::sin(2 * M_PI * 2 * t)); }},
        {"bursts in silence", 1, 48000, 10,
         [](int, double t, double) {
             return std::fmod(t, 2.0) < 0.3 ? 0.25 * std::sin(2 * M_PI * 1000 * t) : 0.0;
         }},
        {"six channels of their own tones", 6, 48000, 4,
         [](int c, double t, double) { return (0.05 + 0.1 * c) * std::sin(2 * M_PI * (60.0 + 500 * c) * t); }},
        {"tone and noise at 44.1 kHz", 2, 44100, 5,
         [](int c, double t, double n) { return c == 0 ? 0.7 * std::sin(2 * M_PI * 3000 * t) : 0.1 * n; }},
    };
    PNTest::ScratchFolder scratch;
    uint32_t seed = 12345;
    for (const Case& c : cases) {
        const int64_t frames = int64_t(c.seconds * c.rate);
        std::vector<float> samples(size_t(frames * c.channels));
        // White noise through one pole (about 2 kHz): the two meters
        // interpolate differently, and differ most near the Nyquist frequency,
        // where music has little.
        std::vector<double> noise(size_t(c.channels), 0.0);
        for (int64_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch) {
                seed = seed * 1664525u + 1013904223u;
                const double white = double(seed >> 8) / double(1u << 23) - 1.0;
                noise[size_t(ch)] = 0.75 * noise[size_t(ch)] + 0.25 * white;
                samples[size_t(i * c.channels + ch)] = float(c.signal(ch, double(i) / c.rate, 2.5 * noise[size_t(ch)]));
            }
        const std::string wav = scratch / "signal.wav";
        const PNTest::ToolResult written = PNTest::RunTool(
            {"sox", "-t", "raw", "-e", "floating-point", "-b", "32", "-L", "-c", std::to_string(c.channels), "-r",
             std::to_string(c.rate), "-", "-e", "floating-point", "-b", "32", wav},
            std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
        ASSERT_EQ(written.exitCode, 0) << c.name;

        LoudnessMeter meter(c.channels, c.rate, 0, true, true, false);
        meter.Process(samples.data(), frames);
        for (int ch = 0; ch < c.channels; ++ch) {
            const auto [theirLoudness, theirPeak] = FFmpegChannelLoudness(wav, ch, scratch.Path());
            // FFmpeg's values carry three decimals, and its last value leaves
            // out the final part-block: 0.009 LU apart at most here.
            EXPECT_NEAR(Db(meter.IntegratedLoudness(ch)), theirLoudness, 0.01) << c.name << ", channel " << ch;
            // FFmpeg oversamples by resampling, BS.1770 by its own filter:
            // on these signals they differ by 0.13 dB at most.
            EXPECT_NEAR(20 * std::log10(meter.TruePeak(ch)), 20 * std::log10(theirPeak), 0.15)
                << c.name << ", channel " << ch;
        }
    }
}
