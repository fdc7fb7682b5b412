// The cache filler: a source streamed into a sample cache file and overview
// trees on background threads, progress taken on the main thread.

#include "PreviewCache/CacheFiller.h"
#include "PreviewCache/support/FillerTesting.h"
#include "PreviewCache/support/TreeTesting.h"
#include "SoundFile/SoundCacheFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <stdexcept>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;
using namespace std::chrono_literals;

namespace {

// Each test wires a source, optionally a destination, to a filler, starts it, then pumps the main
// thread until an update meets the awaited condition; updates arrive only while the pump runs, so
// that wait has to come between Start and the checks. The trees are then compared pair by pair
// with the input samples, and the destination with the same input. Other cases cover read counts,
// failures on either side, stopping and restarting. The expected read counts rest on kBlock being
// the most frames the filler takes in one read.
constexpr PN::SampleTime kBlock = 409600;

// The index runs over interleaved samples, so neighbouring channels hold different values and a
// channel mix-up shows. Values stay within -0.5 and 0.5, and the period of 9973 shares no factor
// with a pair's 20 frames or with kBlock, so a pair or block put in the wrong place does not match
// by accident.
std::vector<float> Ramp(PN::SampleTime frames, int channels)
{
    std::vector<float> samples(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(i % 9973) / 9973.0f - 0.5f;
    return samples;
}

// Every leaf pair of every channel against the frames it covers.
void ExpectTreesMatch(const MCCache& trees, const std::vector<float>& interleaved, int channels)
{
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_EQ(trees.ChannelCount(), channels);
    for (int c = 0; c < channels; ++c) {
        const std::vector<float> samples = Channel(interleaved, channels, c);
        ASSERT_EQ(trees[c]->FrameCount(), static_cast<PN::SampleTime>(samples.size()));
        EXPECT_EQ(CheckWholeTree(trees[c]), "");
        for (const Leaf& leaf : Leaves(trees[c]))
            for (PN::SampleTime i = 0; i < leaf.node->CacheSize() && leaf.node->FrameCount() > 0; ++i) {
                // Pair i of a leaf covers 20 frames from here, and the last pair takes what is
                // left: a leaf of 50 frames has pairs of 20, 20 and 10.
                const PN::SampleTime from = leaf.start + 20 * i;
                const auto n = static_cast<size_t>(std::min<PN::SampleTime>(20, leaf.start + leaf.node->FrameCount() - from));
                const auto expected = PairOf(samples.data() + from, n);
                // Exact equality is meant. NaN never equals itself, so a NaN in either the tree or
                // the expected pair fails here, which makes this the check on damaged input too.
                ASSERT_EQ(leaf.node->CacheSamples()[2 * i], expected.first) << "channel " << c << ", frame " << from;
                ASSERT_EQ(leaf.node->CacheSamples()[2 * i + 1], expected.second) << "channel " << c << ", frame " << from;
            }
    }
}

} // namespace

TEST(CacheFiller, WritesACacheFileLikeTheSourceAndBuildsItsTrees)
{
    ScratchFolder folder;
    const std::string raw = folder.File("signal.f32");
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-R", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32",
                                   "-t", "raw", raw, "synth", "12.5", "sine", "200-7000", "pinknoise"}), "");
    std::vector<float> samples = ReadFloats(raw);
    const PN::SampleTime frames = static_cast<PN::SampleTime>(samples.size() / 2);
    // 12.5 seconds at 48000 frames a second. That is one whole block and 190400 frames more, so
    // the trees are built from more than one append.
    ASSERT_EQ(frames, 600000);
    // What no decoder should give but a damaged float file may: NaN alone, a
    // whole pair of it in one channel, and values past full scale.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Frame 1234 of the first channel lies in pair 61, whose other 19 frames are ordinary numbers
    // that must still decide the pair.
    samples[2 * 1234] = nan;
    // Frames 4000 to 4019 are exactly pair 200, so the second channel has no usable value there at
    // all.
    for (size_t f = 4000; f < 4020; ++f)
        samples[2 * f + 1] = nan;
    // Both loud frames fall in pair 25000, in the second block, one in each channel.
    samples[2 * 500001] = 3.5f;
    samples[2 * 500002 + 1] = -7.0f;
    // The file is written again with the damaged values, since the byte comparison below takes it
    // as the reference.
    PNTest::WriteFile(raw, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));

    struct Case {
        const char* name;
        PN::SampleTime reads; // the most frames a read gives
    } cases[] = {
        {"whole blocks", 1 << 30},
        {"short reads of whole pairs", 150000},
        // A source may return fewer frames than asked before its end, off a pair's edge.
        {"short reads off the pairs' edges", 150001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainThreadPump pump;
        SoundCacheFile cache(48000, 2, CacheFormat::Float);
        // With 150001 frames a read, the second read starts one frame into pair 7500, which must
        // be put together from 1 frame of the first read and 19 of the second.
        auto source = std::make_shared<VectorSource>(samples, 2, 48000, c.reads);
        CachedNodeStandIn node(2, frames, source, cache.MakeDestination());
        node.Start();
        ASSERT_TRUE(pump.RunUntil([&] { return node.Complete(); }));
        node.Stop();

        // cmp gives 0 only for equal length and equal bytes, so this also covers the NaN bit
        // patterns, which a float comparison could not.
        EXPECT_EQ(RunToolQuietly({"cmp", raw, cache.FileName()}).exitCode, 0) << "the cache file differs from sox's samples";
        ASSERT_FALSE(node.Updates().empty());
        EXPECT_EQ(node.UpdatesOffMainThread(), 0);
        EXPECT_EQ(node.RangesNotAdjacent(), 0);
        EXPECT_EQ(node.Updates().back().end, frames);
        EXPECT_TRUE(node.Updates().back().complete);
        EXPECT_FALSE(node.Failed());
        ExpectTreesMatch(node.Trees(), samples, 2);
    }
}

