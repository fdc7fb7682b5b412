/*
 * Checks the arithmetic of Scrambling, a list of half-open source ranges laid end to end on a
 * timeline that begins at 0. Positions, ranges and sets are mapped from the timeline to the source
 * and back, with the edges pinned: gaps, ends, empty lists and positions out of range. Sets are
 * Ensembles, which join ranges that touch, while a Scrambling keeps its ranges in order, repeated
 * or touching ones included. The saved form is an array with an element for each range.
 */
#include "SoundFile/Scrambling.h"
#include "Support/CountingAllocator.h"
#include "Utils/Serial.h"

#include <gtest/gtest.h>

using namespace PN;

namespace {

Ensemble ScrambledRanges(std::initializer_list<Range> ranges)
{
    Ensemble e;
    for (const auto& r : ranges)
        e.Add(r);
    return e;
}

Scrambling ScrambledList(std::initializer_list<Range> ranges)
{
    Scrambling s;
    for (const auto& r : ranges)
        s.Add(r);
    return s;
}

} // namespace

TEST(Scrambling, MapsPositionsBothWays)
{
    const Scrambling s(ScrambledRanges({{100, 200}, {300, 400}}));
    ASSERT_EQ(s.Length(), 200);
    struct Case {
        PN::SampleTime scrambled, source;
    } toSource[] = {{0, 100}, {99, 199}, {100, 300}, {199, 399}, {200, 399}, {500, 399}, {-10, 90}},
      toScrambled[] = {{0, 50}, {50, 150}, {100, 200}, {100, 250}, {150, 350}, {200, 400}, {200, 1000}};
    // Timeline 0 to 99 is source 100 to 199, and 100 to 199 is source 300 to 399. Past the end the
    // answer stays at 399, but before 0 it runs on backwards, so -10 gives 90.
    for (const auto& c : toSource)
        EXPECT_EQ(s.SourcePosition(c.scrambled), c.source) << c.scrambled;
    // A source frame in the gap, such as 250, maps to the start of the next range, 100. Frames
    // before the first range give 0, and frames past the last give the length, 200.
    for (const auto& c : toScrambled)
        EXPECT_EQ(s.ScrambledPosition(c.source), c.scrambled) << c.source;
    // End positions are exclusive, so a boundary belongs to the range before it: 100 gives 200,
    // the end of the first range, where SourcePosition gives 300. At 0 no range lies before, and
    // the start 100 is returned.
    EXPECT_EQ(s.SourceEndPosition(200), 400);
    EXPECT_EQ(s.SourceEndPosition(0), 100);
    EXPECT_EQ(s.SourceEndPosition(100), 200);

    const Scrambling empty(ScrambledRanges({}));
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.SourcePosition(5), 0);
    EXPECT_EQ(empty.SourceEndPosition(5), 1);
    EXPECT_EQ(empty.ScrambledPosition(5), 0);
    Range out{-1, -1};
    EXPECT_FALSE(empty.OverlapAt({0, 100}, 0, out));
    EXPECT_TRUE(empty.ScrambleRange({0, 10}).Empty());
}

// Playback maps positions on the audio thread.
TEST(Scrambling, PositionMapsAllocateNothing)
{
#ifndef PN_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer owns malloc";
#else
    const Scrambling s(ScrambledRanges({{100, 200}, {300, 400}, {500, 900}}));
    PN::SampleTime sum = 0;
    long allocations;
    {
        // The count is read inside this scope and checked after it, which keeps the test
        // framework's own allocations out of it.
        PNTest::CountAllocations count;
        // The list is 600 frames long, so the steps cover positions before it, inside its ranges
        // and past its end.
        for (PN::SampleTime p = -10; p < 700; p += 7)
            sum += s.SourcePosition(p) + s.SourceEndPosition(p) + s.ScrambledPosition(p);
        allocations = count.Allocations();
    }
    EXPECT_EQ(allocations, 0) << sum;
#endif
}

TEST(Scrambling, AddKeepsNonEmptyRangesApart)
{
    Scrambling s;
    s.Add({5, 5});
    EXPECT_TRUE(s.Empty());
    s.Add({10, 20});
    // Touching ranges stay two entries in the list; only the conversion to a set joins them.
    s.Add({20, 30});
    EXPECT_EQ(s.RangeCount(), 2);
    EXPECT_EQ(s.Length(), 20);
    EXPECT_EQ(s.ToEnsemble(), ScrambledRanges({{10, 30}}));
}

