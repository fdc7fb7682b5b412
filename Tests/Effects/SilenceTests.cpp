// The silence nodes: silence as long as another node, ranges of a node
// silenced with the overview spliced from the dependency's, and the values
// from scripts or saved documents that must be refused.

#include "EffectStack/EffectRegistry.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/SilenceEffect.h"
#include "EffectStack/support/CachedTesting.h"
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

// The ramp has no zero in it, so a zero in rendered output can only come from silencing, and each
// other value shows which frame it came from. The tests cover silence made to the length of
// another node, then chosen ranges silenced within a node, first by samples and then by overview.
// The last test sets the two ways in against each other: a constructor clips a range that runs
// past the end and throws on values that cannot fit, while restoring a saved value refuses even
// the overlong range.
std::vector<float> Ten()
{
    return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
}

// Adds the ranges as they are given. Nothing here knows the length of a channel, so clipping is
// left to the node that takes the selection.
MCEnsemble Mono(std::vector<Range> ranges)
{
    MCEnsemble sel(1);
    for (const Range& r : ranges)
        sel.Channel(0).Add(r);
    return sel;
}

TEST(SilenceEffectTest, SilenceAsLongAsEachChannelKeepsTheMarkers)
{
    // The lengths differ so that a node using one length for all channels would fail.
    auto source = boost::make_shared<SamplesNode>(
        48000, std::vector<std::vector<float>>{std::vector<float>(1000, 0.5f), std::vector<float>(800, 0.5f)});
    source->AddMarkers({Marker(300, "m")});
    auto node = boost::make_shared<SilenceEffect>(source);
    EXPECT_EQ(node->Durations(), (std::vector<PN::SampleTime>{1000, 800}));
    EXPECT_EQ(MCCacheFrameCounts(node->GetPreviewCache()), (std::vector<PN::SampleTime>{1000, 800}));
    EXPECT_EQ(Render(node), (std::vector<std::vector<float>>{std::vector<float>(1000), std::vector<float>(800)}));
    ASSERT_EQ(node->GetMarkers().Size(), 1);
    EXPECT_EQ(node->GetMarkers().At(0).Position(), 300);

    auto empty = boost::make_shared<SilenceEffect>(2, 44100, 0);
    EXPECT_EQ(MCCacheFrameCounts(empty->GetPreviewCache()), (std::vector<PN::SampleTime>{0, 0}));
    // Room for 4 frames of 2 channels. A node without frames must return 0 for the read, not
    // silence.
    std::vector<float> buffer(8, -1.0f);
    EXPECT_EQ(empty->MakeSoundData(false)->GetSamples(buffer.data(), 0, 4), 0);
}

TEST(SilenceSelEffectTest, SilencesTheRangesAndClipsThemToTheChannel)
{
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{Ten()});
    // The second range reaches 10 frames past the end and is cut to [8, 10), which Selection()
    // then reports.
    auto node = boost::make_shared<SilenceSelEffect>(source, Mono({{2, 4}, {8, 20}}));
    EXPECT_EQ(node->Selection(), Mono({{2, 4}, {8, 10}}));
    EXPECT_EQ(Render(node), (std::vector<std::vector<float>>{{1, 2, 0, 0, 5, 6, 7, 8, 0, 0}}));

    std::vector<float> part(4);
    // Starts inside the silenced range and runs out of it: frame 3 is zero, frames 4 to 6 are the
    // source's 5, 6 and 7.
    ASSERT_EQ(node->MakeSoundData(false)->GetSamplesForChannel(0, part.data(), 3, 4), 4);
    EXPECT_EQ(part, (std::vector<float>{0, 5, 6, 7}));
}

