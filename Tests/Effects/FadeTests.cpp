// The fade node: the gain of each curve at given points of the ramp, the
// ramp's ends, curve names, and the saved form.

#include "EffectStack/EffectRegistry.h"
#include "Effects/FadingEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/support/EffectsTesting.h"
#include "Utils/Serial.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// A mono node of `frames` ones: the rendered samples are the gains.
SoundEffectPtr Ones(PN::SampleTime frames)
{
    return boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{std::vector<float>(size_t(frames), 1.0f)});
}

TEST(FadingEffectTest, EachCurveGivesItsGainAtGivenPoints)
{
    // 101 frames: frame f is at t = f / 100.
    struct Case {
        const char* what;
        double gain1, gain2;
        int kind;
        // The meaning depends on the curve. With 2 the power curve takes the square root, 0.25 to
        // 0.5, and the exponential one the square, 0.25 to 0.0625. For decibels it is the floor,
        // so -60 gives -30 dB half way. The linear curve does not use it.
        double param;
        PN::SampleTime frame;
        // A falling power fade mirrors the rising one: at t = 0.75 from 1 to 0 it gives the square
        // root of 0.25, which is 0.5, and not 1 minus the root of 0.75. A decibel fade ends at its
        // floor, 0.001 for -60, even though the second gain is 0. With a floor of 0 or above its
        // gain is 1 throughout, whatever the two gains are.
        double expected;
    } cases[] = {
        {"linear half way", 0, 1, FadeLinear, 2, 50, 0.5},
        {"linear end", 0, 1, FadeLinear, 2, 100, 1.0},
        {"linear fade-out", 1, 0, FadeLinear, 2, 25, 0.75},
        {"power at a quarter", 0, 1, FadePower, 2, 25, 0.5},
        {"power fade-out at three quarters", 1, 0, FadePower, 2, 75, 0.5},
        {"exponential 2 at a quarter", 0, 1, FadeExponential, 2, 25, 0.0625},
        {"exponential 0 is linear", 0, 1, FadeExponential, 0, 30, 0.3},
        {"exponential -1 is linear", 0, 1, FadeExponential, -1, 30, 0.3},
        {"s-curve half way", 0, 1, FadeSCurve, 2, 50, 0.5},
        {"s-curve at a quarter", 0, 1, FadeSCurve, 2, 25, (1 - std::cos(M_PI / 4)) / 2},
        {"decibels start", 1, 0, FadeDecibels, -60, 0, 1.0},
        {"decibels half way is -30 dB", 1, 0, FadeDecibels, -60, 50, std::pow(10.0, -1.5)},
        {"decibels end at the floor", 1, 0, FadeDecibels, -60, 100, 0.001},
        {"decibels without a floor stays flat", 1, 0, FadeDecibels, 0, 50, 1.0},
        {"decibels with a positive floor stays flat", 0.5, 0.25, FadeDecibels, 6, 100, 1.0},
        {"an unknown kind is linear", 0, 1, 9, 2, 40, 0.4},
    };
    const SoundEffectPtr source = Ones(101);
    for (const Case& c : cases) {
        auto node = boost::make_shared<FadingEffect>(source, c.gain1, c.gain2, c.kind, c.param);
        const std::vector<float> gains = Render(node)[0];
        // The rendered gain is a float and gets the wider tolerance. FadeGain is checked beside it
        // in double precision, so a failure of only one of the two tells the node from the
        // formula.
        EXPECT_NEAR(gains[size_t(c.frame)], c.expected, 1e-6) << c.what;
        EXPECT_NEAR(FadeGain(c.gain1, c.gain2, c.kind, c.param, double(c.frame) / 100), c.expected, 1e-9) << c.what;
    }
}

