// The reverse node: samples against sox's "reverse", reads from anywhere, and
// positions and selections mirrored within each channel.

#include "Effects/ReverseEffect.h"
#include "Effects/SoundReverser.h"
#include "Effects/support/EffectsTesting.h"
#include "MetaData/Markers.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;

namespace {

// The tests hold the reverse node to one rule: in a channel of n frames, output frame i is source
// frame n - 1 - i. Positions lie between frames, so p goes to n - p, and a range [b, e) goes to [n
// - e, n - b). Here n is the length of the channel itself, not of the longest one. Samples are
// checked first against sox and then on tiny channels whose values show their order, and the last
// test applies the same rule to positions, selections and markers.
TEST(ReverseEffectTest, MatchesSoxReverseBitForBit)
{
    if (!HaveSox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    PNTest::ScratchFolder scratch;
    const std::string in = scratch / "in.wav", ref = scratch / "ref.wav";
    Sox({"-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32", in, "synth", "1.3", "sine", "300-3000",
         "pinknoise", "gain", "-3"});
    Sox({in, ref, "reverse"});
    // Source and reference are both read with SoxRead from files that stem from in.wav, so the
    // samples can be compared for exact equality.
    auto source = boost::make_shared<SamplesNode>(44100, SoxRead(in, 2));
    auto node = boost::make_shared<ReverseEffect>(source);
    const auto expected = SoxRead(ref, 2);
    ASSERT_EQ(expected[0].size(), source->Channels()[0].size());
    EXPECT_EQ(Render(node), expected);
    EXPECT_EQ(Render(node, true), expected);
}

TEST(ReverseEffectTest, ReadsAnyWindowAndEachChannelWithinItsLength)
{
    auto source = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>{{1, 2, 3, 4, 5}, {1, 2, 3}});
    auto node = boost::make_shared<ReverseEffect>(source);
    // The shorter channel starts with its own last frame at 0; it is not shifted to end together
    // with the longer one.
    EXPECT_EQ(Render(node), (std::vector<std::vector<float>>{{5, 4, 3, 2, 1}, {3, 2, 1}}));
    SoundDataPtr data = node->MakeSoundData(false);
    std::vector<float> two(2);
    ASSERT_EQ(data->GetSamplesForChannel(0, two.data(), 1, 2), 2);
    EXPECT_EQ(two, (std::vector<float>{4, 3}));
    EXPECT_EQ(data->GetSamplesForChannel(0, two.data(), 5, 2), 0);
    EXPECT_EQ(data->GetSamplesForChannel(1, two.data(), 3, 2), 0);

    // The mirror of a window of the source, read piece by piece.
    auto reverser = std::make_shared<SoundReverser>(source->MakeSoundData(false));
    std::vector<float> out(3);
    float* at = out.data();
    // GetSamplesIn advances the pointer, the position and the count. Position 2 is counted like
    // the window's bounds, so 4 - 2 = 2 frames are delivered and one is left over for the caller's
    // next piece.
    PN::SampleTime first = 2, count = 3;
    // The window [1, 4) is 2 3 4, mirrored 4 3 2; from its second frame on: 3 2.
    EXPECT_EQ(reverser->GetSamplesIn(0, 1, 4, at, first, count), 2);
    EXPECT_EQ(first, 4);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(at, out.data() + 2);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 2.0f);
}

TEST(ReverseEffectTest, PositionsAndSelectionsMirror)
{
    auto source = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>{std::vector<float>(100),
                                                                                       std::vector<float>(40)});
    auto node = boost::make_shared<ReverseEffect>(source);
    struct Case {
        PN::SampleTime pos;
        int channel;
        PN::SampleTime expected;
    } cases[] = {{0, 0, 100}, {100, 0, 0}, {30, 0, 70}, {10, 1, 30}};
    for (const Case& c : cases)
        for (bool forward : {true, false}) {
            // Mirroring twice gives back the start, so both directions must yield the same value:
            // 100 - 30 = 70, and 40 - 10 = 30 on the shorter channel.
            PN::SampleTime pos = c.pos;
            EXPECT_TRUE(node->TransformPosition(pos, c.channel, 0, forward));
            EXPECT_EQ(pos, c.expected) << c.pos << " on channel " << c.channel;
        }

    MCEnsemble sel(2);
    sel.Channel(0).Add(Range{0, 10});
    sel.Channel(0).Add(Range{50, 60});
    sel.Channel(1).Add(Range{0, 10});
    MCEnsemble mirrored(2);
    // The order of the ranges flips: [50, 60) becomes [40, 50) and now comes before [90, 100), the
    // mirror of [0, 10).
    mirrored.Channel(0).Add(Range{40, 50});
    mirrored.Channel(0).Add(Range{90, 100});
    mirrored.Channel(1).Add(Range{30, 40});
    EXPECT_EQ(node->TransformEnsemble(sel, 0, true, false), mirrored);
    EXPECT_EQ(node->TransformEnsemble(sel, 0, false, false), mirrored);
    EXPECT_EQ(node->TransformEnsemble(sel, 0, true, true), sel);

    // Added after the node was made, so GetMarkers must pick up later changes of the source. The
    // result is 100 - 25, by the length of channel 0.
    source->AddMarkers({Marker(25, "a")});
    ASSERT_EQ(node->GetMarkers().Size(), 1);
    EXPECT_EQ(node->GetMarkers().At(0).Position(), 75);
}

} // namespace
