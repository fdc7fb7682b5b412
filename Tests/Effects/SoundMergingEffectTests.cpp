// The merging node: one node spliced into another at a position, with its
// overview, positions, selections and markers, and positions or shapes that
// do not fit refused.

#include "EffectStack/EffectRegistry.h"
#include "Effects/CombineConversion.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/SoundMergingEffect.h"
#include "Effects/support/EffectsTesting.h"
#include "MetaData/Markers.h"
#include "Utils/Serial.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Splices one SamplesNode into another with SoundMergingEffect and checks what the result reports
// about samples, positions, selections and markers. Dependency 0 is the node that is cut open and
// dependency 1 the one that goes in, and the transforms take that number to choose whose frames
// are meant. Channels are handled separately, so an empty channel in the second node leaves its
// counterpart unmoved. Later tests flatten the merge into a combine node and restore it from a
// saved value.
TEST(SoundMergingEffectTest, TheSecondNodeGoesInWholeAtThePosition)
{
    auto first = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>{Counting(1000, 0), Counting(1000, 0)});
    auto second =
        boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>{Counting(1000, 5000), std::vector<float>()});
    auto node = boost::make_shared<SoundMergingEffect>(first, second, 400);
    const auto samples = Render(node);
    ASSERT_EQ(samples[0].size(), 2000u);
    EXPECT_EQ(samples[0][399], 399.0f);
    EXPECT_EQ(samples[0][400], 5000.0f);
    EXPECT_EQ(samples[0][1399], 5999.0f);
    EXPECT_EQ(samples[0][1400], 400.0f);
    EXPECT_EQ(samples[1], first->Channels()[1]); // nothing goes into the empty channel
    EXPECT_EQ(MCCacheFrameCounts(node->GetPreviewCache()), (std::vector<PN::SampleTime>{2000, 1000}));

    // For dependency 0 the insert position itself moves behind the new frames, 400 to 1400, and
    // anything inside them falls back to 400 with no image. For dependency 1 the offset is 400, so
    // 700 returns to 300; positions outside its part are clamped to its ends, 100 to 0 and 1500 to
    // 1000, also with no image.
    struct Case {
        int dep;
        bool forward;
        PN::SampleTime pos, expected;
        bool image;
    } cases[] = {{0, true, 100, 100, true},   {0, true, 400, 1400, true},  {0, false, 1500, 500, true},
                 {0, false, 700, 400, false}, {1, true, 10, 410, true},    {1, false, 100, 0, false},
                 {1, false, 700, 300, true},  {1, false, 1500, 1000, false}};
    for (const Case& c : cases) {
        PN::SampleTime pos = c.pos;
        EXPECT_EQ(node->TransformPosition(pos, 0, c.dep, c.forward), c.image) << c.dep << " " << c.pos;
        EXPECT_EQ(pos, c.expected) << c.dep << " " << c.pos << (c.forward ? " forward" : " backward");
    }
    // Channel 1 receives nothing, so a position past 400 stays where it is.
    PN::SampleTime onEmpty = 700;
    EXPECT_TRUE(node->TransformPosition(onEmpty, 1, 0, true));
    EXPECT_EQ(onEmpty, 700);

    // A selection of exactly the inserted frames is all of the second node and nothing of the
    // first.
    MCEnsemble spliced(2);
    spliced.Channel(0).Add(Range{400, 1400});
    MCEnsemble whole(2);
    whole.Channel(0).Add(Range{0, 1000});
    EXPECT_EQ(node->TransformEnsemble(spliced, 1, false, false), whole);
    EXPECT_EQ(node->TransformEnsemble(spliced, 0, false, false), MCEnsemble(2));
    // A selection across the insert position is split there, and its second half moves by 1000.
    MCEnsemble across(2);
    across.Channel(0).Add(Range{300, 500});
    MCEnsemble split(2);
    split.Channel(0).Add(Range{300, 400});
    split.Channel(0).Add(Range{1400, 1500});
    EXPECT_EQ(node->TransformEnsemble(across, 0, true, false), split);

    // The markers are added after the merge was built and must still appear: "start" moves from 0
    // to 400, and "at" from 400 to 1400.
    first->AddMarkers({Marker(400, "at")});
    second->AddMarkers({Marker(0, "start")});
    const Markers& markers = node->GetMarkers();
    ASSERT_EQ(markers.Size(), 2);
    EXPECT_EQ(markers.At(0).Position(), 400);
    EXPECT_EQ(markers.At(0).Name(), "start");
    EXPECT_EQ(markers.At(1).Position(), 1400);
}

// Inserting where a marker is moves the marker behind what went in; the
// combine node the merge is flattened into leaves no copy of it in front,
// whichever channels the insertion has.
TEST(SoundMergingEffectTest, AMarkerAtTheInsertPositionMovesOnceWhenFlattened)
{
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto first = boost::make_shared<SamplesNode>(
            8000, std::vector<std::vector<float>>(size_t(channels), Counting(1000, 0)));
        auto second = boost::make_shared<SamplesNode>(
            8000, std::vector<std::vector<float>>(size_t(channels), Counting(300, 5000)));
        // One marker lies before the insertion, one on it and one at the very end of the sound.
        // With 300 frames going in at 400 they land at 100, 700 and 1300.
        first->AddMarkers({Marker(100, "before"), Marker(400, "at"), Marker(1000, "end")});
        const SoundEffectPtr flat =
            ConvertToCombineEffect(boost::make_shared<SoundMergingEffect>(first, second, 400));
        ASSERT_TRUE(flat);
        std::vector<std::pair<PN::SampleTime, std::string>> got;
        for (const Marker& m : flat->GetMarkers().List())
            got.emplace_back(m.Position(), m.Name());
        // Comparing the complete list also rules out a second "at" left at 400.
        EXPECT_EQ(got, (std::vector<std::pair<PN::SampleTime, std::string>>{
                           {100, "before"}, {700, "at"}, {1300, "end"}}));
    }
}

TEST(SoundMergingEffectTest, WhatDoesNotFitIsRefused)
{
    auto stereo = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>(2, std::vector<float>(100)));
    auto mono = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>(1, std::vector<float>(100)));
    {
        AssertionCapture assertions;
        EXPECT_THROW(SoundMergingEffect(stereo, mono, 10), std::invalid_argument);
    }
    // Position 101 is one past the end of 100 frames; 100 itself is accepted below, where it
    // appends the second node.
    EXPECT_THROW(SoundMergingEffect(stereo, stereo, 101), std::invalid_argument);
    EXPECT_THROW(SoundMergingEffect(stereo, stereo, -1), std::invalid_argument);

    RegisterBuiltInEffects();
    Serial::Value saved;
    SoundMergingEffect(stereo, stereo, 100).Serialize(saved);
    // The saved value is restored with its two dependencies handed over separately, in the same
    // order as in the constructor.
    auto restored = boost::dynamic_pointer_cast<SoundMergingEffect>(DeserializeEffect(saved, {stereo, stereo}));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->MergePosition(), 100);
    LogCapture log;
    // The constructor's limit also applies to a saved position: 500 does not fit in 100 frames,
    // and the answer is a null pointer, not an exception.
    Serial::MyValue(saved).Member("merge-pos").Set(500);
    EXPECT_FALSE(DeserializeEffect(saved, {stereo, stereo}));
    EXPECT_FALSE(DeserializeEffect(saved, {stereo}));
}

} // namespace