TEST(CacheFiller, PublishedTreesSpanTheKnownLengthOrGrow)
{
    // Three full blocks and a short one, so the source has to be read five times, counting the
    // empty read at the end.
    const PN::SampleTime frames = 3 * kBlock + 1000;
    const std::vector<float> samples = Ramp(frames, 1);
    for (PN::SampleTime known : {frames, PN::SampleTime(0)}) {
        MainThreadPump pump;
        auto source = std::make_shared<VectorSource>(samples, 1);
        CacheFiller filler(1, known, source, nullptr);
        std::vector<std::pair<PN::SampleTime, PN::SampleTime>> seen; // (end, tree frames)
        bool complete = false;
        PN::SampleTime lastEnd = 0;
        filler.SetUpdateCallback([&] {
            PN::SampleTime begin = 0, end = 0;
            MCCache trees = filler.CurrentState(begin, end, complete);
            // Each update must begin where the one before ended, starting from 0, so no range is
            // skipped or reported twice.
            EXPECT_EQ(begin, lastEnd);
            lastEnd = end;
            seen.emplace_back(end, trees[0]->FrameCount());
            if (known && end < known) {
                // Not rendered yet: silence.
                std::vector<float> pixels(2 * 10);
                // The window starts 81920 frames past the filled end, clear of pixels that could
                // touch it, and must fit in the known length. After the first block it spans
                // 491520 to 532480; after the third it would start past the end and is skipped.
                const double from = static_cast<double>(end + 81920);
                if (from + 10 * 4096 <= static_cast<double>(known)) {
                    ASSERT_TRUE(trees[0]->GetMinMax(pixels.data(), 1.0 / 4096, from, 10));
                    for (float v : pixels)
                        EXPECT_EQ(v, 0.0f);
                }
            }
        });
        filler.Start();
        ASSERT_TRUE(pump.RunUntil([&] { return complete; })) << "known length " << known;
        filler.Stop();
        ASSERT_FALSE(seen.empty());
        // A known length gives trees of full length from the first update on, while an unknown one
        // gives trees just as long as what has been read.
        for (auto [end, treeFrames] : seen)
            EXPECT_EQ(treeFrames, known ? known : end) << "known length " << known << ", end " << end;
        EXPECT_EQ(seen.back().first, frames);
        EXPECT_EQ(source->Reads(), 5) << "four blocks and the read that returns nothing";
    }
}

