// The wave generator: a sine against "sox -n ref.wav synth 1 sine 440", pink
// noise sloping -3 dB per octave, white noise within its amplitude (the draws
// are 0..32767 whatever the C library's rand() gives), whole-cycle frequency
// fitting, waveform shapes, continuous reads (alone and by several threads at
// once), and the saved node.

#include "EffectStack/EffectRegistry.h"
#include "Effects/AmplifyEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/WaveGeneratorData.h"
#include "Effects/WaveGeneratorEffect.h"
#include "Effects/support/EffectsTesting.h"
#include "Utils/Serial.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace PN;
using namespace PN::Testing;

namespace {

class WaveGeneratorTest : public ScratchCacheTest {};

std::vector<float> Read(WaveGeneratorData& data, PN::SampleTime first, PN::SampleTime count, int channels = 1)
{
    std::vector<float> out(size_t(count * channels));
    data.GetSamples(out.data(), first, count);
    return out;
}

TEST_F(WaveGeneratorTest, SineMatchesSox)
{
    if (!HaveSox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    const std::string ref = scratch_ / "ref.wav";
    Sox({"-n", "-e", "floating-point", "-b", "32", ref, "synth", "1", "sine", "440"});
    const auto expected = SoxRead(ref, 1);
    ASSERT_EQ(expected[0].size(), 48000u);
    const SoundEffectPtr node = MakeWaveGeneratorInsertion(48000, 1, 48000, WaveGeneratorParams(WaveSine, 440, 440, 1, true),
                                                           false);
    EXPECT_LT(MaxDifference(Render(node), expected), 1e-6);
    ASSERT_TRUE(ProcessToEnd(node));
    EXPECT_LT(MaxDifference(Render(node), expected), 1e-6);
}

// Radix-2 FFT in place.
void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

TEST_F(WaveGeneratorTest, PinkNoiseFallsThreeDecibelsAnOctave)
{
    const double rate = 44100;
    const size_t n = 4096, segments = 200;
    WaveGeneratorData data(rate, 1, PN::SampleTime(n * segments), WaveGeneratorParams(WavePinkNoise, 1000, 1000, 0.5, true),
                           false);
    const std::vector<float> noise = Read(data, 0, PN::SampleTime(n * segments));
    std::vector<double> power(n / 2, 0.0);
    for (size_t s = 0; s < segments; ++s) {
        std::vector<std::complex<double>> a(n);
        for (size_t i = 0; i < n; ++i) // Hann window
            a[i] = noise[s * n + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
        Fft(a);
        for (size_t k = 0; k < n / 2; ++k)
            power[k] += std::norm(a[k]);
    }
    // Mean power density over the octave around each centre frequency.
    auto band = [&](double centre) {
        const auto lo = size_t(centre / std::sqrt(2.0) / rate * double(n));
        const auto hi = size_t(centre * std::sqrt(2.0) / rate * double(n));
        double sum = 0;
        for (size_t k = lo; k < hi; ++k)
            sum += power[k];
        return 10 * std::log10(sum / double(hi - lo));
    };
    for (double centre = 125; centre <= 4000; centre *= 2) // the top band ends below the Nyquist frequency
        EXPECT_NEAR(band(2 * centre) - band(centre), -3.01, 1.0) << centre << " Hz";
}

TEST_F(WaveGeneratorTest, WhiteNoiseStaysWithinItsAmplitude)
{
    WaveGeneratorData data(8000, 2, 20000, WaveGeneratorParams(WaveWhiteNoise, 1000, 1000, 0.25, true), false);
    const std::vector<float> noise = Read(data, 0, 20000, 2);
    const auto [low, high] = std::minmax_element(noise.begin(), noise.end());
    EXPECT_GE(*low, -0.25f);
    EXPECT_LE(*high, 0.25f);
    EXPECT_LT(*low, -0.24f);
    EXPECT_GT(*high, 0.24f);
    size_t same = 0;
    for (size_t f = 0; f < 20000; ++f)
        same += noise[2 * f] == noise[2 * f + 1];
    EXPECT_LT(same, 100u) << "the channels draw independently";
}

TEST_F(WaveGeneratorTest, FrequenciesFitWholeCycles)
{
    struct Case {
        double asked, played;
    } cases[] = {{440.3, 440}, {440.7, 441}, {440.5, 440}, {0.2, 1}};
    for (const Case& c : cases) {
        WaveGeneratorData data(44100, 1, 44100, WaveGeneratorParams(WaveSine, c.asked, c.asked, 1, true), false);
        EXPECT_DOUBLE_EQ(data.AdjustedFrequency(), c.played) << c.asked;
    }
    // A sweep keeps its start and ends after a whole number of cycles.
    for (double end : {2000.0, 300.0}) {
        WaveGeneratorData sweep(44100, 1, 44100, WaveGeneratorParams(WaveSine, 1000, end, 1, true), false);
        const double f1 = sweep.AdjustedEndFrequency();
        const double cycles = (f1 - 1000) * 1.0 / std::log(f1 / 1000);
        EXPECT_NEAR(cycles, std::round(cycles), 1e-6) << end;
        EXPECT_NEAR(f1, end, end * 0.01) << end;
        EXPECT_NEAR(sweep.Phase(44100, 0), 0.0, 1e-6) << end;
    }
    WaveGeneratorParams defaults;
    EXPECT_EQ(defaults.Kind(), WaveSine);
    EXPECT_EQ(defaults.Frequency(), 1000);
    EXPECT_EQ(defaults.EndFrequency(), 1000);
    EXPECT_EQ(defaults.Amplitude(), 1);
    EXPECT_TRUE(defaults.AdjustFrequency());
}

TEST_F(WaveGeneratorTest, WaveformShapes)
{
    struct Case {
        int kind;
        std::vector<float> cycle;
    } cases[] = {
        {WaveRectangle, {1, 1, 1, 1, 1, -1, -1, -1}},
        {WaveTriangle, {0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5}},
        {WaveSawtooth, {0, 0.25, 0.5, 0.75, -1, -0.75, -0.5, -0.25}},
    };
    for (const Case& c : cases) {
        WaveGeneratorData data(8, 1, 8, WaveGeneratorParams(c.kind, 1, 1, 1, false), false);
        EXPECT_EQ(Read(data, 0, 8), c.cycle) << c.kind;
    }
}

TEST_F(WaveGeneratorTest, ContinuousReadsJoinWithoutAJump)
{
    const WaveGeneratorParams settings(WaveSine, 441, 441, 1, false);
    WaveGeneratorData joined(44100, 1, 10000, settings, true);
    std::vector<float> out = Read(joined, 0, 100);
    const std::vector<float> later = Read(joined, 5000, 100);
    out.insert(out.end(), later.begin(), later.end());
    WaveGeneratorData plain(44100, 1, 10000, settings, false);
    const std::vector<float> unbroken = Read(plain, 0, 200);
    for (size_t i = 0; i < 200; ++i)
        EXPECT_NEAR(out[i], unbroken[i], 1e-4) << i;
    // Settings are shared: a change reaches the generator at its next read.
    settings.Clone().SetAmplitude(0.5);
    EXPECT_EQ(Read(plain, 25, 1)[0], 1.0f);
    WaveGeneratorParams(settings).SetAmplitude(0.5);
    EXPECT_EQ(Read(plain, 25, 1)[0], 0.5f);
}

// The waveform of a phase in cycles, for the kinds the joins are checked on.
float Shape(int kind, double m)
{
    return kind == WaveRectangle ? (m <= 0.5 ? 1.0f : -1.0f) : std::sin(float(m) * 6.2831855f);
}

TEST_F(WaveGeneratorTest, ContinuousReadsJoinWithoutAJumpWhenTheSettingsChange)
{
    // Two channels read as frames, then the settings change and the next read
    // starts at the phase where the first one stopped, not at the phase its
    // frame has under the new settings.
    struct Case {
        const char* name;
        int kind;
        double from, to;       // the first read's frequencies
        double thenFrom, thenTo; // the second read's
    } cases[] = {
        {"sine", WaveSine, 441, 441, 613, 613},
        {"rectangle", WaveRectangle, 300, 300, 170, 170},
        {"sweep", WaveSine, 200, 3000, 200, 1500},
        {"rectangle sweep", WaveRectangle, 3000, 100, 2500, 100},
    };
    const PN::SampleTime n = 1000, m = 3000;
    for (const Case& c : cases) {
        WaveGeneratorParams settings(c.kind, c.from, c.to, 0.5, false);
        WaveGeneratorData data(44100, 2, 20000, settings, true);
        const std::vector<float> before = Read(data, 0, n, 2);
        const double joinPhase = data.Phase(n, 0);
        settings.SetFrequency(c.thenFrom);
        settings.SetEndFrequency(c.thenTo);
        const double jump = std::fabs(data.Phase(n, 0) - joinPhase);
        ASSERT_GT(std::min(jump, 1 - jump), 0.05) << c.name << ": the new settings must put another phase there";
        const std::vector<float> after = Read(data, n, m, 2);
        int wrong = 0;
        for (PN::SampleTime t = 0; t < m; ++t) {
            const double phase = std::fmod(joinPhase + data.Phase(n + t, 0) - data.Phase(n, 0) + 1, 1.0);
            if (c.kind == WaveRectangle && (std::fabs(phase - 0.5) < 1e-4 || phase < 1e-4 || phase > 1 - 1e-4))
                continue; // an edge: either side is right
            const float expected = 0.5f * Shape(c.kind, phase);
            for (int k = 0; k < 2; ++k)
                wrong += std::fabs(after[size_t(t * 2 + k)] - expected) > 1e-4;
        }
        EXPECT_EQ(wrong, 0) << c.name;
        // The first read started at phase 0 and ran under the first settings.
        EXPECT_NEAR(before[0], 0.5f * Shape(c.kind, 0), 1e-6) << c.name;
    }
}

// One read of a generator's schedule: which thread reads, which single
// reader it stands for (a read that moves to another thread carries on the
// same reader), the range, whether it reads one channel or all of them, and
// the frequency the settings get just before it.
struct Step {
    int thread, reader;
    PN::SampleTime first, count;
    int channel; // -1: all, as frames
    double frequency;
};

std::vector<float> ReadStep(WaveGeneratorData& data, const Step& s)
{
    std::vector<float> out(size_t(s.count * (s.channel < 0 ? data.ChannelCount() : 1)));
    if (s.channel < 0)
        data.GetSamples(out.data(), s.first, s.count);
    else
        data.GetSamplesForChannel(s.channel, out.data(), s.first, s.count);
    return out;
}

TEST_F(WaveGeneratorTest, ThreadsTakingTurnsOnOneNodeReadWhatEachReaderWouldAlone)
{
    // Threads 0 and 1 read the same continuous node in strict turns while the
    // frequency changes between reads; thread 2 then takes over reader 0 where
    // its last read stopped. Each reader must get what it gets on a node of
    // its own that sees the same settings at the same reads.
    const std::vector<Step> steps = {
        {0, 0, 0, 700, -1, 440},      {1, 1, 9000, 500, 1, 440},   {0, 0, 700, 700, -1, 523},
        {1, 1, 9500, 300, 1, 611},    {0, 0, 1400, 900, -1, 611},  {1, 1, 12000, 400, 1, 305},
        {0, 0, 5000, 250, -1, 305},   {1, 1, 12400, 600, 1, 1200}, {0, 0, 5250, 800, 0, 977},
        {2, 0, 6050, 700, 0, 977},    {1, 1, 13000, 100, 1, 977},  {2, 0, 6750, 500, 0, 230},
    };
    for (int kind : {WaveSine, WaveSawtooth}) {
        WaveGeneratorParams settings(kind, 440, 440, 0.8, false);
        WaveGeneratorData shared(44100, 2, 44100, settings, true);
        std::vector<std::vector<float>> got(steps.size());
        std::mutex mutex;
        std::condition_variable turnChanged;
        size_t turn = 0;
        auto run = [&](int thread) {
            for (size_t i = 0; i < steps.size(); ++i) {
                if (steps[i].thread != thread)
                    continue;
                std::unique_lock<std::mutex> lock(mutex);
                turnChanged.wait(lock, [&] { return turn == i; });
                lock.unlock();
                settings.SetFrequency(steps[i].frequency);
                settings.SetEndFrequency(steps[i].frequency);
                got[i] = ReadStep(shared, steps[i]);
                lock.lock();
                ++turn;
                turnChanged.notify_all();
            }
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back(run, t);
        for (std::thread& t : threads)
            t.join();

        WaveGeneratorData alone0(44100, 2, 44100, settings, true), alone1(44100, 2, 44100, settings, true);
        for (size_t i = 0; i < steps.size(); ++i) {
            settings.SetFrequency(steps[i].frequency);
            settings.SetEndFrequency(steps[i].frequency);
            EXPECT_EQ(got[i], ReadStep(steps[i].reader == 0 ? alone0 : alone1, steps[i])) << kind << ", step " << i;
        }
    }
}

TEST_F(WaveGeneratorTest, ThreadsReadingOneNodeAtOnceReadWhatEachWouldAlone)
{
    // Free-running readers of one continuous node, at fixed settings: each
    // reader's samples are those of a node of its own, however their reads
    // fall between each other's. One reads frames block after block, one reads
    // a channel with gaps between its blocks, one starts late and jumps back.
    struct Reader {
        PN::SampleTime first, block, gap;
        int channel, blocks;
    } readers[] = {{0, 731, 0, -1, 60}, {2000, 256, 100, 1, 120}, {30000, 1024, -3000, 0, 8}};
    struct Case {
        const char* name;
        int kind;
        double from, to;
    } cases[] = {{"sine", WaveSine, 440, 440}, {"rectangle", WaveRectangle, 1234, 1234}, {"sweep", WaveSine, 100, 5000}};
    for (const Case& c : cases) {
        const WaveGeneratorParams settings(c.kind, c.from, c.to, 1, true);
        auto schedule = [&](const Reader& r) {
            std::vector<Step> steps;
            PN::SampleTime at = r.first;
            for (int b = 0; b < r.blocks; ++b, at += r.block + r.gap)
                steps.push_back({0, 0, at, r.block, r.channel, 0});
            return steps;
        };
        WaveGeneratorData shared(44100, 2, 50000, settings, true);
        std::vector<std::vector<std::vector<float>>> got(std::size(readers));
        std::vector<std::thread> threads;
        for (size_t r = 0; r < std::size(readers); ++r)
            threads.emplace_back([&, r] {
                for (const Step& s : schedule(readers[r]))
                    got[r].push_back(ReadStep(shared, s));
            });
        for (std::thread& t : threads)
            t.join();
        for (size_t r = 0; r < std::size(readers); ++r) {
            WaveGeneratorData alone(44100, 2, 50000, settings, true);
            const std::vector<Step> steps = schedule(readers[r]);
            for (size_t i = 0; i < steps.size(); ++i)
                ASSERT_EQ(got[r][i], ReadStep(alone, steps[i])) << c.name << ", reader " << r << ", block " << i;
        }
    }
}

TEST_F(WaveGeneratorTest, NoiseReadByMoreThreadsThanReadersKeptStaysSound)
{
    // More threads than the generator keeps readers for read noise as frames
    // and as channels while the main thread switches the kind between the
    // noises and a continuous tone and changes the amplitude.
    WaveGeneratorParams settings(WavePinkNoise, 500, 500, 0.5, true);
    WaveGeneratorData data(44100, 3, 100000, settings, true);
    std::atomic<int> finished{0};
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 24; ++t)
        threads.emplace_back([&, t] {
            std::vector<float> out(3 * 512);
            for (int i = 0; i < 40; ++i) {
                const PN::SampleTime first = (t * 997 + i * 512) % 90000;
                const int n = t % 2 ? data.GetSamples(out.data(), first, 512)
                                    : data.GetSamplesForChannel(t % 3, out.data(), first, 512);
                const size_t floats = size_t(n) * (t % 2 ? 3 : 1);
                const auto sound = [](float v) { return std::isfinite(v) && std::fabs(v) < 10; };
                if (n != 512 || !std::all_of(out.begin(), out.begin() + long(floats), sound))
                    bad = true;
            }
            ++finished;
        });
    const int kinds[] = {WaveWhiteNoise, WavePinkNoise, WaveSine, WavePinkNoise};
    for (int i = 0; finished < 24; ++i) {
        settings.SetKind(kinds[i % 4]);
        settings.SetAmplitude(i % 2 ? 0.25 : 0.5);
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(bad);
}

TEST_F(WaveGeneratorTest, SavedNodeRestores)
{
    RegisterBuiltInEffects();
    auto below = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>(2, std::vector<float>(800)));
    Serial::Value saved;
    boost::make_shared<AmplifyEffect>(below, 0.5)->Serialize(saved);
    Serial::Object& object = saved.GetObject();
    object.erase("cache-file");
    object["id"] = Serial::Value("wave-generator");
    object["frequency"] = Serial::Value(100);
    object["amplitude"] = Serial::Value(0.5);
    object["kind"] = Serial::Value("sawtooth");
    const SoundEffectPtr restored = DeserializeEffect(saved, {below});
    ASSERT_TRUE(restored);
    const auto& node = dynamic_cast<const WaveGeneratorEffect&>(*restored);
    EXPECT_FALSE(node.Settings().IsSweep());
    EXPECT_FALSE(node.Settings().AdjustFrequency());
    const auto out = Render(restored);
    EXPECT_EQ(out[0][0], 0.0f);
    EXPECT_FLOAT_EQ(out[1][20], 2 * 0.25f * 0.5f); // phase 0.25 at amplitude 0.5
    Serial::Value again;
    restored->Serialize(again);
    EXPECT_EQ(again.GetObject().at("kind").GetString(), "sawtooth");

    object["kind"] = Serial::Value("chirp");
    AssertionCapture assertions;
    const SoundEffectPtr sine = DeserializeEffect(saved, {below});
    ASSERT_TRUE(sine);
    EXPECT_EQ(dynamic_cast<const WaveGeneratorEffect&>(*sine).Settings().Kind(), WaveSine);
    EXPECT_EQ(assertions.Expressions(), std::vector<std::string>{"kind >= 0"});
}

} // namespace
