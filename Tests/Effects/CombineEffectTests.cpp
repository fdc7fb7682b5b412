// The combine node: pieces of its dependencies with silence in the gaps,
// pieces longer than their source, the overview assembled from the
// dependencies' trees, position and selection maps, markers carried over, and
// pieces that do not fit refused.

#include "EffectStack/EffectRegistry.h"
#include "EffectStack/support/CachedTesting.h"
#include "Effects/CombineEffect.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/support/EffectsTesting.h"
#include "MetaData/Markers.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Sets up combine nodes by hand over a stereo source whose sample values count up from 0 on
// channel 0 and from 1000 on channel 1, then checks what they play, show, map and save. The piece
// {0, 1, 300, 150, 50} plays 50 frames of dependency 0, channel 1, from frame 300 at frame 150 of
// the result. The node also takes the length of each output channel and the number of channels.
// Pieces are checked against these in the constructor and again when a saved node is read.
boost::shared_ptr<SamplesNode> Stereo(size_t frames)
{
    return boost::make_shared<SamplesNode>(48000,
                                           std::vector<std::vector<float>>{Counting(frames, 0), Counting(frames, 1000)});
}

TEST(CombineEffectTest, OnePiecePerChannelPlaysTheDependency)
{
    auto source = Stereo(500);
    auto node = boost::make_shared<CombineEffect>(std::vector<SoundEffectPtr>{source},
                                                  Combinations{{{0, 0, 0, 0, 500}}, {{0, 1, 0, 0, 500}}},
                                                  std::vector<PN::SampleTime>{500, 500}, 2);
    EXPECT_EQ(Render(node), source->Channels());
    EXPECT_EQ(node->CombinationCount(), 2);
    // The free function also takes nodes of other kinds, and for them the count is 0.
    EXPECT_EQ(CombinationCount(source), 0);
}

TEST(CombineEffectTest, GapsReadAsZeros)
{
    auto source = Stereo(500);
    // Given out of order and with a piece of no length.
    auto node = boost::make_shared<CombineEffect>(
        std::vector<SoundEffectPtr>{source}, Combinations{{{0, 1, 300, 150, 50}, {0, 0, 20, 0, 100}, {0, 0, 0, 120, 0}}},
        std::vector<PN::SampleTime>{300}, 1);
    // The piece without length is dropped and the other two are sorted by destination, so the one
    // at 0 comes before the one at 150.
    ASSERT_EQ(node->GetCombinations()[0].size(), 2u);
    EXPECT_EQ(node->GetCombinations()[0][0].destPos, 0);
    // Prefilled with -1 so that a gap the node failed to write cannot pass for the zeros it has to
    // contain.
    std::vector<float> out(300, -1.0f);
    ASSERT_EQ(node->MakeSoundData(false)->GetSamplesForChannel(0, out.data(), 0, 300), 300);
    for (PN::SampleTime f = 0; f < 300; ++f) {
        // Frame 10 plays source frame 30 and expects 30; frame 150 starts the second piece and
        // expects 1000 + 300 = 1300. Frames 100-149 and 200-299 belong to no piece.
        float expected = 0;
        if (f < 100)
            expected = float(20 + f);
        else if (f >= 150 && f < 200)
            expected = float(1000 + 300 + f - 150);
        ASSERT_EQ(out[size_t(f)], expected) << "frame " << f;
    }
    const MCCache trees = node->GetPreviewCache();
    EXPECT_EQ(trees[0]->FrameCount(), 300);
    const CacheNodePtr below = source->GetPreviewCache()[0];
    std::string why;
    // The first 100 frames of the assembled tree must look like frames 20-120 of the source's
    // tree, because that piece starts at source frame 20. The check after it takes frames 100-140,
    // which lie wholly in the first gap, and compares them with a silent node of 40 frames.
    EXPECT_TRUE(SameOverview(trees[0]->SubSet(trees[0], 0, 100), below->SubSet(below, 20, 120), why, 1)) << why;
    EXPECT_TRUE(SameOverview(trees[0]->SubSet(trees[0], 100, 140), CacheNodePtr(new CacheNode(PN::SampleTime(40))), why, 1))
        << why;
}

