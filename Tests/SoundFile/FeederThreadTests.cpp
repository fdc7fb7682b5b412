/*
 * Tests a cache that holds a moving window of a looping timeline, and the worker thread that keeps
 * it filled. The cache tests run on one thread: FillToRest() plays the worker, asking
 * NextRequest() for a place and answering with FillCache(), and ReadsTimeline() checks what Read()
 * returns. The feeder tests let the real worker do this and compare GetSamples() with the source
 * data. Two kinds of position are in play: a timeline position counts through the selected ranges
 * laid end to end, while a source position counts frames of the data. FeederThread takes source
 * positions and its cache works in timeline positions.
 */
#include "SoundFile/FeederThread.h"

#include "SoundFile/support/SampleTestSupport.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

using namespace PN;
using PN::SampleTest::MemoryData;

namespace {

constexpr PN::SampleTime kCapacity = BidirectionalCache::kCapacity;
constexpr PN::SampleTime kHalf = BidirectionalCache::kHalfCapacity;
const boost::function<void()> kNoCallback;

// Folds a position into 0 to b - 1, also when it is negative, where % alone would keep the sign:
// Mod(-1, 1000) is 999.
PN::SampleTime Mod(PN::SampleTime a, PN::SampleTime b)
{
    return ((a % b) + b) % b;
}

// Stands in for the worker on the test's thread: fetches every request until
// the window is complete. Sample (p, c) of the timeline is p + 0.25 c, so a read
// shows where its frames came from. Checks what every request must respect.
int FillToRest(BidirectionalCache& cache, PN::SampleTime length)
{
    const int channels = cache.ChannelCount();
    std::vector<float> block(BidirectionalCache::kBlockFrames * static_cast<size_t>(channels));
    int requests = 0;
    for (;; ++requests) {
        int count = 0;
        bool forward = true;
        const PN::SampleTime at = cache.NextRequest(count, forward);
        // A negative position means that nothing is left to fetch; the number of blocks it took is
        // returned.
        if (at < 0)
            return requests;
        EXPECT_GE(at, 0);
        EXPECT_LT(at, length);
        EXPECT_GE(count, 1);
        EXPECT_LE(count, BidirectionalCache::kBlockFrames);
        // Forward blocks may run past the timeline's end (the worker clips them);
        // backward blocks never cross its start.
        if (!forward) {
            EXPECT_LE(at + count, length) << "backward block at " << at;
        }
        // The worker's clipping: for a block of 512 at 999900 in a timeline of 1000000, 100 frames
        // are delivered, and the next request goes on from there.
        const PN::SampleTime frames = std::min<PN::SampleTime>(count, length - at);
        // Float holds quarters exactly below 4194304, and the timelines here are shorter, so the
        // samples can be compared for equality when they are read back.
        for (PN::SampleTime f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                block[static_cast<size_t>(f * channels + c)] = static_cast<float>(at + f) + 0.25f * c;
        // The final 0 is the number of the timeline the block was fetched for. SetLength() moves
        // the cache on to the next number, so this helper suits caches whose length has not been
        // changed.
        cache.FillCache(at, block.data(), static_cast<int>(frames), 0);
        // Stops a cache that keeps asking, so that a fault shows as a failed test and not as a
        // hang.
        if (requests > 10000) {
            ADD_FAILURE() << "the window never completes";
            return requests;
        }
    }
}

// Reads `count` frames at timeline position `at`; true when every frame is the
// timeline's own.
bool ReadsTimeline(BidirectionalCache& cache, PN::SampleTime at, PN::SampleTime count, PN::SampleTime length)
{
    const int channels = cache.ChannelCount();
    std::vector<float> out(static_cast<size_t>(count * channels), -1.0f);
    cache.Read(out.data(), at, count);
    for (PN::SampleTime f = 0; f < count; ++f)
        for (int c = 0; c < channels; ++c)
            if (out[static_cast<size_t>(f * channels + c)] != static_cast<float>(Mod(at + f, length)) + 0.25f * c)
                return false;
    return true;
}

// A stereo tone made by sox: 440 Hz left, 660 Hz right.
std::shared_ptr<MemoryData> SoxTone(double seconds, double rate = 44100)
{
    PNTest::ScratchFolder folder;
    const std::string path = folder.File("tone.f32");
    EXPECT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", std::to_string(static_cast<int>(rate)), "-c", "2", "-b", "32",
                                   "-e", "floating-point", "-t", "raw", path, "synth", std::to_string(seconds), "sine",
                                   "440", "sine", "660"}),
              "")
        << "sox could not make the tone";
    // The file is raw 32-bit floats, left and right in turn. It is read into memory before the
    // scratch folder goes away.
    return MemoryData::FromInterleaved(SampleTest::ReadFloatFile(path), 2, rate);
}

