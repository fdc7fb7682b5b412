// The inserter node: insertion at a position against a head/insert/tail
// concatenation made by sox (with and without a cache file, with a head
// trim), replace mode, channel maps (the cache keeps each used channel once,
// channels that receive nothing keep their frames and their positions), the
// announced length of a stream still being written, and saved maps that do
// not fit refused.

#include "EffectStack/EffectRegistry.h"
#include "Effects/RegisterBuiltInEffects.h"
#include "Effects/SoundInserterEffect.h"
#include "Effects/support/EffectsTesting.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/Serial.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace PN;
using namespace PN::Testing;

namespace {

// Puts a short sound into a SamplesNode through SoundInserterEffect and compares the rendered
// samples, overview lengths, positions and selections with expected ones. DataOf supplies sound
// data that can be read at once, while SourceOf wraps the same data as a stream, which has to be
// run through ProcessToEnd before its samples are checked. In the channel map the index is a
// channel of the node, the value is a channel of the sound, and -1 means nothing is inserted
// there; an empty map pairs the channels in order. Saved nodes are changed and restored at the end
// to see which are refused.
class SoundInserterEffectTest : public ScratchCacheTest {};

SoundDataPtr DataOf(const std::vector<std::vector<float>>& channels, double rate = 8000)
{
    return boost::make_shared<SamplesNode>(rate, channels)->MakeSoundData(false);
}

// A stream selects the constructor whose fifth argument is the announced length in frames; with
// DataOf the same place holds the flag for a cache file.
SoundSourcePtr SourceOf(const std::vector<std::vector<float>>& channels, double rate = 8000)
{
    return std::make_shared<SoundDataSource>(DataOf(channels, rate), false, 0);
}

TEST_F(SoundInserterEffectTest, InsertionMatchesASoxConcatenation)
{
    if (!HaveSox()) {
        GTEST_SKIP() << "sox is not installed";
    }
    const std::string in = scratch_ / "in.wav", ins = scratch_ / "ins.wav";
    // 32-bit float files keep sox from rounding to integer steps, which lets the rendered samples
    // be compared for exact equality below.
    Sox({"-n", "-r", "22050", "-c", "2", "-e", "floating-point", "-b", "32", in, "synth", "1", "sine", "300",
         "pinknoise", "gain", "-3"});
    // 0.3 s at 22050 Hz is 6615 frames, the figure the inserted frame count is checked against.
    Sox({"-n", "-r", "22050", "-c", "2", "-e", "floating-point", "-b", "32", ins, "synth", "0.3", "square", "50",
         "whitenoise", "gain", "-6"});
    const PN::SampleTime position = 7000;
    struct Case {
        const char* name;
        PN::SampleTime trim;
        bool cacheFile;
    } cases[] = {{"no cache file", 0, false}, {"cache file", 0, true}, {"head trim", 123, true}};
    const std::string head = scratch_ / "head.wav", tail = scratch_ / "tail.wav";
    // The "s" suffix makes sox count in samples; without it 7000 would be read as seconds.
    Sox({in, head, "trim", "0", std::to_string(position) + "s"});
    Sox({in, tail, "trim", std::to_string(position) + "s"});
    auto below = boost::make_shared<SamplesNode>(22050, SoxRead(in, 2));
    for (const Case& c : cases) {
        const std::string trimmed = scratch_ / "trimmed.wav", ref = scratch_ / "ref.wav";
        // The reference is trimmed by sox and the node is given the untrimmed sound with the trim
        // as a number, so both must drop the same leading frames. A trim of 0 copies the whole
        // sound.
        Sox({ins, trimmed, "trim", std::to_string(c.trim) + "s"});
        Sox({head, trimmed, tail, ref});
        const auto expected = SoxRead(ref, 2);
        auto node = boost::make_shared<SoundInserterEffect>(DataOf(SoxRead(ins, 2), 22050), position,
                                                            std::vector<int>{}, below, c.cacheFile, false, c.trim,
                                                            false);
        EXPECT_EQ(node->InsertedFrameCount(), 6615 - c.trim) << c.name;
        // The same samples are expected three times: before processing, as the player reads them,
        // and after processing, when a node with a cache file has it filled. Rendering after
        // ProcessToEnd alone would not cover reading from the sound itself.
        EXPECT_EQ(Render(node), expected) << c.name;
        EXPECT_EQ(Render(node, true), expected) << c.name << " (player)";
        ASSERT_TRUE(ProcessToEnd(node)) << c.name;
        EXPECT_EQ(Render(node), expected) << c.name << " (processed)";
        // The overview spans the whole result on both channels: 22050 + 6615 = 28665 frames, or
        // 28542 with 123 trimmed.
        EXPECT_EQ(MCCacheFrameCounts(node->GetPreviewCache()),
                  std::vector<PN::SampleTime>(2, PN::SampleTime(expected[0].size())))
            << c.name;
    }
}

TEST_F(SoundInserterEffectTest, ReplaceModeOverwritesAndKeepsPositions)
{
    // Frames 0 to 9 hold their own index, so the three frames written at 4 replace 4, 5 and 6 and
    // the length stays 10.
    auto below = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>{Counting(10, 0)});
    auto node = boost::make_shared<SoundInserterEffect>(DataOf({{-1, -2, -3}}), 4, std::vector<int>{}, below, false,
                                                        true, 0, false);
    EXPECT_EQ(Render(node), (std::vector<std::vector<float>>{{0, 1, 2, 3, -1, -2, -3, 7, 8, 9}}));
    // The selection covers the replaced part completely and still comes back whole in both
    // directions, since nothing moves in replace mode.
    MCEnsemble sel(1);
    sel.Channel(0).Add(Range{2, 9});
    EXPECT_EQ(node->TransformEnsemble(sel, 0, true, false), sel);
    EXPECT_EQ(node->TransformEnsemble(sel, 0, false, false), sel);
    // The image flag is false strictly inside the replaced frames, at 5 and 6. Both edges, 4 and
    // 7, still have a counterpart. The position itself is unchanged even where the answer is
    // false.
    struct Case {
        PN::SampleTime pos;
        bool image;
    } cases[] = {{4, true}, {5, false}, {6, false}, {7, true}, {9, true}};
    for (const Case& c : cases) {
        PN::SampleTime p = c.pos;
        EXPECT_EQ(node->TransformPosition(p, 0, 0, true), c.image) << c.pos;
        EXPECT_EQ(p, c.pos) << c.pos;
    }
}

