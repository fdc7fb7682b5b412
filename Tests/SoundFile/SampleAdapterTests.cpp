/*
 * Checks the adapters that sit between stored samples and a stream that is pulled: one reads
 * stored data as a stream, one offers a stream as addressable data, one shortens data and one
 * reshapes the size of reads. The inputs are mostly ramps whose sample is the frame number plus
 * 1000 per channel, so a delivered value names the source frame it came from. Requests on one
 * adapter run in order, since the position left by one decides what the next one gets. RampSource
 * also records its reads, position and stops, which shows what an adapter asked of its input.
 */
#include "SoundFile/BufferSizeAdapter.h"
#include "SoundFile/SoundDataSource.h"
#include "SoundFile/SoundDataTrunc.h"
#include "Utils/Assert.h"

#include "SoundFile/support/SampleTestSupport.h"

#include <gtest/gtest.h>

using namespace PN;
using PN::SampleTest::MemoryData;
using PN::SampleTest::RampSource;

namespace {

// Frame numbers of a mono ramp read.
std::vector<float> AdapterFrames(std::initializer_list<std::pair<int, int>> runs)
{
    // Each run is half-open, so {{90, 100}, {0, 10}} gives 90 to 99 and then 0 to 9, 20 values in
    // all.
    std::vector<float> frames;
    for (auto [from, to] : runs)
        for (int f = from; f < to; ++f)
            frames.push_back(static_cast<float>(f));
    return frames;
}

} // namespace

TEST(SoundDataSource, ReadsOnceOrInALoop)
{
    struct Case {
        const char* name;
        PN::SampleTime frames;
        bool loop;
        PN::SampleTime start;
        std::vector<PN::SampleTime> requests;
        std::vector<int> results;
        std::vector<float> delivered;
        // Counted from the start offset, not from frame 0: ten frames read from 90 leave it at 10.
        PN::SampleTime position;
    } cases[] = {
        {"once from 90", 100, false, 90, {20, 20}, {10, 0}, AdapterFrames({{90, 100}}), 10},
        {"loop from 90", 100, true, 90, {20}, {20}, AdapterFrames({{90, 100}, {0, 10}}), 20},
        {"loop over nothing", 0, true, 0, {20}, {0}, {}, 0},
        {"loop longer than the data", 3, true, 1, {8}, {8}, AdapterFrames({{1, 3}, {0, 3}, {0, 3}}), 8},
        {"once from before frame 0", 5, false, -2, {4, 4}, {4, 3}, {0, 0, 0, 1, 2, 3, 4}, 7},
    };
    // Starting at -2 gives two frames of silence before frame 0, and these count as delivered: the
    // reads return 0, 0, 0, 1 and then 2, 3, 4. The loop over 3 frames from frame 1 wraps twice
    // inside a single read.
    for (const auto& c : cases) {
        SoundDataSource source(MemoryData::Ramp(1, c.frames), c.loop, c.start);
        std::vector<float> delivered;
        for (size_t i = 0; i < c.requests.size(); ++i) {
            std::vector<float> out(static_cast<size_t>(c.requests[i]));
            const int n = source.GetSamples(out.data(), c.requests[i]);
            EXPECT_EQ(n, c.results[i]) << c.name << " read " << i;
            // Only the n frames reported are kept, so the comparison below covers exactly what the
            // source claims to have delivered.
            delivered.insert(delivered.end(), out.begin(), out.begin() + n);
        }
        EXPECT_EQ(delivered, c.delivered) << c.name;
        EXPECT_EQ(source.Position(), c.position) << c.name;
    }
}

TEST(SoundDataSource, SetPositionCountsFromTheStart)
{
    SoundDataSource source(MemoryData::Ramp(1, 100), false, 40);
    float out[3];
    source.GetSamples(out, 3);
    // Position 0 is the start offset, so the rewind leads back to frame 40, and the position after
    // the second read is 3 again rather than 6.
    source.SetPosition(0);
    ASSERT_EQ(source.GetSamples(out, 3), 3);
    EXPECT_EQ(out[0], 40.0f);
    EXPECT_EQ(source.Position(), 3);
}

