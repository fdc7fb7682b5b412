// Biquad sections: the cookbook designs against the coefficients sox prints
// for the same settings ("sox --plot gnuplot"), rendering against sox's own
// "biquad" effect, the filter state across reads, and the saved coefficients.

#include "EffectStack/EffectRegistry.h"
#include "SoundFile/Biquad.h"
#include "Effects/BiquadEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/support/EffectsTesting.h"
#include "Utils/CacheFolder.h"
#include "Utils/Serial.h"
#include "Support/LogCapture.h"
#include "Support/Pattern.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <map>
#include <sstream>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// The five normalised coefficients sox prints for an effect at a frame rate.
std::map<std::string, double> SoxCoefficients(const std::vector<std::string>& effect, double rate)
{
    std::vector<std::string> argv{"sox", "-r", std::to_string(int(rate)), "-n", "-n", "--plot", "gnuplot"};
    argv.insert(argv.end(), effect.begin(), effect.end());
    const PNTest::ToolResult result = PNTest::RunTool(argv);
    std::map<std::string, double> coefficients;
    for (const std::vector<std::string>& found : PNTest::Pattern("(a1|a2|b0|b1|b2)=([-+0-9.eE]+)").FindAll(result.out))
        coefficients[found[1]] = std::stod(found[2]);
    return coefficients;
}