TEST(Scrambling, ScramblesAndUnscramblesSets)
{
    struct Case {
        const char* name;
        Scrambling list;
        Ensemble scrambled;
        Scrambling expected;
    } cases[] = {
        {"spec example", ScrambledList({{100, 200}, {300, 400}}), ScrambledRanges({{50, 150}}), ScrambledList({{150, 200}, {300, 350}})},
        {"before 0 is clipped", ScrambledList({{100, 200}}), ScrambledRanges({{-50, 10}}), ScrambledList({{100, 110}})},
        {"beyond the end is dropped", ScrambledList({{100, 200}}), ScrambledRanges({{90, 500}}), ScrambledList({{190, 200}})},
        {"whole timeline gives the list", ScrambledList({{300, 400}, {100, 150}, {100, 150}}), ScrambledRanges({{0, 250}}),
         ScrambledList({{300, 400}, {100, 150}, {100, 150}})},
        {"several pieces in one range", ScrambledList({{0, 1000}}), ScrambledRanges({{10, 20}, {30, 40}}), ScrambledList({{10, 20}, {30, 40}})},
        {"a piece spans three ranges", ScrambledList({{0, 10}, {20, 30}, {40, 50}}), ScrambledRanges({{5, 25}}),
         ScrambledList({{5, 10}, {20, 30}, {40, 45}})},
    };
    // In the last case timeline 5 to 25 takes the second half of the first range, the whole second
    // range and the first half of the third.
    for (const auto& c : cases)
        EXPECT_EQ(c.list.Scramble(c.scrambled), c.expected) << c.name;

    const Scrambling unordered = ScrambledList({{300, 400}, {100, 200}});
    // The list puts source 300 to 399 at timeline 0 and source 100 to 199 at 100, so source 150 to
    // 350 is found at 0 to 50 and at 150 to 200.
    EXPECT_EQ(unordered.Unscramble(ScrambledRanges({{150, 350}})), ScrambledRanges({{0, 50}, {150, 200}}));
    EXPECT_EQ(unordered.UnscrambleRange({150, 350}), ScrambledRanges({{0, 50}, {150, 200}}));
}

TEST(Scrambling, FindsOverlapsInListOrder)
{
    const Scrambling s = ScrambledList({{100, 200}, {300, 400}, {150, 160}});
    std::vector<Range> found;
    Range out;
    // The results are timeline ranges. Source 150 to 160 occurs in the first and the third range,
    // so it is found twice, inside 50 to 100 and as 200 to 210. A false return ends the loop and,
    // as checked below, leaves out untouched.
    for (int n = 0; s.OverlapAt({150, 350}, n, out); ++n)
        found.push_back(out);
    EXPECT_EQ(found, (std::vector<Range>{{50, 100}, {100, 150}, {200, 210}}));
    out = {-1, -1};
    EXPECT_FALSE(s.OverlapAt({500, 600}, 0, out));
    EXPECT_EQ(out, (Range{-1, -1}));
}

TEST(Scrambling, SavedFormDropsEmptyRanges)
{
    Serial::Value saved;
    ToValue(Serial::MyValue(saved), ScrambledList({{0, 10}, {20, 30}}));
    // An empty range as a hand-edited file might hold it.
    saved.GetArray().emplace_back();
    ToValue(Serial::MyValue(saved.GetArray().back()), Range{40, 40});
    Scrambling read;
    FromValue(Serial::MyConstValue(saved), read);
    EXPECT_EQ(read, ScrambledList({{0, 10}, {20, 30}}));
    EXPECT_EQ(read.Length(), 20);

    Serial::Value bad;
    Serial::MyValue(bad).SetArraySize(1);
    Serial::MyValue(bad).Element(0).Set(std::string("x"));
    // The element is text, not a range. The target may change only once the whole array has been
    // read, or a failure half way would lose the old list.
    EXPECT_ANY_THROW(FromValue(Serial::MyConstValue(bad), read));
    EXPECT_EQ(read.Length(), 20) << "a bad saved form leaves the scrambling as it was";
}