TEST(CacheFiller, EveryFillEndsWithAReadOfNothing)
{
    struct Case {
        PN::SampleTime frames, chunk;
        // For example, 250000 frames in chunks of 100000 come as 100000, 100000, 50000 and
        // nothing: 4 reads. One frame past a block costs a read of its own, hence 3.
        int reads;
    } cases[] = {{0, 1 << 30, 1}, {kBlock, 1 << 30, 2}, {kBlock + 1, 1 << 30, 3}, {250000, 100000, 4}};
    for (const Case& c : cases) {
        MainThreadPump pump;
        auto source = std::make_shared<VectorSource>(Ramp(c.frames, 2), 2, 48000, c.chunk);
        // The empty source is given a length of 1000 because 0 would mean an unknown length, and
        // the trees would then have no silence to span.
        CachedNodeStandIn node(2, c.frames ? c.frames : 1000, source, std::make_shared<MemoryDestination>(2));
        node.Start();
        ASSERT_TRUE(pump.RunUntil([&] { return node.Complete(); })) << c.frames << " frames";
        EXPECT_EQ(source->Reads(), c.reads) << c.frames << " frames in reads of " << c.chunk;
        EXPECT_EQ(node.Updates().back().end, c.frames);
        if (c.frames == 0) {
            // Nothing came: one update, and the trees stay silence of the given length.
            EXPECT_EQ(node.Updates().size(), 1u);
            ASSERT_EQ(node.Trees().ChannelCount(), 2);
            EXPECT_EQ(node.Trees()[0]->FrameCount(), 1000);
        }
    }
}

TEST(CacheFiller, StopReturnsWhenTheDestinationOrSourceFails)
{
    struct Case {
        const char* what;
        PN::SampleTime failAfter;
        bool sourceFails;
    } cases[] = {
        {"destination fails at once", 0, false},
        {"destination fails after two blocks", 2 * kBlock, false},
        {"source fails", -1, true},
    };
    for (const Case& c : cases) {
        MainThreadPump pump;
        // Ten blocks of mono: enough for the reader to fill the ring and wait for a free buffer.
        std::shared_ptr<SoundSource> source = std::make_shared<VectorSource>(Ramp(10 * kBlock, 1), 1);
        if (c.sourceFails)
            source = std::make_shared<CallbackSoundSource>(48000, 1, [](float*, PN::SampleTime) -> int {
                // Thrown inside the read, away from the main thread; the message must still reach
                // the owner's error handler word for word.
                throw std::runtime_error("the file went away");
            });
        CachedNodeStandIn node(1, 10 * kBlock, source, std::make_shared<MemoryDestination>(1, 48000, c.failAfter));
        node.Start();
        // The owner hears of the failure through its error handler, then once
        // more through its update callback (which a stop would cancel: the
        // failure is waited for whole before stopping).
        ASSERT_TRUE(pump.RunUntil([&] { return node.UpdatesAfterFailure() > 0; }))
            << c.what << (node.Failed() ? ": no update after the failure" : ": no failure");
        node.Stop(); // returns: the reader does not wait for a consumer that has died
        EXPECT_FALSE(node.Complete()) << c.what;
        EXPECT_EQ(node.ErrorText(), c.sourceFails ? "the file went away" : "the disk is full") << c.what;
    }
}

TEST(CacheFiller, StopEndsALiveFillAndNoUpdateRunsAfterIt)
{
    MainThreadPump pump;
    auto source = std::make_shared<EndlessSource>(2);
    CachedNodeStandIn node(2, 0, source, nullptr);
    node.Start();
    ASSERT_TRUE(pump.RunUntil([&] { return node.Updates().size() >= 2; }));
    node.Stop();
    const size_t updates = node.Updates().size();
    // Gives an update still queued at the stop the chance to run, so that the unchanged count
    // below means something.
    pump.RunFor(200ms);
    EXPECT_EQ(node.Updates().size(), updates);
    EXPECT_FALSE(node.Complete());
    EXPECT_EQ(node.RangesNotAdjacent(), 0);
    // Start again: the trees go on from where they stood.
    const PN::SampleTime before = node.Updates().back().end;
    source->Resume();
    node.Start();
    ASSERT_TRUE(pump.RunUntil([&] { return node.Updates().back().end > before; }));
    node.Stop();
    // The length is unknown here, so the tree's frame count must equal the last published end,
    // frames from before the stop included.
    EXPECT_EQ(node.Trees()[0]->FrameCount(), node.Updates().back().end);
}

TEST(CacheFiller, MismatchedDestinationIsReportedAndTheFillGoesOn)
{
    // Must exist before the node: the mismatch is reported while the node is constructed, and the
    // text is checked before Start.
    AssertionRecorder assertions;
    MainThreadPump pump;
    const std::vector<float> samples = Ramp(5000, 2);
    auto source = std::make_shared<VectorSource>(samples, 2);
    auto destination = std::make_shared<MemoryDestination>(2, 44100);
    CachedNodeStandIn node(2, 5000, source, destination);
    EXPECT_NE(assertions.Text().find("FrameRate"), std::string::npos);
    node.Start();
    ASSERT_TRUE(pump.RunUntil([&] { return node.Complete(); }));
    // Complete means the destination holds every frame.
    EXPECT_EQ(destination->Samples(), samples);
}