TEST(CombineEffectTest, APieceLongerThanItsSourceIsPaddedWithSilence)
{
    auto source = Stereo(100);
    // The piece asks for source frames 50 to 130 of a sound with 100, so 50 frames come from the
    // source and the last 30 are silence.
    auto node = boost::make_shared<CombineEffect>(std::vector<SoundEffectPtr>{source}, Combinations{{{0, 0, 50, 0, 80}}},
                                                  std::vector<PN::SampleTime>{80}, 1);
    const std::vector<float> samples = Render(node)[0];
    // Frame 49 is the last one the source can supply, 50 + 49 = 99, and the padding starts right
    // after it.
    EXPECT_EQ(samples[49], 99.0f);
    EXPECT_EQ(samples[50], 0.0f);
    EXPECT_EQ(samples[79], 0.0f);
    // The capture starts after the render above, so only what building the trees prints is
    // compared.
    testing::internal::CaptureStdout();
    node->BuildPreviewCache();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "A CombineEffect's dependency is too short by 130 - 100 = 30 samples. Padding with silence.\n");
    // The tree covers the full 80 frames of the piece, padding included.
    EXPECT_EQ(node->GetPreviewCache()[0]->FrameCount(), 80);
}

TEST(CombineEffectTest, PositionsSelectionsAndMarkersMapThroughThePieces)
{
    auto source = Stereo(1000);
    // Source frames 100-199 of channel 0 at 0 and again at 500; frames 300-399 at 200.
    auto node = boost::make_shared<CombineEffect>(
        std::vector<SoundEffectPtr>{source}, Combinations{{{0, 0, 100, 0, 100}, {0, 0, 300, 200, 100}, {0, 0, 100, 500, 100}}},
        std::vector<PN::SampleTime>{600}, 1);
    std::vector<PN::SampleTime> images;
    // Source frame 150 lies 50 frames into the range that is played twice, so it has two images: 0
    // + 50 and 500 + 50.
    node->TransformPositions(images, 150, 0, 0);
    EXPECT_EQ(images, (std::vector<PN::SampleTime>{50, 550}));
    PN::SampleTime pos = 150;
    // The single-position form changes `pos` in place, gives the first image only, and returns
    // whether a piece contains the position.
    EXPECT_TRUE(node->TransformPosition(pos, 0, 0, true));
    EXPECT_EQ(pos, 50);
    pos = 250; // between the pieces' sources: the start of the last piece that ended before it
    EXPECT_FALSE(node->TransformPosition(pos, 0, 0, true));
    EXPECT_EQ(pos, 500);
    pos = 250;
    // With the last argument false the map runs from the node to its source: frame 250 is 50
    // frames into the piece at 200, which reads from 300, hence 350.
    EXPECT_TRUE(node->TransformPosition(pos, 0, 0, false));
    EXPECT_EQ(pos, 350);
    pos = 450;
    // Frame 450 is in the silence between 300 and 500. It has no source frame, so the position is
    // left as it was.
    EXPECT_FALSE(node->TransformPosition(pos, 0, 0, false));
    EXPECT_EQ(pos, 450);

    MCEnsemble sel(2);
    sel.Channel(0).Add(Range{150, 350});
    MCEnsemble forward(1);
    forward.Channel(0).Add(Range{50, 100});
    forward.Channel(0).Add(Range{200, 250});
    forward.Channel(0).Add(Range{550, 600});
    // Of source frames 150-350 the part up to 200 is played at 50-100 and again at 550-600, and
    // 300-350 is played at 200-250. Frames 200-300 are not played at all.
    EXPECT_EQ(node->TransformEnsemble(sel, 0, true, false), forward);
    MCEnsemble out(1);
    out.Channel(0).Add(Range{90, 210});
    MCEnsemble back(2);
    back.Channel(0).Add(Range{190, 200});
    back.Channel(0).Add(Range{300, 310});
    // Going back, 90-100 is the end of the first piece and gives 190-200, and 200-210 gives
    // 300-310. The gap from 100 to 200 adds nothing, and source channel 1 stays empty.
    EXPECT_EQ(node->TransformEnsemble(out, 0, false, false), back);

    // A marker at the end of a piece's source range is kept at the end of that
    // piece, unless a marker lands on the next piece's start there.
    source->AddMarkers({Marker(200, "end"), Marker(300, "start"), Marker(120, "twice")});
    const Markers& markers = node->GetMarkers();
    std::vector<std::pair<PN::SampleTime, std::string>> got;
    for (int i = 0; i < markers.Size(); ++i)
        got.emplace_back(markers.At(i).Position(), markers.At(i).Name());
    // The marker at 120 appears in both copies, at 20 and 520. The one at 200 sits at the end of
    // the range played twice and gives 100 and 600, the latter being the very end of the node. The
    // list is ordered by position, not in the order the markers were added.
    EXPECT_EQ(got, (std::vector<std::pair<PN::SampleTime, std::string>>{{20, "twice"}, {100, "end"}, {200, "start"},
                                                                     {520, "twice"}, {600, "end"}}));
}