TEST(SilenceSelEffectTest, TheOverviewIsTheDependencysWithEmptyRuns)
{
    // The signal swings between -0.75 and 0.75 with every frame, so no stretch of the source
    // itself could pass for silence.
    std::vector<float> loud(300000);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = (i % 2) ? 0.75f : -0.75f;
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{loud, loud});
    MCEnsemble sel(2);
    sel.Channel(0).Add(Range{1000, 50000});
    // Runs 100000 frames past the end. The overview must still have 300000 frames, not grow to
    // 400000.
    sel.Channel(0).Add(Range{200000, 400000});
    auto node = boost::make_shared<SilenceSelEffect>(source, sel);
    const MCCache trees = node->GetPreviewCache();
    EXPECT_EQ(MCCacheFrameCounts(trees), (std::vector<PN::SampleTime>{300000, 300000}));

    // Silenced frames show as empty runs, the rest as the dependency's overview.
    const CacheNodePtr& shown = trees[0];
    const CacheNodePtr below = source->GetPreviewCache()[0];
    struct Piece {
        // The pieces cover the channel without gaps or overlaps, with the last one ending at the
        // clipped length, so each frame of the overview is compared once.
        PN::SampleTime begin, end;
        bool silent;
    } pieces[] = {{0, 1000, false}, {1000, 50000, true}, {50000, 200000, false}, {200000, 300000, true}};
    for (const Piece& p : pieces) {
        // A CacheNode built from a length alone stands for a run without sound. The other pieces
        // are cut from the dependency's overview at the same frames, since silencing shifts
        // nothing.
        const CacheNodePtr expected =
            p.silent ? CacheNodePtr(new CacheNode(p.end - p.begin)) : below->SubSet(below, p.begin, p.end);
        std::string why;
        EXPECT_TRUE(SameOverview(shown->SubSet(shown, p.begin, p.end), expected, why, 1))
            << "frames " << p.begin << " to " << p.end << ": " << why;
    }
    // An untouched channel shares the dependency's tree outright.
    EXPECT_EQ(trees[1]->FrameCount(), source->GetPreviewCache()[1]->FrameCount());
}

TEST(SilenceTest, ValuesThatDoNotFitAreRefused)
{
    auto source = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{Ten()});
    EXPECT_THROW(SilenceEffect(-1, 48000, 10), std::invalid_argument);
    EXPECT_THROW(SilenceEffect(2, 48000, -10), std::invalid_argument);
    EXPECT_THROW(SilenceEffect(48000, {10, -1}), std::invalid_argument);
    EXPECT_THROW(SilenceSelEffect(source, MCEnsemble(2)), std::invalid_argument);

    RegisterBuiltInEffects();
    Serial::Value silence, silenceSel;
    // Two values that restore as they stand. Each row below changes one thing in one of them or
    // passes other dependencies.
    SilenceEffect(1, 48000, 10).Serialize(silence);
    SilenceSelEffect(source, Mono({{2, 4}})).Serialize(silenceSel);
    auto stereo = boost::make_shared<SamplesNode>(48000, std::vector<std::vector<float>>{Ten(), Ten()});
    struct Case {
        const char* what;
        // A reference, so all rows share the two base values; the loop therefore has to change a
        // copy.
        const Serial::Value& base;
        std::function<void(Serial::Value&)> change;
        std::vector<SoundEffectPtr> dependencies;
    } cases[] = {
        {"a negative duration", silence, [](Serial::Value& v) { Serial::MyValue(v).Member("durations").Element(0).Set(-5); }, {}},
        {"more durations than channels", silence, [](Serial::Value& v) { Serial::MyValue(v).Member("durations").SetArraySize(2); }, {}},
        {"no durations", silence, [](Serial::Value& v) { v.GetObject().erase("durations"); }, {}},
        {"a range beyond the end", silenceSel,
         [](Serial::Value& v) {
             MCEnsemble far(1);
             // One frame past the end of the ten. The constructor would clip this range, but a
             // saved one is refused.
             far.Channel(0).Add(Range{5, 11});
             Serial::MyValue(v).Member("sel").Set(far);
         },
         {source}},
        {"a range before the start", silenceSel,
         [](Serial::Value& v) {
             MCEnsemble far(1);
             // Begins three frames before the start, so the lower bound is checked as well as the
             // upper.
             far.Channel(0).Add(Range{-3, 2});
             Serial::MyValue(v).Member("sel").Set(far);
         },
         {source}},
        {"a selection of two channels", silenceSel, [](Serial::Value& v) { Serial::MyValue(v).Member("sel").Set(MCEnsemble(2)); }, {source}},
        {"a stereo dependency", silenceSel, [](Serial::Value&) {}, {stereo}},
        {"no dependency", silenceSel, [](Serial::Value&) {}, {}},
    };
    LogCapture log;
    for (const Case& c : cases) {
        // Copied per row, or the change made by one row would remain in the base and spoil the
        // rows after it.
        Serial::Value value = c.base;
        c.change(value);
        EXPECT_FALSE(DeserializeEffect(value, c.dependencies)) << c.what;
    }
    // The unchanged values restore.
    EXPECT_TRUE(DeserializeEffect(silence, {}));
    // Needed to give the refusals meaning: if the base values could not be restored at all, every
    // row above would pass without testing its change.
    EXPECT_TRUE(DeserializeEffect(silenceSel, {source}));
}

} // namespace