Ensemble Ranges(std::initializer_list<Range> ranges)
{
    Ensemble e;
    for (const auto& r : ranges)
        e.Add(r);
    return e;
}

// Reads `frames` frames of the timeline from `t` the way the player does: each
// range's part separately, at positions of the data. Advances `t`.
void PlayerRead(FeederThread& feeder, const Scrambling& timeline, PN::SampleTime& t, float* out, PN::SampleTime frames)
{
    const int channels = feeder.ChannelCount();
    for (PN::SampleTime done = 0; done < frames;) {
        // `t` keeps counting over all laps; folded, it is the place within one lap.
        const PN::SampleTime at = Mod(t, timeline.Length());
        PN::SampleTime start = 0;
        for (const Range& r : timeline.Ranges()) {
            if (at < start + r.Length()) {
                // A part ends where its range ends, so the gap between ranges is not asked for.
                // With ranges 1000-30000 and 50000-80000, 256 frames from t = 28900 become 100
                // frames at 29900 and 156 at 50000.
                const PN::SampleTime n = std::min(frames - done, start + r.Length() - at);
                feeder.GetSamples(out + done * channels, r.begin + (at - start), n);
                done += n;
                t += n;
                break;
            }
            start += r.Length();
        }
    }
}

// Fails every read until `fail` is cleared. The flag is atomic because the test changes it while
// the worker thread may be reading it.
class FailingData : public SoundData {
public:
    FailingData() : SoundData(44100, 1, 100000) {}
    std::atomic<bool> fail{true};

protected:
    int DoGetSamples(float* out, PN::SampleTime, PN::SampleTime count) override
    {
        if (fail.load())
            throw std::runtime_error("the disk went away");
        std::fill_n(out, count, 0.5f);
        return static_cast<int>(count);
    }
};

} // namespace

TEST(BidirectionalCache, ReadBeforeAnyFetchIsSilenceAndCounted)
{
    BidirectionalCache cache(2, 1000000, false);
    std::vector<float> out(2 * 300, 1.0f);
    // A miss still returns the full count, fills the buffer with silence and moves the reader on,
    // from 5000 to 5300.
    EXPECT_EQ(cache.Read(out.data(), 5000, 300), 300);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(cache.WantedPosition(), 5300);
    int64_t reads = -1, frames = -1;
    cache.TakeUnderrunCounts(reads, frames);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(frames, 300);
    // Taking the counts also resets them, so the second call finds zero.
    cache.TakeUnderrunCounts(reads, frames);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(frames, 0);
}