TEST(SoundSourceData, PadsTheSourceToItsFrameCounts)
{
    auto source = std::make_shared<RampSource>(1, 600, 128);
    // The source ends after 600 frames and hands out at most 128 a call, so one read of 1000 has
    // to pull at least five times and then write zeros from 600 on. The buffer starts at -1 to
    // tell written zeros from untouched samples.
    SoundSourceData data(source, {1000});
    std::vector<float> out(1000, -1.0f);
    ASSERT_EQ(data.GetSamples(out.data(), 0, 1000), 1000);
    EXPECT_EQ(out[599], 599.0f);
    EXPECT_EQ(out[600], 0.0f);
    EXPECT_EQ(out[999], 0.0f);
    EXPECT_EQ(data.GetSamples(out.data(), 1000, 10), 0);

    auto source2 = std::make_shared<RampSource>(1, 600, 1000);
    SoundSourceData unpadded(source2, {1000});
    unpadded.SetZeroFill(false);
    // Without zero fill the count stops at the frames the source had.
    EXPECT_EQ(unpadded.GetSamples(out.data(), 0, 1000), 600);
}

TEST(SoundSourceData, OutOfOrderReadsSeekOrFail)
{
    std::vector<std::string> failed;
    // Collects the text of each failed check. The test compares it with the literal condition, so
    // rewording that condition changes the expected string.
    SetAssertionHandler([&](const AssertionContext& c) { failed.push_back(c.expression); });

    auto source = std::make_shared<RampSource>(1, 1000, 1000);
    SoundSourceData inOrderOnly(source, {1000});
    std::vector<float> out(100);
    ASSERT_EQ(inOrderOnly.GetSamples(out.data(), 0, 100), 100);
    // AdapterFrames 50.. cannot come from a source that stands at 100: no frames are
    // passed off as the ones asked for.
    std::fill(out.begin(), out.end(), -1.0f);
    EXPECT_THROW(inOrderOnly.GetSamples(out.data(), 50, 10), std::runtime_error);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(failed, (std::vector<std::string>{"first == position_"}));
    // The refused read took nothing from the source, which is what lets the read at 100 below
    // carry on.
    EXPECT_EQ(source->position, 100);
    // Reading on in order still works.
    ASSERT_EQ(inOrderOnly.GetSamples(out.data(), 100, 10), 10);
    EXPECT_EQ(out[0], 100.0f);

    auto seekable = std::make_shared<RampSource>(1, 1000, 1000);
    std::vector<PN::SampleTime> seeks;
    // The callback has to move the source itself; it is handed only the frame to go to.
    SoundSourceData data(seekable, {1000}, [&](PN::SampleTime frame) {
        seeks.push_back(frame);
        seekable->Seek(frame);
    });
    ASSERT_EQ(data.GetSamples(out.data(), 0, 100), 100);
    ASSERT_EQ(data.GetSamples(out.data(), 50, 10), 10);
    EXPECT_EQ(out[0], 50.0f);
    ASSERT_EQ(data.GetSamples(out.data(), 60, 10), 10);
    // Only the step back from 100 to 50 needed a seek. The read at 60 starts where the one at 50
    // ended.
    EXPECT_EQ(seeks, (std::vector<PN::SampleTime>{50}));
    // The handler holds a reference to the local list, so it is taken out before the list goes
    // away.
    SetAssertionHandler({});
}

TEST(SoundSourceData, ChannelsOfOneRangePullTheSourceOnce)
{
    auto source = std::make_shared<RampSource>(2, 1000, 1000);
    SoundSourceData data(source, {1000, 1000});
    std::vector<float> left(100), right(100);
    // The source delivers both channels in one pull, so the second channel's request for the same
    // range has to be answered from what the first one fetched.
    ASSERT_EQ(data.GetSamplesForChannel(0, left.data(), 0, 100), 100);
    ASSERT_EQ(data.GetSamplesForChannel(1, right.data(), 0, 100), 100);
    EXPECT_EQ(source->reads, 1);
    EXPECT_EQ(left[7], 7.0f);
    EXPECT_EQ(right[7], 1007.0f);
}

