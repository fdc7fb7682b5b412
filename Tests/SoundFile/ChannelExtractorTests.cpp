/*
 * Checks views that rearrange the channels of a sound, both over data that can be read at any
 * position and over a source that is read in sequence. Each output channel is given by an entry
 * naming an input channel, with -1 for an empty one; a ChannelSet can take the place of the list.
 * The inputs are ramps whose sample values tell frame and channel, so one output frame shows where
 * each of its samples came from.
 */
#include "SoundFile/ChannelExtractor.h"
#include "Utils/ChannelSet.h"

#include "SoundFile/support/SampleTestSupport.h"

#include <gtest/gtest.h>

using namespace PN;
using PN::SampleTest::MemoryData;
using PN::SampleTest::RampSource;

namespace {

// Stereo data of 100 and 60 frames: sample (f, c) is f + 1000 * c.
std::shared_ptr<MemoryData> UnevenStereo()
{
    std::vector<std::vector<float>> channels(2);
    for (int f = 0; f < 100; ++f)
        channels[0].push_back(static_cast<float>(f));
    for (int f = 0; f < 60; ++f)
        channels[1].push_back(static_cast<float>(f + 1000));
    return std::make_shared<MemoryData>(48000, std::move(channels));
}

} // namespace

TEST(ChannelExtractorData, PicksRepeatsAndEmptiesChannels)
{
    constexpr float Z = 0.0f;
    struct Case {
        const char* name;
        std::vector<int> entries;
        std::vector<PN::SampleTime> frameCounts;
        // Frames 58 and 62 of an interleaved read of 100 frames from 0.
        std::vector<float> frame58, frame62;
    } cases[] = {
        {"swap", {1, 0}, {60, 100}, {1058, 58}, {Z, 62}},
        {"repeat", {0, 0}, {100, 100}, {58, 58}, {62, 62}},
        {"pick one", {1}, {60}, {1058}, {}},
        {"empty channel", {0, -1}, {100, 0}, {58, Z}, {62, Z}},
        {"repeat and reorder", {1, 0, 1}, {60, 100, 60}, {1058, 58, 1058}, {Z, 62, Z}},
    };
    for (const auto& c : cases) {
        auto view = MakeChannelExtractorData(UnevenStereo(), c.entries);
        const int channels = static_cast<int>(c.entries.size());
        ASSERT_EQ(view->ChannelCount(), channels) << c.name;
        EXPECT_EQ(view->FrameCounts(), c.frameCounts) << c.name;
        // The buffer starts at -1, so a zero found later was written by the view as padding and is
        // not left over.
        std::vector<float> out(static_cast<size_t>(100 * channels), -1.0f);
        const int n = view->GetSamples(out.data(), 0, 100);
        EXPECT_EQ(n, view->MaxFrameCount()) << c.name;
        // Picking just the 60-frame channel gives 60 frames, so frame 62 does not exist there; the
        // frame comparisons are for views that fill all 100.
        if (n < 100)
            continue;
        // Channel 1 ends at frame 60, so frame 58 lies inside it and frame 62 behind its end. With
        // two channels, frame 58 is floats 116 and 117 of the buffer.
        EXPECT_EQ(std::vector<float>(out.begin() + 58 * channels, out.begin() + 59 * channels), c.frame58) << c.name;
        EXPECT_EQ(std::vector<float>(out.begin() + 62 * channels, out.begin() + 63 * channels), c.frame62) << c.name;
    }
}

TEST(ChannelExtractorData, EmptyChannelReadsNothingOnItsOwn)
{
    auto view = MakeChannelExtractorData(MemoryData::Ramp(1, 100), std::vector<int>{0, -1});
    std::vector<float> out(200, -1.0f);
    EXPECT_EQ(view->GetSamples(out.data(), 0, 100), 100);
    EXPECT_EQ(out[199], 0.0f);
    // By itself the empty channel has 0 frames and the read returns 0; in the interleaved read
    // above it is padded with zeros to the length of channel 0.
    EXPECT_EQ(view->GetSamplesForChannel(1, out.data(), 0, 100), 0);
    EXPECT_EQ(view->GetSamplesForChannel(0, out.data(), 10, 5), 5);
    EXPECT_EQ(out[0], 10.0f);
}

TEST(ChannelExtractorSource, PicksRepeatsAndEmptiesChannels)
{
    struct Case {
        const char* name;
        std::vector<int> entries;
        std::vector<float> frame7;
    } cases[] = {
        {"pick channel 1", {1}, {1007}},
        {"swap", {1, 0}, {1007, 7}},
        {"repeat", {2, 2, 0}, {2007, 2007, 7}},
        {"empty channel", {-1, 0}, {0, 7}},
    };
    for (const auto& c : cases) {
        auto input = std::make_shared<RampSource>(3, 1000, 64);
        auto source = MakeChannelExtractorSource(input, c.entries);
        const int channels = static_cast<int>(c.entries.size());
        std::vector<float> out(static_cast<size_t>(100 * channels), -1.0f);
        // Every read returns what the input returned.
        EXPECT_EQ(source->GetSamples(out.data(), 100), 64) << c.name;
        EXPECT_EQ(std::vector<float>(out.begin() + 7 * channels, out.begin() + 8 * channels), c.frame7) << c.name;
        // A request for 100 frames that yields 64 is passed on as it is: the extractor does not
        // read the input again to fill the rest.
        EXPECT_EQ(input->reads, 1) << c.name;
    }
}

TEST(ChannelExtractorSource, StopReachesTheInput)
{
    auto input = std::make_shared<RampSource>(2, 10, 10);
    auto source = MakeChannelExtractorSource(input, std::vector<int>{1});
    source->Stop();
    EXPECT_EQ(input->stops, 1);
}

TEST(ChannelExtractor, ChannelSetsGiveTheirChannelsInOrder)
{
    // Inserted as 2, 0 but delivered in ascending order: output channel 0 is input channel 0 and
    // output channel 1 is input channel 2.
    ChannelSet set;
    set.Insert(2);
    set.Insert(0);
    auto view = MakeChannelExtractorData(MemoryData::Ramp(3, 10), set);
    std::vector<float> out(20);
    // The data has 10 frames, so a read of 10 from frame 4 is cut to the 6 that remain.
    ASSERT_EQ(view->GetSamples(out.data(), 4, 10), 6);
    EXPECT_EQ(out[0], 4.0f);
    EXPECT_EQ(out[1], 2004.0f);

    auto source = MakeChannelExtractorSource(std::make_shared<RampSource>(3, 10, 10), set);
    ASSERT_EQ(source->ChannelCount(), 2);
    ASSERT_EQ(source->GetSamples(out.data(), 10), 10);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[3], 2001.0f);
}
