// The scrambling node: ranges extracted against "sox … trim", the worked
// examples of position and selection maps, the overview cut from the
// dependency's, and the saved form.

#include "EffectStack/EffectRegistry.h"
#include "EffectStack/support/CachedTesting.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/ScramblingEffect.h"
#include "Effects/support/EffectsTesting.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// These two ranges are the worked example for most of the tests. The node lays its ranges end to
// end, so source frames 100 to 199 become 0 to 99 and 300 to 399 become 100 to 199, 200 frames in
// all. Positions, selections and the overview must follow that same map, each in its own test. The
// other tests compare extracted samples with sox and check which saved ranges are accepted.
Scrambling TwoRanges()
{
    Scrambling s;
    s.Add(Range{100, 200});
    s.Add(Range{300, 400});
    return s;
}

TEST(ScramblingEffectTest, ExtractingMatchesSoxTrim)
{
    if (!HaveSox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    PNTest::ScratchFolder scratch;
    const std::string in = scratch / "in.wav", ref = scratch / "ref.wav";
    Sox({"-n", "-r", "8000", "-c", "2", "-e", "floating-point", "-b", "32", in, "synth", "7", "sine", "300-3000",
         "pinknoise", "gain", "-3"});
    // The "=" makes sox count from the start of the file, so seconds 1 to 2 and 5 to 6 are kept.
    // At 8000 frames a second these are the ranges below.
    Sox({in, ref, "trim", "1", "=2", "=5", "=6"});
    auto source = boost::make_shared<SamplesNode>(8000, SoxRead(in, 2));
    Scrambling ranges;
    ranges.Add(Range{8000, 16000});
    ranges.Add(Range{40000, 48000});
    auto node = boost::make_shared<ScramblingEffect>(source, ranges);
    EXPECT_EQ(Render(node), SoxRead(ref, 2));
    EXPECT_EQ(MCCacheFrameCounts(node->GetPreviewCache()), (std::vector<PN::SampleTime>{16000, 16000}));
}

TEST(ScramblingEffectTest, PositionsAndSelectionsMapThroughTheRanges)
{
    auto source = boost::make_shared<SourceNode>(1, 48000, 1000);
    auto node = boost::make_shared<ScramblingEffect>(source, TwoRanges());
    // Forward, a position outside the ranges moves to the next kept frame: 250 lies in the hole
    // and goes to 100, where the second range begins, and 1000 goes to the end, 200. Backward, 150
    // is 50 frames into the second range and gives 350.
    struct Case {
        PN::SampleTime pos;
        bool forward;
        PN::SampleTime expected;
        // The expected return value: false when the position had no exact counterpart and was
        // moved to the nearest end. Backward 200 is one past the last frame, so it becomes 399 and
        // reports false.
        bool inside;
    } cases[] = {{250, true, 100, false}, {150, true, 50, true},   {350, true, 150, true}, {50, true, 0, false},
                 {1000, true, 200, false}, {150, false, 350, true}, {200, false, 399, false}, {0, false, 100, true}};
    for (const Case& c : cases) {
        PN::SampleTime pos = c.pos;
        EXPECT_EQ(node->TransformPosition(pos, 0, 0, c.forward), c.inside) << c.pos << (c.forward ? " forward" : "");
        EXPECT_EQ(pos, c.expected) << c.pos << (c.forward ? " forward" : "");
    }
    MCEnsemble source_sel(1);
    source_sel.Channel(0).Add(Range{150, 350});
    MCEnsemble scrambled(1);
    // [150, 200) maps to [50, 100) and [300, 350) to [100, 150). The two pieces touch, so they
    // form a single range.
    scrambled.Channel(0).Add(Range{50, 150});
    EXPECT_EQ(node->TransformEnsemble(source_sel, 0, true, false), scrambled);
    MCEnsemble back(1);
    // The way back splits at scrambled frame 100, and the hole from 200 to 300 stays unselected.
    back.Channel(0).Add(Range{150, 200});
    back.Channel(0).Add(Range{300, 350});
    EXPECT_EQ(node->TransformEnsemble(scrambled, 0, false, false), back);
}

TEST(ScramblingEffectTest, TheOverviewIsCutFromTheDependencys)
{
    auto source = boost::make_shared<SourceNode>(1, 48000, 1000);
    const CacheNodePtr below = source->GetPreviewCache()[0];
    const CacheNodePtr cut = ScrambleCache(below, TwoRanges());
    ASSERT_EQ(cut->FrameCount(), 200);
    std::string why;
    EXPECT_TRUE(SameOverview(cut->SubSet(cut, 0, 100), below->SubSet(below, 100, 200), why, 1)) << why;
    EXPECT_TRUE(SameOverview(cut->SubSet(cut, 100, 200), below->SubSet(below, 300, 400), why, 1)) << why;
    EXPECT_EQ(ScrambleCache(below, Scrambling())->FrameCount(), 0);
    Scrambling beyond;
    // Asks for 300 frames where only 100 exist. The cut overview must keep the full length asked
    // for, so that it still matches the ranges, and the missing 200 frames are padded.
    beyond.Add(Range{900, 1200});
    // Capturing has to begin before the call and ends with GetCapturedStdout, which returns the
    // warning for an exact comparison.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ScrambleCache(below, beyond)->FrameCount(), 300);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ScrambleCache(): the input cache is too short. Padding with silence.\n");
}

TEST(ScramblingEffectTest, SavedRangesRestore)
{
    RegisterBuiltInEffects();
    auto source = boost::make_shared<SourceNode>(2, 48000, 100);
    Serial::Value saved;
    // One list of ranges per channel: 10 + 10 = 20 frames for the first and none for the second,
    // so channels may differ in length and be empty.
    Serial::Parse(R"({"id": "scramble", "scramble": [[[0, 10], [20, 30]], []], "date": 1,
                      "frame-rate": 48000, "channel-count": 2})",
                  saved);
    // The cast gives null both for a failed restore and for a node of another type, so the next
    // check covers both.
    auto node = boost::dynamic_pointer_cast<ScramblingEffect>(DeserializeEffect(saved, {source}));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->Scramblings()[0].Length(), 20);
    EXPECT_EQ(node->Scramblings()[1].Length(), 0);
    EXPECT_EQ(MCCacheFrameCounts(node->GetPreviewCache()), (std::vector<PN::SampleTime>{20, 0}));
    Serial::Value again;
    node->Serialize(again);
    EXPECT_EQ(again.GetObject().at("scramble"), saved.GetObject().at("scramble"));

    LogCapture log;
    AssertionCapture assertions;
    // In turn: a list for one channel where the node has two, ranges in descending order, and a
    // range that starts before frame 0.
    for (const char* bad : {R"([[[0, 10]]])", R"([[[20, 30], [0, 10]], []])", R"([[[-5, 10]], []])"}) {
        Serial::Value value = saved;
        Serial::Value ranges;
        Serial::Parse(bad, ranges);
        value.GetObject()["scramble"] = ranges;
        EXPECT_FALSE(DeserializeEffect(value, {source})) << bad;
    }
    // The constructor reports a wrong channel count by throwing, whereas DeserializeEffect returns
    // null.
    EXPECT_THROW(ScramblingEffect(source, MCScrambling(1)), std::invalid_argument);
}

} // namespace