TEST(BiquadTest, DesignsMatchTheCoefficientsSoxPrints)
{
    if (!HaveSox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    struct Case {
        const char* what;
        int kind;
        double gainDb, frequency, rate, octaves;
        std::vector<std::string> sox;
    } cases[] = {
        {"low-pass", BiquadLowPass, 0, 1000, 48000, 1, {"lowpass", "1000", "1o"}},
        {"low-pass at 44.1 kHz", BiquadLowPass, 0, 5000, 44100, 0.5, {"lowpass", "5000", "0.5o"}},
        {"high-pass", BiquadHighPass, 0, 300, 44100, 0.5, {"highpass", "300", "0.5o"}},
        {"band-pass", BiquadBandPass, 0, 1000, 48000, 2, {"bandpass", "1000", "2o"}},
        {"notch", BiquadNotch, 0, 1000, 48000, 1, {"bandreject", "1000", "1o"}},
        {"equaliser boost", BiquadPeaking, 6, 1000, 48000, 1, {"equalizer", "1000", "1o", "6"}},
        {"equaliser cut", BiquadPeaking, -12, 3000, 96000, 0.3, {"equalizer", "3000", "0.3o", "-12"}},
        {"low shelf", BiquadLowShelf, 6, 200, 48000, 1, {"bass", "6", "200", "1s"}},
        {"high shelf", BiquadHighShelf, -4, 5000, 44100, 1, {"treble", "-4", "5000", "1s"}},
    };
    for (const Case& c : cases) {
        const BiquadCoeff ours = GenerateBiquadCoeff(c.kind, c.gainDb, c.frequency, c.rate, c.octaves);
        std::map<std::string, double> theirs = SoxCoefficients(c.sox, c.rate);
        ASSERT_EQ(theirs.size(), 5u) << c.what;
        EXPECT_NEAR(ours.a1, theirs["a1"], 1e-6) << c.what;
        EXPECT_NEAR(ours.a2, theirs["a2"], 1e-6) << c.what;
        EXPECT_NEAR(ours.b0, theirs["b0"], 1e-6) << c.what;
        EXPECT_NEAR(ours.b1, theirs["b1"], 1e-6) << c.what;
        EXPECT_NEAR(ours.b2, theirs["b2"], 1e-6) << c.what;
    }
}

TEST(BiquadTest, DesignsKeepTheirSymmetries)
{
    for (double f : {50.0, 440.0, 1000.0, 7000.0, 15000.0}) {
        const BiquadCoeff low = GenerateBiquadCoeff(BiquadLowPass, 0, f, 44100, 0.7);
        EXPECT_EQ(low.b0, low.b2) << f;
        EXPECT_EQ(low.b1, 2 * low.b0) << f;
        const BiquadCoeff high = GenerateBiquadCoeff(BiquadHighPass, 0, f, 44100, 0.7);
        EXPECT_EQ(high.b0, high.b2) << f;
        EXPECT_EQ(high.b1, -2 * high.b0) << f;
        // Without gain the peaking design and both shelves are flat.
        for (int kind : {BiquadPeaking, BiquadLowShelf, BiquadHighShelf}) {
            const BiquadCoeff flat = GenerateBiquadCoeff(kind, 0, f, 44100, 0.7);
            EXPECT_EQ(flat.b0, 1.0) << kind << " at " << f;
            EXPECT_EQ(flat.b1, flat.a1) << kind << " at " << f;
            EXPECT_EQ(flat.b2, flat.a2) << kind << " at " << f;
        }
    }
    AssertionCapture assertions;
    EXPECT_EQ(GenerateBiquadCoeff(7, 0, 1000, 48000, 1), BiquadCoeff());
    EXPECT_EQ(GenerateBiquadCoeff(-1, 0, 1000, 48000, 1), BiquadCoeff());
    EXPECT_EQ(assertions.Expressions(), (std::vector<std::string>{"false", "false"}));
}

class BiquadEffectTest : public ScratchCacheTest {};

// Every design at corners from 20 Hz to 20 kHz renders what sox's "biquad"
// effect, which filters in double precision, makes of the same coefficients:
// a sweep from 10 Hz up and pink noise. Low corners are the hard
// ones: a single-precision section was off by -36 dBFS at 30 Hz. The input
// stays 18 dB down: sox clips what passes full scale (a 9 dB shelf over pink
// noise 12 dB down did, one random input in six), the node does not.
TEST_F(BiquadEffectTest, RenderingMatchesSoxBiquadAtEveryCorner)
{
    if (!HaveSox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    const std::string in = scratch_ / "in.wav";
    Sox({"-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", in, "synth", "3", "sine", "10/20000",
         "pinknoise", "gain", "-18"});
    auto source = boost::make_shared<SamplesNode>(48000, SoxRead(in, 2));
    const char* names[] = {"low-pass", "high-pass", "band-pass", "notch", "peaking", "low shelf", "high shelf"};
    int done = 0;
    for (int kind = BiquadLowPass; kind <= BiquadHighShelf; ++kind)
        for (double corner : {20.0, 30.0, 60.0, 80.0, 200.0, 1000.0, 5000.0, 12000.0, 20000.0}) {
            const std::string what = std::string(names[kind]) + " at " + std::to_string(int(corner)) + " Hz";
            const BiquadCoeff coeff = GenerateBiquadCoeff(kind, kind >= BiquadPeaking ? 9 : 0, corner, 48000, 1);
            auto text = [](double v) {
                std::ostringstream out;
                out.precision(17);
                out << v;
                return out.str();
            };
            const std::string ref = scratch_ / "ref.wav";
            Sox({in, "-e", "floating-point", "-b", "32", ref, "biquad", text(coeff.b0), text(coeff.b1),
                 text(coeff.b2), "1", text(coeff.a1), text(coeff.a2)});
            auto node = boost::make_shared<BiquadEffect>(source, coeff);
            const auto expected = SoxRead(ref, 2);
            // Every other case also through the player's live filtering.
            if (++done % 2 == 0) {
                EXPECT_LT(MaxDifference(Render(node, true), expected), 2e-6) << what << " (player)";
            }
            ASSERT_TRUE(ProcessToEnd(node)) << what;
            EXPECT_LT(MaxDifference(Render(node), expected), 2e-6) << what;
        }
}

TEST_F(BiquadEffectTest, TheFilterStateCarriesOnFromReadToRead)
{
    std::vector<float> noise(5000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = float((i * 7919) % 200) / 100.0f - 1.0f;
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{noise});
    auto node = boost::make_shared<BiquadEffect>(source, GenerateBiquadCoeff(BiquadLowPass, 0, 1000, 48000, 1));

    // One read, and many small sequential ones, give the same samples.
    SoundDataPtr whole = node->MakeSoundData(true);
    std::vector<float> once(noise.size());
    whole->GetSamplesForChannel(0, once.data(), 0, PN::SampleTime(once.size()));
    SoundDataPtr blocks = node->MakeSoundData(true);
    std::vector<float> pieces(noise.size());
    for (PN::SampleTime f = 0; f < PN::SampleTime(noise.size()); f += 333)
        blocks->GetSamplesForChannel(0, pieces.data() + f, f, std::min<PN::SampleTime>(333, PN::SampleTime(noise.size()) - f));
    EXPECT_EQ(once, pieces);
    // Reading the same block again continues from the state the first read left.
    std::vector<float> again(100);
    whole->GetSamplesForChannel(0, again.data(), 0, 100);
    EXPECT_NE(again, std::vector<float>(once.begin(), once.begin() + 100));

    // Identity coefficients pass the sound through; new coefficients reach data already playing.
    auto identity = boost::make_shared<BiquadEffect>(source);
    SoundDataPtr playing = identity->MakeSoundData(true);
    std::vector<float> out(100);
    playing->GetSamplesForChannel(0, out.data(), 0, 100);
    EXPECT_EQ(out, std::vector<float>(noise.begin(), noise.begin() + 100));
    identity->SetCoeff(0, 0, 0.5, 0, 0);
    playing->GetSamplesForChannel(0, out.data(), 100, 100);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], noise[100 + i] * 0.5f) << "frame " << 100 + i;
}

TEST_F(BiquadEffectTest, SavedCoefficientsRestoreExactly)
{
    RegisterBuiltInEffects();
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{std::vector<float>(100, 0.5f)});
    const BiquadCoeff coeff = GenerateBiquadCoeff(BiquadHighShelf, 3.3, 2345, 48000, 1);
    BiquadEffect node(source, coeff);
    Serial::Value saved;
    node.Serialize(saved);
    auto restored = boost::dynamic_pointer_cast<BiquadEffect>(DeserializeEffect(saved, {source}));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->Coeff(), coeff);

    LogCapture log;
    for (const char* key : {"a1", "a2", "b0", "b1", "b2"}) {
        Serial::Value missing = saved;
        missing.GetObject().erase(key);
        EXPECT_FALSE(DeserializeEffect(missing, {source})) << key;
    }
}

} // namespace
