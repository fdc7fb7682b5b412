// The channel extractor node: channels swapped against "sox … remix 2 1",
// repeated and emptied, selections mapped both ways, and maps that name
// channels the sound lacks refused.

#include "EffectStack/EffectRegistry.h"
#include "EffectStack/support/CachedTesting.h"
#include "Effects/ChannelExtractorEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/support/EffectsTesting.h"
#include "Utils/Serial.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Compares ChannelExtractorEffect with sox, with small hand-written sounds and with its own saved
// form. The map holds one entry per output channel: entry i names the source channel that output i
// plays, and -1 leaves output i empty. Each test builds the node over a SamplesNode, then looks at
// rendered samples, preview trees or mapped selections. The last test feeds it bad maps, which the
// constructor answers with an exception and DeserializeEffect with a null pointer.
TEST(ChannelExtractorEffectTest, SwappingMatchesSoxRemix)
{
    if (!HaveSox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    PNTest::ScratchFolder scratch;
    // The input is 32-bit float with a sine on one channel and pink noise on the other, so a node
    // that left the channels in place could not pass.
    const std::string in = scratch / "in.wav", ref = scratch / "ref.wav";
    Sox({"-n", "-r", "22050", "-c", "2", "-e", "floating-point", "-b", "32", in, "synth", "1", "sine", "300",
         "pinknoise", "gain", "-3"});
    Sox({in, ref, "remix", "2", "1"});
    auto source = boost::make_shared<SamplesNode>(22050, SoxRead(in, 2));
    auto node = boost::make_shared<ChannelExtractorEffect>(source, std::vector<int>{1, 0});
    EXPECT_EQ(Render(node), SoxRead(ref, 2));
    const MCCache trees = node->GetPreviewCache();
    const MCCache below = source->GetPreviewCache();
    // The trees are compared as pointers: a swapped channel has to hand on the source's own tree,
    // not an equal copy.
    EXPECT_EQ(trees[0], below[1]);
    EXPECT_EQ(trees[1], below[0]);
    MCEnsemble sel(2);
    sel.Channel(0).Add(Range{10, 20});
    MCEnsemble back(2);
    back.Channel(1).Add(Range{10, 20});
    // With the third argument false a selection goes from the node back to its source, so output
    // channel 0 lands on source channel 1.
    EXPECT_EQ(node->TransformEnsemble(sel, 0, false, false), back);
}

TEST(ChannelExtractorEffectTest, ChannelsRepeatAndEmptyChannelsHaveNoFrames)
{
    auto mono = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>{{1, 2, 3}});
    auto twice = boost::make_shared<ChannelExtractorEffect>(mono, std::vector<int>{0, 0});
    EXPECT_EQ(Render(twice), (std::vector<std::vector<float>>{{1, 2, 3}, {1, 2, 3}}));
    MCEnsemble sel(2);
    sel.Channel(0).Add(Range{0, 10});
    sel.Channel(1).Add(Range{5, 20});
    MCEnsemble merged(1);
    merged.Channel(0).Add(Range{0, 20});
    // Both outputs play source channel 0, so their selections are united there: 0-10 and 5-20
    // become 0-20.
    EXPECT_EQ(twice->TransformEnsemble(sel, 0, false, false), merged);

    auto padded = boost::make_shared<ChannelExtractorEffect>(mono, std::vector<int>{0, -1});
    EXPECT_EQ(MCCacheFrameCounts(padded->GetPreviewCache()), (std::vector<PN::SampleTime>{3, 0}));
    EXPECT_EQ(padded->MakeSoundData(false)->FrameCounts(), (std::vector<PN::SampleTime>{3, 0}));
    MCEnsemble forward(1);
    forward.Channel(0).Add(Range{1, 2});
    MCEnsemble expected(2);
    expected.Channel(0).Add(Range{1, 2});
    EXPECT_EQ(padded->TransformEnsemble(forward, 0, true, false), expected);
    MCEnsemble onEmpty(2);
    onEmpty.Channel(1).Add(Range{0, 2});
    // Output 1 has no source channel, so a selection on it maps back to nothing. The result still
    // has the source's channel count, one.
    EXPECT_EQ(padded->TransformEnsemble(onEmpty, 0, false, false), MCEnsemble(1));
}

TEST(ChannelExtractorEffectTest, MapsNamingMissingChannelsAreRefused)
{
    auto stereo = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>{{1, 2}, {3, 4}});
    {
        AssertionCapture assertions;
        // A stereo source has channels 0 and 1, so 2 is the first index out of range.
        EXPECT_THROW(ChannelExtractorEffect(stereo, std::vector<int>{0, 2}), std::invalid_argument);
    }
    EXPECT_THROW(ChannelExtractorEffect(stereo, std::vector<int>{}), std::invalid_argument);

    RegisterBuiltInEffects();
    Serial::Value saved;
    ChannelExtractorEffect(stereo, std::vector<int>{1, -1, 0}).Serialize(saved);
    auto restored = boost::dynamic_pointer_cast<ChannelExtractorEffect>(DeserializeEffect(saved, {stereo}));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->ChannelMapping(), (std::vector<int>{1, -1, 0}));
    LogCapture log;
    Serial::Value bad = saved;
    // Each damaged value starts from a copy of the good one, so that one change at a time decides
    // the result.
    Serial::MyValue(bad).Member("channel-mapping").Element(0).Set(7);
    EXPECT_FALSE(DeserializeEffect(bad, {stereo}));
    bad = saved;
    Serial::MyValue(bad).Member("channel-mapping").SetArraySize(2);
    EXPECT_FALSE(DeserializeEffect(bad, {stereo}));
}

} // namespace
