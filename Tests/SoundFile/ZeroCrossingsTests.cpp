#include "SoundFile/ZeroCrossings.h"

#include "SoundFile/support/SampleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace PN;
using PN::SampleTest::MemoryData;

namespace {

constexpr double kRate = 44100;

// sox's sine of frequency f: sample n is sin(2 pi f n / rate), so the sine
// rises through zero at n = k rate / f and falls at n = (k + 1/2) rate / f.
std::shared_ptr<MemoryData> SoxSines(double seconds, const std::vector<double>& frequencies, double pad = 0,
                                     double tailPad = 0, double volume = 1.0)
{
    PNTest::ScratchFolder folder;
    const std::string path = folder.File("sine.f32");
    std::vector<std::string> args = {"sox", "-r", "44100", "-n", "-c", std::to_string(frequencies.size()), "-b",
                                     "32", "-e", "floating-point", "-t", "raw", path, "synth", std::to_string(seconds)};
    for (double f : frequencies) {
        args.push_back("sine");
        args.push_back(std::to_string(f));
    }
    args.insert(args.end(), {"vol", std::to_string(volume), "pad", std::to_string(pad), std::to_string(tailPad)});
    EXPECT_EQ(PNTest::MakeFixture(args), "");
    return MemoryData::FromInterleaved(SampleTest::ReadFloatFile(path), static_cast<int>(frequencies.size()), kRate);
}

// The analytic zeros of a sine of frequency f, in frames, as (position, rising).
struct Zero {
    double at;
    bool rising;
};
std::vector<Zero> AnalyticZeros(double f, PN::SampleTime frames)
{
    std::vector<Zero> zeros;
    const double half = kRate / f / 2;
    for (int k = 1; k * half < static_cast<double>(frames) - 1; ++k) {
        const double at = k * half;
        // A zero that falls on a sample is at the mercy of rounding: not a fair test.
        if (std::fabs(at - std::round(at)) > 1e-3)
            zeros.push_back({at, k % 2 == 0});
    }
    return zeros;
}

// The crossing of a zero between two samples is the index of the later one.
PN::SampleTime CrossingOf(double at)
{
    return static_cast<PN::SampleTime>(std::ceil(at));
}

// The analytic crossings of any kind of a sine of frequency f: the last at or
// before `at`, and the first at or after it.
PN::SampleTime PrevAny(double f, PN::SampleTime at)
{
    const double half = kRate / f / 2;
    return CrossingOf(std::floor(static_cast<double>(at) / half) * half);
}
PN::SampleTime NextAny(double f, PN::SampleTime at)
{
    const double half = kRate / f / 2;
    return CrossingOf((std::floor(static_cast<double>(at - 1) / half) + 1) * half);
}

} // namespace

TEST(ZeroCrossings, SoxSineCrossesAtTheAnalyticPositions)
{
    const double f = 440;
    const auto data = SoxSines(0.5, {f});
    const auto zeros = AnalyticZeros(f, data->MaxFrameCount());
    ASSERT_GT(zeros.size(), 400u);
    const PN::SampleTime limit = kZeroCrossingSearchLimit;
    for (const Zero& z : zeros) {
        const PN::SampleTime crossing = CrossingOf(z.at);
        const ZeroCrossingKind own = z.rising ? ZeroCrossingKind::Rising : ZeroCrossingKind::Falling;
        const ZeroCrossingKind other = z.rising ? ZeroCrossingKind::Falling : ZeroCrossingKind::Rising;
        // Zeros lie about 50 frames apart: 20 frames either side hold only this one.
        ASSERT_EQ(NextZeroCrossingInData(data, crossing - 20, 0, own, limit), crossing) << z.at;
        ASSERT_EQ(NextZeroCrossingInData(data, crossing - 20, 0, ZeroCrossingKind::Any, limit), crossing) << z.at;
        ASSERT_EQ(PrevZeroCrossingInData(data, crossing + 20, 0, own, limit), crossing) << z.at;
        ASSERT_EQ(PrevZeroCrossingInData(data, crossing + 20, 0, ZeroCrossingKind::Any, limit), crossing) << z.at;
        // A crossing exactly at the position is found by both searches.
        ASSERT_EQ(NextZeroCrossingInData(data, crossing, 0, own, limit), crossing) << z.at;
        ASSERT_EQ(PrevZeroCrossingInData(data, crossing, 0, own, limit), crossing) << z.at;
        // The other kind is half a period away.
        const PN::SampleTime next = NextZeroCrossingInData(data, crossing, 0, other, limit);
        ASSERT_GT(next, crossing + 40) << z.at;
        ASSERT_LT(next, crossing + 60) << z.at;
        // Nothing within a limit that stops short of the next crossing.
        ASSERT_EQ(NextZeroCrossingInData(data, crossing + 1, 0, ZeroCrossingKind::Any, 10), crossing + 1) << z.at;
    }
}