TEST_F(SoundInserterEffectTest, ChannelsThatReceiveNothingKeepTheirPositions)
{
    // 50 frames go in at 100 of 300 on channels 0 and 2; channel 1 receives nothing.
    std::vector<std::vector<float>> three(3, Counting(300, 0));
    auto below = boost::make_shared<SamplesNode>(8000, three);
    // The sound has two channels for a node of three; the map sends its channel 1 to the node's
    // channel 2.
    std::vector<std::vector<float>> sound(2, std::vector<float>(50, -1.0f));
    auto node = boost::make_shared<SoundInserterEffect>(SourceOf(sound), 100, std::vector<int>{0, -1, 1}, below, 0,
                                                        false, 0, false);
    ASSERT_TRUE(ProcessToEnd(node));
    // The overview build follows what the stream has delivered.
    EXPECT_EQ(MCCacheFrameCounts(node->GetPreviewCache()), (std::vector<PN::SampleTime>{350, 300, 350}));
    EXPECT_EQ(node->InsertedFrameCount(), 50);
    const auto out = Render(node);
    EXPECT_EQ(out[1], three[1]);
    // Forward, a position at the insert point stays in front of the new frames (100 to 100), while
    // 150 moves by 50 to 200. Backward, 120 and 149 lie inside the insertion and fall back to 100
    // with no image, and 200 returns to 150. Channel 1 keeps its positions, even the numbers that
    // lie within the insertion on the other channels.
    struct Case {
        int channel;
        PN::SampleTime pos;
        bool forward;
        PN::SampleTime expected;
        bool image;
    } cases[] = {
        {0, 100, true, 100, true},  {0, 150, true, 200, true},  {1, 150, true, 150, true},
        {0, 120, false, 100, false}, {0, 200, false, 150, true}, {1, 120, false, 120, true},
        {2, 149, false, 100, false},
    };
    for (const Case& c : cases) {
        PN::SampleTime p = c.pos;
        EXPECT_EQ(node->TransformPosition(p, c.channel, 0, c.forward), c.image) << c.channel << " " << c.pos;
        EXPECT_EQ(p, c.expected) << c.channel << " " << c.pos;
    }
    MCEnsemble sel(3);
    for (int c = 0; c < 3; ++c)
        sel.Channel(c).Add(Range{90, 160});
    // On the receiving channels 90 to 160 is cut at 100 and the rest moves by 50, so the inserted
    // frames are not selected. Going backward, the two pieces meet at 100 and must join into one
    // range again.
    MCEnsemble forward(3);
    forward.Channel(0).Add(Range{90, 100});
    forward.Channel(0).Add(Range{150, 210});
    forward.Channel(1).Add(Range{90, 160});
    forward.Channel(2) = forward.Channel(0);
    EXPECT_EQ(node->TransformEnsemble(sel, 0, true, false), forward);
    EXPECT_EQ(node->TransformEnsemble(forward, 0, false, false), sel);
}