TEST(FadingEffectTest, TheRampRunsFromTheFirstFrameToTheLast)
{
    // The ramp divides by the frame count minus one, so frame 100 of 101 is at exactly t = 1.
    // Dividing by the count would end the fade at 0.99.
    const std::vector<float> gains = Render(boost::make_shared<FadingEffect>(Ones(101), 0, 1, FadeLinear, 2))[0];
    EXPECT_EQ(gains.front(), 0.0f);
    EXPECT_EQ(gains.back(), 1.0f); // exactly
    // The s-curve is flat at both ends.
    const std::vector<float> s = Render(boost::make_shared<FadingEffect>(Ones(10001), 0, 1, FadeSCurve, 2))[0];
    // With 10001 frames the first step of the s-curve is about 2.5e-8, while a linear ramp would
    // step by 1e-4 and fail.
    EXPECT_LT(s[1] - s[0], 1e-6);
    EXPECT_LT(s[10000] - s[9999], 1e-6);
    // A one-frame sound gets the start gain.
    EXPECT_EQ(Render(boost::make_shared<FadingEffect>(Ones(1), 0.25, 1, FadeLinear, 2))[0], std::vector<float>{0.25f});
    // Reads from anywhere give the same gains as one read from the start.
    SoundDataPtr data = boost::make_shared<FadingEffect>(Ones(101), 0, 1, FadeSCurve, 2)->MakeSoundData(false);
    std::vector<float> piece(10);
    // The read starts at frame 70 with nothing read before it, so the gain has to come from the
    // frame's position and not from a running state.
    data->GetSamplesForChannel(0, piece.data(), 70, 10);
    const std::vector<float> all = Render(boost::make_shared<FadingEffect>(Ones(101), 0, 1, FadeSCurve, 2))[0];
    EXPECT_EQ(piece, std::vector<float>(all.begin() + 70, all.begin() + 80));
}

TEST(FadingEffectTest, CurveNames)
{
    struct Case {
        const char* name;
        int kind;
        bool known;
    } cases[] = {{"linear", 0, true},   {"power", 1, true},        {"decibels", 2, true},
                 {"s-curve", 3, true}, {"exponential", 4, true}, {"cubic", 0, false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a function that never wrote to it
        // would fail.
        bool known = !c.known;
        EXPECT_EQ(FadeKindFromName(c.name, &known), c.kind) << c.name;
        EXPECT_EQ(known, c.known) << c.name;
        // An unknown name falls back to kind 0, whose name is "linear", so the way back is checked
        // for known names only.
        if (c.known) {
            EXPECT_EQ(FadeKindName(c.kind), c.name);
        }
    }
    EXPECT_EQ(FadeKindName(7), "");
}

TEST(FadingEffectTest, SavedFadesRestore)
{
    RegisterBuiltInEffects();
    const SoundEffectPtr source = Ones(50);
    // Both gains are sums of powers of two and differ from each other, so they can be compared
    // exactly and a mix-up of the two would show.
    FadingEffect fade(source, 0.5, 0.125, FadeExponential, 3);
    Serial::Value saved;
    fade.Serialize(saved);
    auto restored = boost::dynamic_pointer_cast<FadingEffect>(DeserializeEffect(saved, {source}));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->Gain1(), 0.5);
    EXPECT_EQ(restored->Gain2(), 0.125);
    EXPECT_EQ(restored->Kind(), FadeExponential);
    EXPECT_EQ(restored->Param(), 3);

    // Without "param" the exponent is 2; an unknown curve name is linear.
    saved.GetObject().erase("param");
    restored = boost::dynamic_pointer_cast<FadingEffect>(DeserializeEffect(saved, {source}));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->Param(), 2);
    // The changes to `saved` add up: "param" is still gone when the curve name is replaced.
    Serial::MyValue(saved).Member("kind").Set("cubic");
    AssertionCapture assertions;
    restored = boost::dynamic_pointer_cast<FadingEffect>(DeserializeEffect(saved, {source}));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->Kind(), FadeLinear);
    // The unknown name raises one assertion but does not stop the load, which goes on with the
    // linear curve.
    EXPECT_EQ(assertions.Expressions(), std::vector<std::string>{"known"});

    LogCapture log;
    // A missing gain has no default, unlike a missing "param", so the whole node is refused.
    saved.GetObject().erase("gain1");
    EXPECT_FALSE(DeserializeEffect(saved, {source}));
}

} // namespace