TEST(ZeroCrossings, ChannelEndsCountAsCrossings)
{
    // A constant level never crosses zero: only the channel's ends do.
    auto data = std::make_shared<MemoryData>(kRate, std::vector<std::vector<float>>{std::vector<float>(2000, 0.5f)});
    struct Case {
        const char* name;
        bool forward;
        PN::SampleTime position, limit, expected;
    } cases[] = {
        {"forward to the end", true, 0, 10240, 2000},
        {"forward, end beyond the limit", true, 0, 1000, 0},
        {"forward from the end", true, 2000, 10240, 2000},
        {"forward beyond the end", true, 2500, 10240, 2500},
        {"backward to the start", false, 1999, 10240, 0},
        {"backward, start beyond the limit", false, 1999, 1000, 1999},
        {"backward from 0", false, 0, 10240, 0},
        // From the frame count the pair at the end would need a sample that does not exist.
        {"backward from the end", false, 2000, 10240, 2000},
        {"backward from beyond the end", false, 2100, 50, 2100},
    };
    for (const auto& c : cases) {
        const PN::SampleTime got = c.forward ? NextZeroCrossingInData(data, c.position, 0, ZeroCrossingKind::Any, c.limit)
                                         : PrevZeroCrossingInData(data, c.position, 0, ZeroCrossingKind::Any, c.limit);
        EXPECT_EQ(got, c.expected) << c.name;
    }

    // A run of zeros: the first pair of zeros is a crossing of every kind.
    auto zeros = std::make_shared<MemoryData>(
        kRate, std::vector<std::vector<float>>{{0.5f, 0.4f, 0.3f, 0.0f, 0.0f, 0.0f, 0.2f, 0.3f}});
    for (auto kind : {ZeroCrossingKind::Rising, ZeroCrossingKind::Falling, ZeroCrossingKind::Any})
        EXPECT_EQ(NextZeroCrossingInData(zeros, 1, 0, kind, 100), kind == ZeroCrossingKind::Rising ? 4 : 3);
}

TEST(ZeroCrossings, ExtendingMovesChannelsThatShareARangeTogether)
{
    // Channel 0 at 440 Hz, channel 1 at 660 Hz: their crossings differ.
    const auto data = SoxSines(0.5, {440, 660});
    const std::vector<PN::SampleTime> markers = {3000};

    MCEnsemble shared(2);
    shared.Channel(0).Add({1000, 5000});
    shared.Channel(1).Add({1000, 5000});
    MCEnsemble extended = ExtendToZeroCrossings(shared, ZeroCrossingKind::Any, data, markers);
    const Range both{PrevAny(440, 1000), NextAny(440, 5000)};
    EXPECT_EQ(extended.Channel(0).Ranges(), std::vector<Range>{both});
    EXPECT_EQ(extended.Channel(1).Ranges(), std::vector<Range>{both}) << "moved by channel 0's crossings";

    MCEnsemble separate(2);
    separate.Channel(0).Add({1000, 5000});
    separate.Channel(1).Add({3000, 7000}); // begins on the marker
    extended = ExtendToZeroCrossings(separate, ZeroCrossingKind::Any, data, markers);
    EXPECT_EQ(extended.Channel(0).Ranges(), std::vector<Range>{both});
    EXPECT_EQ(extended.Channel(1).Ranges(), (std::vector<Range>{{3000, NextAny(660, 7000)}}));

    // The node is not processed: nothing moves.
    EXPECT_EQ(ExtendToZeroCrossings(separate, ZeroCrossingKind::Any, nullptr, markers), separate);
    EXPECT_EQ(NextZeroCrossing(1000, ZeroCrossingKind::Any, nullptr, {}, 0, 100), 1000);
    EXPECT_EQ(NextZeroCrossing(3000, ZeroCrossingKind::Any, data, markers, 0, 100), 3000) << "on a marker";

    Ensemble single;
    single.Add({1000, 5000});
    EXPECT_EQ(ExtendToZeroCrossings(single, ZeroCrossingKind::Any, data, {}).Ranges(), std::vector<Range>{both});
    EXPECT_EQ(ZeroCrossingKindFromName("rising"), ZeroCrossingKind::Rising);
    EXPECT_EQ(ZeroCrossingKindFromName("falling"), ZeroCrossingKind::Falling);
    EXPECT_EQ(ZeroCrossingKindFromName("sideways"), ZeroCrossingKind::Any);
}

TEST(ZeroCrossings, TrimmableHeadAndTailOfAPaddedTone)
{
    // 0.2 s of silence, 0.5 s of tone, 0.3 s of silence. The tone's first sample
    // is sin(0) = 0, so 8,821 frames are silent at the start; its last is not.
    const auto data = SoxSines(0.5, {440, 440}, 0.2, 0.3);
    ASSERT_EQ(data->MaxFrameCount(), 44100);
    const PN::SampleTime leading = 8821, trailing = 13230;
    struct Case {
        PN::SampleTime headMargin, tailMargin;
    } cases[] = {{0, 0}, {100, 250}, {leading, trailing}, {leading + 500, trailing + 500}};
    for (const auto& c : cases) {
        PN::SampleTime head = -1, tail = -1;
        TrimableSamples(data, {}, 0.01, c.headMargin, c.tailMargin, &head, &tail);
        // Silence crosses zero everywhere: the margins are kept to the frame.
        EXPECT_EQ(head, std::max<PN::SampleTime>(0, leading - c.headMargin)) << c.headMargin;
        EXPECT_EQ(tail, std::max<PN::SampleTime>(0, trailing - c.tailMargin)) << c.tailMargin;
    }
    PN::SampleTime head = -1;
    TrimableSamples(data, {}, 0.01, 0, 0, &head, nullptr);
    EXPECT_EQ(head, leading);
    PN::SampleTime tail = -1;
    TrimableSamples(nullptr, {}, 0.01, 0, 0, nullptr, &tail);
    EXPECT_EQ(tail, 0) << "not processed";

    // Never above the threshold: the cuts go to crossings near the margins,
    // searched backwards from the end and forwards from the start.
    const auto quiet = SoxSines(1.0, {440}, 0, 0, 0.001);
    TrimableSamples(quiet, {}, 0.5, 1000, 2000, &head, &tail);
    const PN::SampleTime total = quiet->MaxFrameCount();
    EXPECT_EQ(head, PrevAny(440, total - 1000));
    EXPECT_EQ(tail, total - NextAny(440, 2000));
}
