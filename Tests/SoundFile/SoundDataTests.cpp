/*
 * Checks how SoundData answers range requests: clipping and padding, channel reads built on
 * interleaved ones, the memo of the last request, and the assertions raised for bad descriptions;
 * the closing tests look at callback sources and destinations. The ramps encode frame and channel
 * in each sample value, so a wrong offset shows up as a wrong number. Output buffers are prefilled
 * with a value no ramp holds, which exposes writes past the result. Tests that expect assertions
 * install a recording handler and take it off again before they end.
 */
#include "SoundFile/SoundData.h"
#include "SoundFile/SoundDestination.h"
#include "SoundFile/SoundSource.h"
#include "Utils/Assert.h"

#include "SoundFile/support/SampleTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <thread>

using namespace PN;
using PN::SampleTest::MemoryData;

namespace {

// The test data is zero or positive, so this negative value left in a buffer shows that nothing
// was written there.
constexpr float kUntouched = -7.0f;

// The static list is built on first use and handed out by reference, so the handler and the tests
// work on the same one.
std::vector<std::string>& Assertions()
{
    static std::vector<std::string> failed;
    return failed;
}

void CaptureAssertions()
{
    // The list outlives each test, so entries from an earlier one are dropped before recording
    // starts.
    Assertions().clear();
    SetAssertionHandler([](const AssertionContext& c) { Assertions().push_back(c.expression); });
}

// A ramp computed on every read, with no state a read could change: what two
// readers share is the base class's memo alone. Sample (f, c) is f + 1000 c.
class ComputedRamp : public SoundData {
public:
    ComputedRamp(int channels, PN::SampleTime frames, bool caching) : SoundData(48000, channels, frames)
    {
        // One class serves both as the reference, with the memo off, and as the object under test,
        // with it on.
        SetCaching(caching);
    }

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count) override
    {
        // No clipping happens here: the range is computed as it arrives. The largest value used,
        // frame 399999 of channel 5, is 404999, below 2^24, so the floats are exact and can be
        // compared with ==.
        for (PN::SampleTime f = 0; f < count; ++f)
            for (int c = 0; c < ChannelCount(); ++c)
                interleaved[f * ChannelCount() + c] = float(first + f + 1000 * c);
        return int(count);
    }
};

} // namespace

TEST(SoundData, GetSamplesClipsToTheDataAndPadsBeforeFrameZero)
{
    // Mono ramp of 100 frames: frame f holds f.
    struct Case {
        const char* name;
        // A request that overlaps the data counts the zeros before frame 0: first -10, count 20
        // gives ten zeros, then 0 to 9, and returns 20. One that ends at or before frame 0 returns
        // 0 instead of a run of zeros.
        PN::SampleTime first, count;
        int expected;
        std::vector<float> head; // the first values written
    } cases[] = {
        {"count 0", 10, 0, 0, {}},
        {"first at the end", 100, 10, 0, {}},
        {"ends before frame 0", -10, 5, 0, {}},
        {"ends at frame 0", -10, 10, 0, {}},
        {"starts before frame 0", -10, 20, 20, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"runs past the end", 90, 20, 10, {90, 91, 92, 93, 94, 95, 96, 97, 98, 99}},
        {"inside", 3, 2, 2, {3, 4}},
    };
    for (const auto& c : cases) {
        auto data = MemoryData::Ramp(1, 100);
        // Larger than the longest result of 20, so the element after the result is in bounds.
        std::vector<float> out(64, kUntouched);
        EXPECT_EQ(data->GetSamples(out.data(), c.first, c.count), c.expected) << c.name;
        for (size_t i = 0; i < c.head.size(); ++i)
            EXPECT_EQ(out[i], c.head[i]) << c.name << " at " << i;
        // With an empty head this looks at out[0], so requests that return 0 must leave the buffer
        // alone.
        EXPECT_EQ(out[c.head.size()], kUntouched) << c.name << ": wrote past its result";
    }
}