TEST_F(SoundInserterEffectTest, TheCacheKeepsEachUsedChannelOnce)
{
    std::vector<std::vector<float>> six;
    for (int c = 0; c < 6; ++c)
        six.push_back(Counting(20, float(100 * c)));
    // Sound channel c is constant at -1 - c while the node below holds no negative samples, so a
    // wrong sample shows which channel it was read from.
    std::vector<std::vector<float>> sound;
    for (int c = 0; c < 6; ++c)
        sound.push_back(std::vector<float>(5, float(-1 - c)));
    auto below = boost::make_shared<SamplesNode>(8000, six);
    auto node = boost::make_shared<SoundInserterEffect>(SourceOf(sound), 10, std::vector<int>{0, -1, 2, 5, 3, 0},
                                                        below, 0, false, 0, false);
    // The map uses sound channels 0, 2, 5, 3 and 0 again, which the cache keeps sorted and without
    // the repeat. Sound channel 2 is therefore at index 1 of the cache, and asking for the unused
    // channel 1 is a logic error.
    EXPECT_EQ(node->CachedChannels(), (std::vector<int>{0, 2, 3, 5}));
    EXPECT_EQ(node->CachedChannel(2), 1);
    EXPECT_THROW(node->CachedChannel(1), std::logic_error);
    ASSERT_TRUE(ProcessToEnd(node));
    EXPECT_EQ(node->CacheFile().ChannelCount(), 4);
    const auto out = Render(node);
    const int from[] = {0, -1, 2, 5, 3, 0};
    // The expected result is built from the same map: channel 3 reads sound channel 5, so five
    // frames of -6 go in at 10, and channel 1 stays as it was.
    for (int c = 0; c < 6; ++c) {
        std::vector<float> expected = six[size_t(c)];
        if (from[c] >= 0)
            expected.insert(expected.begin() + 10, 5, float(-1 - from[c]));
        EXPECT_EQ(out[size_t(c)], expected) << "channel " << c;
    }
}

TEST_F(SoundInserterEffectTest, LengthsWithoutADependency)
{
    // With no node below, the channel count and the length come from the sound alone.
    auto stereo = boost::make_shared<SoundInserterEffect>(DataOf(std::vector<std::vector<float>>(2, Counting(1000, 0))),
                                                          0, std::vector<int>{}, nullptr, true, false, 0, false);
    EXPECT_EQ(stereo->ChannelCount(), 2);
    MCEnsemble area(2);
    area.Channel(0).Add(Range{0, 1000});
    area.Channel(1).Add(Range{0, 1000});
    EXPECT_EQ(stereo->Area(), area);
    // The length of sound data is known at once, so the overview has its full size before any
    // processing.
    EXPECT_EQ(MCCacheFrameCounts(stereo->GetPreviewCache()), (std::vector<PN::SampleTime>{1000, 1000}));

    auto trimmed = boost::make_shared<SoundInserterEffect>(DataOf({Counting(2000, 0)}), 0, std::vector<int>{},
                                                           nullptr, true, false, 500, false);
    EXPECT_EQ(trimmed->InsertedFrameCount(), 1500);
    // Dropping 500 of 2000 frames leaves 1500, the first of which holds 500. The same is expected
    // again once the node is processed.
    EXPECT_EQ(Render(trimmed)[0], Counting(1500, 500));
    ASSERT_TRUE(ProcessToEnd(trimmed));
    EXPECT_EQ(Render(trimmed)[0], Counting(1500, 500));
    EXPECT_EQ(MCCacheFrameCounts(trimmed->GetPreviewCache()), (std::vector<PN::SampleTime>{1500}));

    // A stream still being written shows and plays to its announced length.
    auto announced = boost::make_shared<SoundInserterEffect>(SourceOf({Counting(300, 0), Counting(300, 0)}), 0,
                                                             std::vector<int>{}, nullptr, 10000, false, 0, false);
    // The source holds 300 frames and nothing has been processed, so the 10000 can only come from
    // the announcement.
    EXPECT_EQ(MCCacheFrameCounts(announced->GetPreviewCache()), (std::vector<PN::SampleTime>{10000, 10000}));
    EXPECT_EQ(announced->MakeSoundData(true)->FrameCounts(), (std::vector<PN::SampleTime>{10000, 10000}));
}

