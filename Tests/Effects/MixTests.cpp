// The mix node: plain sums without limiting, the player hearing the sum
// before the node is processed and the cache file after, and inputs of
// another shape read safely.

#include "EffectStack/support/CachedTesting.h"
#include "Effects/MixData.h"
#include "Effects/MixEffect.h"
#include "Effects/support/EffectsTesting.h"
#include "Utils/CacheFolder.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;

namespace {

// Adds two inputs and checks the sums exactly, with no tolerance. The first two tests go through
// MixEffect, rendering it both with Render's second argument true and with its default, so the two
// ways of reading have to agree. The last test leaves the node out and reads MixData directly,
// because it needs inputs whose shapes differ.
class MixEffectTest : public ScratchCacheTest {};

TEST_F(MixEffectTest, SumsWithoutLimiting)
{
    // The pairs are picked so that a limiter would show: 0.8 + 0.7 gives 1.5 and -1 + -1 gives -2,
    // both outside [-1, 1], while 0.5 + -0.5 cancels to 0.
    auto a = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{{0.8f, 0.5f, -1.0f}, {0, 1, 0.25f}});
    auto b = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{{0.7f, -0.5f, -1.0f}, {1, 1, 0.25f}});
    const std::vector<std::vector<float>> sum{{0.8f + 0.7f, 0.0f, -2.0f}, {1, 2, 0.5f}};
    auto node = boost::make_shared<MixEffect>(a, b);
    EXPECT_EQ(Render(node, true), sum);
    EXPECT_EQ(Render(node), sum);
    // One node may serve as both inputs, and each sample then doubles, so 0.8 becomes 1.6.
    auto twice = boost::make_shared<MixEffect>(a, a);
    EXPECT_EQ(Render(twice), (std::vector<std::vector<float>>{{1.6f, 1.0f, -2.0f}, {0, 2, 0.5f}}));

    // Mixing leaves time and channels alone, so a selection and a position must come back
    // unchanged for either input and in both directions.
    MCEnsemble sel(2);
    sel.Channel(1).Add(Range{1, 2});
    for (int dep : {0, 1})
        for (bool forward : {true, false}) {
            EXPECT_EQ(node->TransformEnsemble(sel, dep, forward, false), sel);
            PN::SampleTime pos = 2;
            EXPECT_TRUE(node->TransformPosition(pos, 1, dep, forward));
            EXPECT_EQ(pos, 2);
        }
}

TEST_F(MixEffectTest, ThePlayerHearsTheSumUntilTheCacheFileIsComplete)
{
    const PN::SampleTime frames = 200000;
    auto a = boost::make_shared<ToneNode>(2, 48000, frames);
    auto b = boost::make_shared<ToneNode>(2, 48000, frames);
    auto node = boost::make_shared<MixEffect>(a, b);
    // Before processing: the player's data computes the sum on the fly.
    const auto before = Render(node, true);
    // Spot checks at the first frame, one inside and the last. Both inputs carry the same tone, so
    // the sum is twice its value.
    for (PN::SampleTime f : {PN::SampleTime(0), PN::SampleTime(12345), frames - 1})
        EXPECT_EQ(before[1][size_t(f)], ToneData::Tone(1, f) * 2) << "frame " << f;
    // Processing has to come after the first Render, since `before` is the reference for both
    // reads below.
    ASSERT_TRUE(ProcessToEnd(node));
    ASSERT_TRUE(node->IsProcessed());
    // After: the player reads what the cache file holds, the same sums.
    EXPECT_EQ(Render(node, true), before);
    EXPECT_EQ(Render(node), before);
}

TEST_F(MixEffectTest, ASecondInputOfAnotherShapeAddsSilenceWhereItLacksSound)
{
    // The first input is 1.0 throughout and the second 0.5, so an expected 1.5 marks a place where
    // both sound and 1.0 one where the second has nothing to add.
    auto stereo = std::make_shared<MemoryData>(48000, std::vector<std::vector<float>>(2, std::vector<float>(4, 1.0f)));
    auto fourChannels =
        std::make_shared<MemoryData>(48000, std::vector<std::vector<float>>(4, std::vector<float>(4, 0.5f)));
    auto mono = std::make_shared<MemoryData>(48000, std::vector<std::vector<float>>(1, std::vector<float>(4, 0.5f)));
    auto shortStereo =
        std::make_shared<MemoryData>(48000, std::vector<std::vector<float>>(2, std::vector<float>(2, 0.5f)));
    struct Case {
        const char* what;
        SoundDataPtr second;
        std::vector<float> expected; // interleaved
    } cases[] = {
        {"more channels", fourChannels, {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}},
        {"fewer channels", mono, {1.5f, 1.0f, 1.5f, 1.0f, 1.5f, 1.0f, 1.5f, 1.0f}},
        {"fewer frames", shortStereo, {1.5f, 1.5f, 1.5f, 1.5f, 1.0f, 1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        // Declared before the mix, so it is already in place when the constructor sees the shapes,
        // and renewed for each case, so the final check can't pass on an earlier case's report.
        AssertionCapture assertions; // the shapes are reported
        MixData mix(stereo, c.second);
        // A first read that fills the scratch, then the read under test.
        std::vector<float> out(8, -7.0f);
        ASSERT_EQ(mix.GetSamples(out.data(), 0, 4), 4) << c.what;
        ASSERT_EQ(mix.GetSamples(out.data(), 0, 4), 4) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
        // Channel 1 read on its own must match the odd entries of the interleaved result. For the
        // mono case these are all 1.0, as the second input has no channel 1.
        std::vector<float> one(4);
        ASSERT_EQ(mix.GetSamplesForChannel(1, one.data(), 0, 4), 4) << c.what;
        EXPECT_EQ(one, (std::vector<float>{c.expected[1], c.expected[3], c.expected[5], c.expected[7]})) << c.what;
        EXPECT_FALSE(assertions.Expressions().empty()) << c.what;
    }
}

} // namespace