TEST(BidirectionalCache, GrowsAheadFirstThenBehind)
{
    // Positions are unwrapped here: a window from -kHalf to kHalf holds the end of the timeline as
    // well as its start. From 300, a block behind the reader must stop at frame 0 and the next one
    // goes on from the timeline's end, yet the window still reaches 300 - kHalf. The two short
    // timelines do not use the expected bounds; they are checked for holding a whole lap.
    struct Case {
        const char* name;
        PN::SampleTime length;
        PN::SampleTime wanted;
        bool forwardOnly;
        PN::SampleTime expectedLo, expectedHi; // unwrapped
    } cases[] = {
        {"from the start, behind wraps to the end", 1000000, 0, false, -kHalf, kHalf},
        {"behind stops at the start once", 1000000, 300, false, 300 - kHalf, 300 + kHalf},
        {"forward only never fills behind", 1000000, 5000, true, 5000, 5000 + kHalf},
        {"shorter than the store: all of it", 300000, 250000, false, 0, 0},
        {"tiny timeline", 1000, 10, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BidirectionalCache cache(2, c.length, c.forwardOnly);
        cache.SetWantedPosition(c.wanted);
        FillToRest(cache, c.length);
        const PN::SampleTime lo = cache.WindowBegin(), hi = cache.WindowEnd();
        if (c.length < kCapacity) {
            EXPECT_GE(hi - lo, c.length) << "the whole timeline is held";
            // The timeline loops, so once all of it is held, a full lap lies ahead of the reader
            // from any position.
            EXPECT_EQ(cache.FramesAhead(), c.length);
        } else {
            EXPECT_EQ(lo, c.expectedLo);
            EXPECT_EQ(hi, c.expectedHi);
        }
        EXPECT_LE(hi - lo, kCapacity);
        // Everything the window holds reads back as the timeline, without a miss.
        EXPECT_TRUE(ReadsTimeline(cache, Mod(lo, c.length), std::min(hi - lo, c.length), c.length));
        int64_t reads = 0, frames = 0;
        cache.TakeUnderrunCounts(reads, frames);
        EXPECT_EQ(reads, 0);
    }
}

TEST(BidirectionalCache, JumpsRestartTheWindowWithOneBlock)
{
    BidirectionalCache cache(1, 2000000, false);
    cache.SetWantedPosition(1000);
    // The window now ends at 1000 + kHalf, so the 512-frame read below finishes 88 frames before
    // its end.
    FillToRest(cache, 2000000);
    // Inside the window: served at once, nothing to fetch that restarts it.
    EXPECT_TRUE(ReadsTimeline(cache, 1000 + kHalf - 600, 512, 2000000));
    int count = 0;
    bool forward = false;
    // Outside: the window restarts at the reader with a forward block of 512.
    cache.SetWantedPosition(900000);
    EXPECT_EQ(cache.NextRequest(count, forward), 900000);
    EXPECT_TRUE(forward);
    EXPECT_EQ(count, 512);
    // NextRequest() has already moved the window, but it stays empty until the block is delivered
    // through FillCache().
    EXPECT_EQ(cache.WindowBegin(), 900000);
    EXPECT_EQ(cache.WindowEnd(), 900000);
}

TEST(BidirectionalCache, BlocksThatNoLongerFitAreDropped)
{
    BidirectionalCache cache(1, 100000, false);
    std::vector<float> block(512, 1.0f);
    cache.FillCache(0, block.data(), 512, 0);
    ASSERT_EQ(cache.WindowEnd(), 512);

    testing::internal::CaptureStdout();
    // The window ends at 512, and a block at 5000 would leave a hole, so it is dropped with a
    // message and the window stays as it was.
    cache.FillCache(5000, block.data(), 512, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "wrong buffer position in BidirectionalCache::FillCache\n");
    EXPECT_EQ(cache.WindowEnd(), 512);

    // A new timeline empties the window at once; a block fetched for the old
    // one is dropped even where its position would fit.
    cache.SetLength(50000);
    EXPECT_EQ(cache.WindowEnd() - cache.WindowBegin(), 0);
    cache.FillCache(0, block.data(), 512, 0);
    EXPECT_EQ(cache.WindowEnd(), 0);
    // Same position and samples as the dropped block, but carrying the new timeline's number 1, so
    // this one is taken.
    cache.FillCache(0, block.data(), 512, 1);
    EXPECT_EQ(cache.WindowEnd(), 512);
}

TEST(FeederThread, LoopsOverASoxToneWithoutMisses)
{
    struct Case {
        const char* name;
        double seconds;
        Ensemble ranges;
        int laps;
    } cases[] = {
        {"two ranges, wholly cached", 2, Ranges({{1000, 30000}, {50000, 80000}}), 3},
        {"longer than the store", 12, Ranges({{100, 529000}}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = SoxTone(c.seconds);
        // The tone has to reach past the last range: 2 seconds are 88200 frames against 80000, and
        // 12 seconds are 529200 against 529000.
        ASSERT_GT(data->MaxFrameCount(), c.ranges.End());
        const MCEnsemble selection(2, c.ranges);
        const Scrambling timeline(c.ranges);
        auto feeder = std::make_shared<FeederThread>(data, selection, kNoCallback, false);
        // Set before Start(), so that the pre-roll is fetched from the place where reading begins.
        feeder->SetPosition(c.ranges.Begin());
        feeder->Start();
        int64_t reads = 0, frames = 0;
        // Clears the counts, so what is checked at the end covers the reads of the loop alone.
        feeder->TakeUnderrunCounts(reads, frames);

        std::vector<float> out(2 * 256);
        PN::SampleTime t = 0;
        // Going 777 frames past the last lap makes the reader cross the loop point that many times
        // and carry on after it.
        const PN::SampleTime total = c.laps * timeline.Length() + 777;
        for (int i = 0; t < total; ++i) {
            // The pre-roll covers the first reads; after it the reader goes no
            // faster than the worker, as a real-time reader would.
            if (t + 256 > BidirectionalCache::kPreRoll)
                feeder->Cache().WaitForFramesAhead(256);
            const PN::SampleTime from = t;
            PlayerRead(*feeder, timeline, t, out.data(), 256);
            for (PN::SampleTime f = 0; f < 256; ++f) {
                // Maps the timeline frame back to the frame of the data it plays, which is where
                // the expected sample is taken from.
                const PN::SampleTime source = timeline.SourcePosition(Mod(from + f, timeline.Length()));
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(out[static_cast<size_t>(f * 2 + ch)], data->Channel(ch)[static_cast<size_t>(source)])
                        << "timeline frame " << from + f << " channel " << ch;
            }
        }
        feeder->TakeUnderrunCounts(reads, frames);
        EXPECT_EQ(reads, 0);
        EXPECT_EQ(frames, 0);
        feeder->Stop();
    }
}

TEST(FeederThread, ReadsStartingInAGapAreNotShifted)
{
    const auto data = MemoryData::Ramp(2, 10000);
    // Channel 1 plays only the second range.
    MCEnsemble selection(2);
    selection.Channel(0) = Ranges({{1000, 2000}, {3000, 4000}});
    // Both channels share one timeline, so channel 1 must come out silent while channel 0 plays
    // its first range.
    selection.Channel(1) = Ranges({{3000, 4000}});
    auto feeder = std::make_shared<FeederThread>(data, selection, kNoCallback, true);
    feeder->SetPosition(1000);
    feeder->Start(); // the timeline (2,000 frames) is shorter than the pre-roll: all of it is in
    // What a source frame should sound like in one channel: its own ramp value inside that
    // channel's ranges, and silence elsewhere.
    auto expected = [&](PN::SampleTime frame, int channel) -> float {
        for (const Range& r : selection.Channel(channel).Ranges())
            if (frame >= r.begin && frame < r.end)
                return static_cast<float>(frame + 1000 * channel);
        return 0.0f;
    };
    // Reading 1000 frames from 2500 must give 500 silent frames and then the sound from 3000 on;
    // samples put at the front of the buffer would arrive 500 frames early. The read at 3900 has
    // 100 frames of sound and then 200 of silence behind the last range.
    struct Case {
        PN::SampleTime first, count;
    } cases[] = {{2500, 1000}, {1500, 2000}, {2000, 1000}, {0, 5000}, {3900, 300}};
    for (const auto& c : cases) {
        std::vector<float> out(static_cast<size_t>(c.count * 2), -1.0f);
        ASSERT_EQ(feeder->GetSamples(out.data(), c.first, c.count), c.count);
        for (PN::SampleTime f = 0; f < c.count; ++f)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ(out[static_cast<size_t>(f * 2 + ch)], expected(c.first + f, ch))
                    << "read at " << c.first << ", frame " << c.first + f << ", channel " << ch;
    }
    int64_t reads = 0, frames = 0;
    feeder->TakeUnderrunCounts(reads, frames);
    // Silence from a gap is what the selection asks for, so it does not count as an underrun.
    EXPECT_EQ(frames, 0);
}

TEST(FeederThread, NewRangesKeepThePlaceInTheSound)
{
    const auto data = MemoryData::Ramp(1, 100000);
    auto feeder = std::make_shared<FeederThread>(data, MCEnsemble(1, Ranges({{1000, 2000}, {5000, 9000}})), kNoCallback,
                                                 false);
    feeder->SetPosition(6000);
    // Source frame 6000 is 1000 frames into the second range, and the first range adds another
    // 1000.
    EXPECT_EQ(feeder->Cache().WantedPosition(), 2000);
    feeder->SetRanges(MCEnsemble(1, Ranges({{4000, 7000}})));
    EXPECT_EQ(feeder->Cache().Length(), 3000);
    // In the new range, frame 6000 lies 2000 after its start at 4000. The position is worked out
    // afresh from the source frame and happens to be the same number; the read below confirms the
    // place.
    EXPECT_EQ(feeder->Cache().WantedPosition(), 2000);
    feeder->Start();
    std::vector<float> out(100);
    feeder->GetSamples(out.data(), 6000, 100);
    EXPECT_EQ(out[0], 6000.0f);
    EXPECT_EQ(out[99], 6099.0f);
}

TEST(FeederThread, StartReturnsWhenTheDataFails)
{
    PNTest::TestMainLoopScope loop;
    auto data = std::make_shared<FailingData>();
    // Goes up once for each worker that ends; it is atomic because it is counted outside the
    // test's own flow.
    std::atomic<int> finished{0};
    auto feeder = std::make_shared<FeederThread>(data, MCEnsemble(1, Ranges({{0, 100000}})),
                                                 [&] { finished.fetch_add(1); }, false);
    std::string error;
    feeder->SetErrorCallback([&](const std::string& text) { error = text; });
    feeder->Start(); // must not wait for a pre-roll that never comes
    // The error text arrives while the main loop runs, so the loop is run until it is there.
    ASSERT_TRUE(loop->RunUntil([&] { return !error.empty(); }));
    EXPECT_EQ(error, "the disk went away");

    // A later start replaces the ended worker and buffers the pre-roll.
    data->fail = false;
    feeder->Start();
    // Start() has waited for the failed worker to end before going on with a new one, so its
    // callback has run exactly once by now.
    EXPECT_EQ(finished.load(), 1) << "the ended worker was joined";
    EXPECT_GE(feeder->Cache().FramesAhead(), BidirectionalCache::kPreRoll);
    std::vector<float> out(64);
    feeder->GetSamples(out.data(), 0, 64);
    EXPECT_EQ(out[63], 0.5f);
    feeder->Stop();
    // Stop() returns after the second worker has ended too, so the count can be read without
    // waiting.
    EXPECT_EQ(finished.load(), 2);
}

TEST(FeederThread, PlaceholderHasNoDataAndDoesNothing)
{
    // Built without data, it still has to accept every call below. Its timeline stays at length 0
    // even after a range of 10 frames is set, and Start() returns though there is nothing to
    // buffer.
    FeederThread placeholder;
    EXPECT_TRUE(placeholder.HasNoData());
    EXPECT_EQ(placeholder.ChannelCount(), 1);
    EXPECT_EQ(placeholder.MaxFrameCount(), 0);
    EXPECT_EQ(placeholder.FrameRate(), 1.0);
    placeholder.SetRanges(MCEnsemble(1, Ranges({{0, 10}})));
    placeholder.SetPosition(5);
    placeholder.Start();
    placeholder.Stop();
    EXPECT_EQ(placeholder.Cache().Length(), 0);
}