TEST(SoundDataTrunc, CutsEveryChannel)
{
    auto inner = std::make_shared<MemoryData>(48000, std::vector<std::vector<float>>{std::vector<float>(100, 1.0f),
                                                                                     std::vector<float>(40, 2.0f)});
    // The inner channels hold 100 and 40 frames, yet both report 60 after the cut. A read of 50 at
    // 50 gets only frames 50 to 59, while a cut at 500 leaves the longest length at 100.
    SoundDataTrunc cut(inner, 60);
    EXPECT_EQ(cut.FrameCounts(), (std::vector<PN::SampleTime>{60, 60}));
    std::vector<float> out(200);
    EXPECT_EQ(cut.GetSamples(out.data(), 50, 50), 10);
    EXPECT_EQ(cut.GetSamples(out.data(), 60, 5), 0);
    SoundDataTrunc longer(inner, 500);
    EXPECT_EQ(longer.MaxFrameCount(), 100);
}

TEST(BufferSizeAdapter, ReshapesReads)
{
    struct Case {
        const char* name;
        PN::SampleTime minSize, maxSize, perCall, length;
        std::vector<PN::SampleTime> requests;
        std::vector<int> results;
        std::vector<int> inputReads; // reads reaching the input after each request
    } cases[] = {
        {"fills up to the maximum", 0, 512, 100, 100000, {1000, 300}, {512, 300}, {6, 9}},
        {"returns once it holds the minimum", 256, 512, 100, 100000, {1000}, {300}, {3}},
        {"fixed blocks until the input ends", 2205, 2205, 1000, 5000, {4096, 4096, 4096, 4096}, {2205, 2205, 590, 0},
         {3, 6, 8, 9}},
        {"no limits fill the request", 0, 0, 100, 250, {1000, 10}, {250, 0}, {4, 5}},
    };
    // The read counts are running totals. In the fixed case the first block takes 1000, 1000 and
    // 205 frames; after two blocks 590 of the 5000 frames remain, so the third request makes one
    // read for them and one that finds the end, and the fourth makes one more.
    for (const auto& c : cases) {
        auto input = std::make_shared<RampSource>(2, c.length, c.perCall);
        BufferSizeAdapter adapter(input, c.minSize, c.maxSize);
        PN::SampleTime delivered = 0;
        for (size_t i = 0; i < c.requests.size(); ++i) {
            std::vector<float> out(static_cast<size_t>(c.requests[i] * 2));
            const int n = adapter.GetSamples(out.data(), c.requests[i]);
            EXPECT_EQ(n, c.results[i]) << c.name << " read " << i;
            EXPECT_EQ(input->reads, c.inputReads[i]) << c.name << " read " << i;
            // Channel 1 holds the frame number plus 1000. Counting on from the frames delivered
            // earlier shows a frame lost or repeated between requests as well as inside one.
            for (int f = 0; f < n; ++f)
                ASSERT_EQ(out[static_cast<size_t>(f) * 2 + 1], static_cast<float>(delivered + f + 1000)) << c.name;
            delivered += n;
        }
    }
}

TEST(BufferSizeAdapter, ReportsAMaximumBelowTheMinimumAndPassesStopOn)
{
    std::vector<std::string> failed;
    SetAssertionHandler([&](const AssertionContext& c) { failed.push_back(c.expression); });
    auto input = std::make_shared<RampSource>(1, 10, 10);
    // A size of 0 means no limit, so the check applies only when both are given, as 100 and 50 are
    // here. The adapter is still built after the report and hands Stop to its input.
    BufferSizeAdapter adapter(input, 100, 50);
    EXPECT_EQ(failed, (std::vector<std::string>{"!minSize || !maxSize || maxSize >= minSize"}));
    adapter.Stop();
    EXPECT_EQ(input->stops, 1);
    SetAssertionHandler({});
}
