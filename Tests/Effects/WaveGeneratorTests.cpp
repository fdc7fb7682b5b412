// The wave generator: a sine against "sox -n ref.wav synth 1 sine 440", pink
// noise sloping -3 dB per octave, white noise within its amplitude (the draws
// are 0..32767 whatever the C library's rand() gives), whole-cycle frequency
// fitting, waveform shapes, continuous reads, and the saved node.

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
#include <cmath>
#include <complex>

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