TEST(SoundData, ShortChannelsReadAsZerosPastTheirEnd)
{
    auto data = std::make_shared<MemoryData>(48000, std::vector<std::vector<float>>{
                                                        std::vector<float>(100, 1.0f), std::vector<float>(50, 2.0f)});
    EXPECT_EQ(data->MaxFrameCount(), 100);
    EXPECT_EQ(data->MinFrameCount(), 50);
    std::vector<float> out(200, kUntouched);
    ASSERT_EQ(data->GetSamples(out.data(), 0, 100), 100);
    for (int f = 0; f < 100; ++f) {
        EXPECT_EQ(out[f * 2], 1.0f) << f;
        // An interleaved read is as long as the longest channel, so channel 1 has to be filled
        // with zeros from frame 50 on.
        EXPECT_EQ(out[f * 2 + 1], f < 50 ? 2.0f : 0.0f) << f;
    }
    // A channel read is clipped to that channel's own length: channel 1 ends at 50, so a start at
    // 60 gives nothing and a start at 45 gives the five frames 45 to 49.
    EXPECT_EQ(data->GetSamplesForChannel(1, out.data(), 60, 10), 0);
    EXPECT_EQ(data->GetSamplesForChannel(1, out.data(), 45, 10), 5);
    // Three zeros stand for frames -3 to -1, so out[3] is the first real sample.
    EXPECT_EQ(data->GetSamplesForChannel(0, out.data(), -3, 5), 5);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[3], 1.0f);
}

TEST(SoundData, SingleChannelReadsGoThroughInterleavedReads)
{
    // A class that serves only interleaved reads gets channel reads from them.
    auto data = MemoryData::Ramp(3, 100);
    data->interleavedOverride = true;
    struct ChannelOnly : SoundData {
        std::shared_ptr<MemoryData> inner;
        // Reads are forwarded unchanged, so the channel and frame counts given to the base must
        // match those of inner.
        explicit ChannelOnly(std::shared_ptr<MemoryData> d) : SoundData(48000, 3, 100), inner(std::move(d)) {}
        int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
        {
            return inner->GetSamples(out, first, count);
        }
    } view(data);
    // Room for five mono samples only: the 15 interleaved values behind them must not land here.
    std::vector<float> out(5, kUntouched);
    ASSERT_EQ(view.GetSamplesForChannel(2, out.data(), 10, 5), 5);
    EXPECT_EQ(out, (std::vector<float>{2010, 2011, 2012, 2013, 2014}));
}

TEST(SoundData, MemoRepeatsTheLastRequestWithoutReadingAgain)
{
    // The steps run in order on one object. The memo holds a single request, so returning to 10/20
    // after 11/20 reads again. A result cut short at the end is read each time, while one that
    // starts before frame 0 is remembered.
    struct Step {
        const char* name;
        PN::SampleTime first, count;
        bool toggleMemo;
        // A running total, not the reads of one step: when it equals the total before, the memo
        // gave the answer.
        int expectedReads; // interleaved reads reaching the class after this step
    } steps[] = {
        {"first request", 10, 20, false, 1},
        {"same request", 10, 20, false, 1},
        {"other request", 11, 20, false, 2},
        {"back to the first", 10, 20, false, 3},
        {"again", 10, 20, false, 3},
        {"short at the end is computed again", 90, 20, false, 4},
        {"repeat of the short one", 90, 20, false, 5},
        {"before frame 0", -5, 10, false, 6},
        {"before frame 0 again", -5, 10, false, 6},
        {"memo off and on forgets", -5, 10, true, 7},
    };
    auto data = MemoryData::Ramp(2, 100);
    data->interleavedOverride = true;
    data->SetCaching(true);
    std::vector<float> first(40), again(40);
    for (const auto& s : steps) {
        if (s.toggleMemo) {
            data->SetCaching(false);
            data->SetCaching(true);
        }
        std::fill(again.begin(), again.end(), kUntouched);
        const int n = data->GetSamples(again.data(), s.first, s.count);
        EXPECT_EQ(data->interleavedReads, s.expectedReads) << s.name;
        // A new object has nothing remembered, so it gives the reference. Comparing whole buffers
        // also shows that an answer from the memo leaves the part past a short result untouched.
        std::vector<float> fresh(40, kUntouched);
        auto reference = MemoryData::Ramp(2, 100);
        EXPECT_EQ(reference->GetSamples(fresh.data(), s.first, s.count), n) << s.name;
        EXPECT_EQ(again, fresh) << s.name;
    }
}