TEST(CombineEffectTest, PiecesThatDoNotFitAreRefused)
{
    auto source = Stereo(100);
    const std::vector<SoundEffectPtr> deps{source};
    // The source has two channels of 100 frames, and each case breaks one rule. A piece of 10
    // frames at 5 ends at 15, past a channel of 10; two pieces at 0 and 5 overlap although both
    // fit into 20.
    struct Case {
        const char* what;
        Combinations pieces;
        std::vector<PN::SampleTime> frameCounts;
        int channels;
    } cases[] = {
        {"a dependency that does not exist", {{{1, 0, 0, 0, 10}}}, {10}, 1},
        {"a negative dependency", {{{-1, 0, 0, 0, 10}}}, {10}, 1},
        {"a channel that does not exist", {{{0, 2, 0, 0, 10}}}, {10}, 1},
        {"a piece beyond the channel", {{{0, 0, 0, 5, 10}}}, {10}, 1},
        {"a piece before the start", {{{0, 0, 0, -5, 10}}}, {10}, 1},
        {"a negative source position", {{{0, 0, -5, 0, 10}}}, {10}, 1},
        {"overlapping pieces", {{{0, 0, 0, 0, 10}, {0, 0, 0, 5, 10}}}, {20}, 1},
        {"more lists than channels", {{}, {}}, {10}, 1},
        {"lengths for other channels", {{}}, {10, 10}, 1},
    };
    for (const Case& c : cases)
        EXPECT_THROW(CombineEffect(deps, c.pieces, c.frameCounts, c.channels), std::invalid_argument) << c.what;
    EXPECT_THROW(CombineEffect({}, Combinations{{{0, 0, 0, 0, 10}}}, {10}, 1), std::invalid_argument);

    // The same pieces in a saved value are refused when read.
    RegisterBuiltInEffects();
    Serial::Value good;
    CombineEffect(deps, Combinations{{{0, 1, 0, 0, 10}}}, {10}, 1).Serialize(good);
    // The unchanged value has to load first; otherwise the refusals below would prove nothing
    // about the changes.
    EXPECT_TRUE(DeserializeEffect(good, deps));
    LogCapture log;
    struct Bad {
        const char* what;
        // One saved field is changed at a time: channel 5 of two, dependency 3 of one, or a length
        // of 4 for a piece of 10 frames. The last change removes a field that has no default.
        std::function<void(Serial::MyValue)> change;
    } bad[] = {
        {"channel", [](Serial::MyValue v) { v.Member("combinations").Element(0).Element(0).Member("dep-chan").Set(5); }},
        {"dependency", [](Serial::MyValue v) { v.Member("combinations").Element(0).Element(0).Member("dep-num").Set(3); }},
        {"length", [](Serial::MyValue v) { v.Member("frameCounts").Element(0).Set(4); }},
        {"missing duration", [](Serial::MyValue v) { v.Member("combinations").Element(0).Element(0).Get().GetObject().erase("duration"); }},
    };
    for (const Bad& b : bad) {
        Serial::Value value = good;
        // The wrapper is passed by value but writes through to `value`, so the change is visible
        // to the load that follows.
        b.change(value);
        EXPECT_FALSE(DeserializeEffect(value, deps)) << b.what;
    }
    // Even the good value fails without dependencies, as its piece names dependency 0.
    EXPECT_FALSE(DeserializeEffect(good, {}));
}

TEST(CombineEffectTest, TheSilentFormReadsSilenceAndSavesEmptyLists)
{
    RegisterBuiltInEffects();
    // This form has no dependency to take a frame rate from, so the rate is given. The channels
    // may differ in length, here 30 and 10 frames.
    CombineEffect silent({30, 10}, 2, 44100);
    Serial::Value saved;
    silent.Serialize(saved);
    Serial::Value expected;
    // Silence is saved as one empty list per channel, so the number of lists still matches the
    // channel count when the node is read.
    Serial::Parse("[[], []]", expected);
    EXPECT_EQ(saved.GetObject().at("combinations"), expected);
    const SoundEffectPtr restored = DeserializeEffect(saved, {});
    ASSERT_TRUE(restored);
    EXPECT_EQ(Render(restored), (std::vector<std::vector<float>>{std::vector<float>(30), std::vector<float>(10)}));
    EXPECT_EQ(MCCacheFrameCounts(restored->GetPreviewCache()), (std::vector<PN::SampleTime>{30, 10}));
}

} // namespace