// What an export may read without processing the node first: inserted sound
// data without a cache file always; with one only until its processing
// starts, when its filler begins to read the same decoder; a stream never.
// Processed, each reads as processed.
TEST_F(SoundInserterEffectTest, ReadsAsProcessedOnlyWhileNothingElseReadsItsSound)
{
    const std::vector<std::vector<float>> sound{Counting(4000, 0)};
    // The three nodes are declared as SoundEffectPtr so that the braced list in the loop below has
    // a single element type.
    const SoundEffectPtr inPlace = boost::make_shared<SoundInserterEffect>(DataOf(sound), 0, std::vector<int>{},
                                                                           SoundEffectPtr(), false, false, 0, false);
    const SoundEffectPtr kept = boost::make_shared<SoundInserterEffect>(DataOf(sound), 0, std::vector<int>{},
                                                                        SoundEffectPtr(), true, false, 0, false);
    const SoundEffectPtr streamed = boost::make_shared<SoundInserterEffect>(SourceOf(sound), 0, std::vector<int>{},
                                                                            SoundEffectPtr(), 0, false, 0, false);
    EXPECT_TRUE(inPlace->ReadsAsProcessed());
    EXPECT_TRUE(kept->ReadsAsProcessed());
    EXPECT_FALSE(streamed->ReadsAsProcessed());
    kept->StartProcessing([] {});
    EXPECT_FALSE(kept->ReadsAsProcessed()) << "its filler reads the sound from now on";
    // The loop below processes this node again, so a node that was stopped must be able to start
    // over and reach its end.
    kept->StopProcessing();
    for (const SoundEffectPtr& node : {inPlace, kept, streamed}) {
        ASSERT_TRUE(ProcessToEnd(node));
        EXPECT_TRUE(node->ReadsAsProcessed());
    }
}

TEST_F(SoundInserterEffectTest, WhatDoesNotFitIsRefused)
{
    auto stereo = boost::make_shared<SamplesNode>(8000, std::vector<std::vector<float>>(2, std::vector<float>(100)));
    const auto sound = std::vector<std::vector<float>>(2, std::vector<float>(10));
    // The constructions are wrapped in functions so that they throw inside EXPECT_THROW and not
    // while the table is built. The limits are just exceeded: position 101 for 100 frames below,
    // and a trim of 11 for a sound of 10.
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"channels of different lengths",
         [&] { SoundInserterEffect(DataOf({{1, 2}, {1}}), 0, {}, nullptr, false, false, 0, false); }},
        {"map naming a missing channel",
         [&] { SoundInserterEffect(SourceOf(sound), 0, {0, 2}, stereo, 0, false, 0, false); }},
        {"map of the wrong size", [&] { SoundInserterEffect(SourceOf(sound), 0, {0}, stereo, 0, false, 0, false); }},
        {"position past the end",
         [&] { SoundInserterEffect(DataOf(sound), 101, {}, stereo, false, false, 0, false); }},
        {"other frame rate",
         [&] { SoundInserterEffect(SourceOf(sound, 44100), 0, {}, stereo, 0, false, 0, false); }},
        {"trim longer than the sound",
         [&] { SoundInserterEffect(DataOf(sound), 0, {}, stereo, false, false, 11, false); }},
        {"no sound", [&] { SoundInserterEffect(SoundDataPtr(), 0, {}, stereo, false, false, 0, false); }},
    };
    for (const Case& c : cases)
        EXPECT_THROW(c.make(), std::invalid_argument) << c.name;

    // Needed before DeserializeEffect, which has to find the inserter among the registered
    // effects.
    RegisterBuiltInEffects();
    auto node = boost::make_shared<SoundInserterEffect>(SourceOf(sound), 5, std::vector<int>{1, -1}, stereo, 0, false,
                                                        0, false);
    // Processing comes before saving, so that the saved state describes a filled cache.
    ASSERT_TRUE(ProcessToEnd(node));
    Serial::Value saved;
    node->Serialize(saved);
    // The unchanged value must restore first; otherwise the refusals below would say nothing about
    // the changed members.
    ASSERT_TRUE(DeserializeEffect(saved, {stereo}));
    PNTest::LogCapture log;
    // A cache without the channel the map reads must not read another one instead.
    Serial::MyValue(saved).Member("cached-channels").Set(std::vector<int>{0});
    EXPECT_FALSE(DeserializeEffect(saved, {stereo}));
    // The cached channels are put back to what the map reads before the map is changed, so the
    // second refusal is due to the map alone: one entry for a node of two channels.
    Serial::MyValue(saved).Member("cached-channels").Set(std::vector<int>{1});
    Serial::MyValue(saved).Member("channels").Set(std::vector<int>{1});
    EXPECT_FALSE(DeserializeEffect(saved, {stereo}));
}

} // namespace