TEST(SoundData, ARememberingDataReadByTwoThreadsAtOnceGivesEachTheFramesOfAReadAlone)
{
    // The cache filler, playback and an export may read one node at once,
    // each repeating its own requests: every read is answered as if it were
    // the only one, whatever the other remembered in between.
    struct Reader {
        PN::SampleTime first, block, step; // step: from one block's start to the next
        int repeats;                       // each block read this many times in a row
    };
    struct Case {
        const char* name;
        int channels;
        // In the last case b reaches the end at block 97, which starts at 397312 and holds 2688
        // frames; later blocks return 0.
        Reader a, b;
    } cases[] = {
        {"the same blocks, repeated", 2, {0, 512, 512, 3}, {0, 512, 512, 3}},
        {"other blocks, repeated", 2, {0, 1000, 1000, 2}, {300000, 333, -700, 2}},
        {"one forward, one repeating before frame 0", 1, {7, 64, 64, 1}, {-100, 250, 0, 1}},
        {"lengths past the end", 6, {390000, 4096, 1, 2}, {0, 4096, 4096, 1}},
    };
    constexpr int kBlocks = 200;
    constexpr PN::SampleTime kFrames = 400000;
    // Records what one reader saw: for each read the returned count, then the whole block with any
    // prefill left in it. Two records are equal only if counts, samples and untouched tails agree.
    const auto read = [](SoundData& data, const Reader& r, int channels) {
        std::vector<float> all, block(size_t(r.block) * size_t(channels));
        PN::SampleTime at = r.first;
        for (int b = 0; b < kBlocks; ++b, at += r.step)
            for (int i = 0; i < r.repeats; ++i) {
                std::fill(block.begin(), block.end(), kUntouched);
                const int got = data.GetSamples(block.data(), at, r.block);
                all.push_back(float(got));
                all.insert(all.end(), block.begin(), block.end());
            }
        return all;
    };
    for (const Case& c : cases) {
        ComputedRamp alone(c.channels, kFrames, false);
        const std::vector<float> expectedA = read(alone, c.a, c.channels);
        const std::vector<float> expectedB = read(alone, c.b, c.channels);

        ComputedRamp shared(c.channels, kFrames, true);
        std::vector<float> gotA, gotB;
        // Neither thread reads before both have arrived, so the time it takes to start a thread
        // does not let one finish first.
        std::latch start(2);
        std::thread other([&] {
            start.arrive_and_wait();
            gotB = read(shared, c.b, c.channels);
        });
        start.arrive_and_wait();
        gotA = read(shared, c.a, c.channels);
        // gotB is written by the other thread, so it may be compared only after the join.
        other.join();
        EXPECT_TRUE(gotA == expectedA) << c.name << ": the first reader";
        EXPECT_TRUE(gotB == expectedB) << c.name << ": the second reader";
    }
}

TEST(SoundData, NullDataHoldsNothing)
{
    NullSoundData data(44100, 2);
    std::vector<float> out(20, kUntouched);
    EXPECT_EQ(data.MaxFrameCount(), 0);
    EXPECT_EQ(data.MinFrameCount(), 0);
    EXPECT_EQ(data.GetSamples(out.data(), 0, 10), 0);
    // This range reaches past frame 0, yet no zeros are padded, because there are no frames to
    // follow them.
    EXPECT_EQ(data.GetSamples(out.data(), -5, 10), 0);
    EXPECT_EQ(data.GetSamplesForChannel(1, out.data(), 0, 10), 0);
    EXPECT_EQ(out[0], kUntouched);
}

TEST(SoundData, BadDescriptionsAreReported)
{
    CaptureAssertions();
    Assertions().clear();
    NullSoundData(48000, 0);
    // Comparing the whole list also catches an extra assertion; the text must match the asserted
    // condition character by character.
    EXPECT_EQ(Assertions(), (std::vector<std::string>{"channelCount > 0"}));

    Assertions().clear();
    struct Counts : SoundData {
        explicit Counts(std::vector<PN::SampleTime> counts) : SoundData(48000, 2, counts) {}
        int DoGetSamples(float*, PN::SampleTime, PN::SampleTime) override { return 0; }
    };
    // One count for two channels. The handler only records, so construction goes on and the object
    // can still be queried.
    Counts wrongSize({10});
    EXPECT_EQ(Assertions(), (std::vector<std::string>{"static_cast<int>(frameCounts.size()) == channelCount"}));
    EXPECT_EQ(wrongSize.FrameCount(1), 0);

    Assertions().clear();
    Counts negative({10, -4});
    EXPECT_EQ(Assertions(), (std::vector<std::string>{"frameCounts[i] >= 0"}));

    Assertions().clear();
    // Valid channels are 0 and 1; the queries for 2 and -1 each record one assertion and give 0.
    EXPECT_EQ(negative.FrameCount(2), 0);
    float out[4];
    EXPECT_EQ(negative.GetSamplesForChannel(-1, out, 0, 2), 0);
    EXPECT_EQ(Assertions(), (std::vector<std::string>{"channel >= 0 && channel < ChannelCount()",
                                                      "channel >= 0 && channel < ChannelCount()"}));
    // Stops later assertions from landing in the list.
    SetAssertionHandler({});
}

TEST(SoundSource, ZeroRequestsDoNotReachTheSource)
{
    int calls = 0;
    CallbackSoundSource source(48000, 2, [&](float*, PN::SampleTime n) {
        ++calls;
        return static_cast<int>(n);
    });
    float out[8];
    EXPECT_EQ(source.GetSamples(out, 0), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(source.GetSamples(out, 4), 4);
    EXPECT_EQ(calls, 1);

    int accepted = 0;
    CallbackSoundDestination destination(48000, 2, [&](const float*, PN::SampleTime n) {
        accepted += static_cast<int>(n);
        return static_cast<int>(n);
    });
    EXPECT_EQ(destination.AcceptSamples(out, 0), 0);
    EXPECT_EQ(destination.AcceptSamples(out, 3), 3);
    EXPECT_EQ(accepted, 3);
}

TEST(SoundSource, ResultsOutsideTheRequestAreReported)
{
    CaptureAssertions();
    CallbackSoundSource source(48000, 1, [](float*, PN::SampleTime n) { return static_cast<int>(n) + 1; });
    float out[8];
    // The excess is reported but the callback's result is passed on as it is.
    EXPECT_EQ(source.GetSamples(out, 4), 5);
    EXPECT_EQ(Assertions(), (std::vector<std::string>{"ret >= 0 && ret <= numSamples"}));
    SetAssertionHandler({});
}

TEST(SoundSource, EmptyCallbacksThrow)
{
    // A null callback is accepted at construction; the failure comes with the first request that
    // has to call it.
    CallbackSoundSource source(48000, 1, nullptr);
    CallbackSoundDestination destination(48000, 1, nullptr);
    float out[4] = {};
    EXPECT_THROW(source.GetSamples(out, 4), std::bad_function_call);
    EXPECT_THROW(destination.AcceptSamples(out, 4), std::bad_function_call);
}
