#include "SoundFile/Scrambling.h"
#include "Support/CountingAllocator.h"
#include "Utils/Serial.h"

#include <gtest/gtest.h>

using namespace PN;

namespace {

Ensemble Ranges(std::initializer_list<Range> ranges)
{
    Ensemble e;
    for (const auto& r : ranges)
        e.Add(r);
    return e;
}

Scrambling List(std::initializer_list<Range> ranges)
{
    Scrambling s;
    for (const auto& r : ranges)
        s.Add(r);
    return s;
}

} // namespace

TEST(Scrambling, MapsPositionsBothWays)
{
    const Scrambling s(Ranges({{100, 200}, {300, 400}}));
    ASSERT_EQ(s.Length(), 200);
    struct Case {
        PN::SampleTime scrambled, source;
    } toSource[] = {{0, 100}, {99, 199}, {100, 300}, {199, 399}, {200, 399}, {500, 399}, {-10, 90}},
      toScrambled[] = {{0, 50}, {50, 150}, {100, 200}, {100, 250}, {150, 350}, {200, 400}, {200, 1000}};
    for (const auto& c : toSource)
        EXPECT_EQ(s.SourcePosition(c.scrambled), c.source) << c.scrambled;
    for (const auto& c : toScrambled)
        EXPECT_EQ(s.ScrambledPosition(c.source), c.scrambled) << c.source;
    EXPECT_EQ(s.SourceEndPosition(200), 400);
    EXPECT_EQ(s.SourceEndPosition(0), 100);
    EXPECT_EQ(s.SourceEndPosition(100), 200);

    const Scrambling empty(Ranges({}));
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
    const Scrambling s(Ranges({{100, 200}, {300, 400}, {500, 900}}));
    PN::SampleTime sum = 0;
    long allocations;
    {
        PNTest::CountAllocations count;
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
    s.Add({20, 30});
    EXPECT_EQ(s.RangeCount(), 2);
    EXPECT_EQ(s.Length(), 20);
    EXPECT_EQ(s.ToEnsemble(), Ranges({{10, 30}}));
}

TEST(Scrambling, ScramblesAndUnscramblesSets)
{
    struct Case {
        const char* name;
        Scrambling list;
        Ensemble scrambled;
        Scrambling expected;
    } cases[] = {
        {"spec example", List({{100, 200}, {300, 400}}), Ranges({{50, 150}}), List({{150, 200}, {300, 350}})},
        {"before 0 is clipped", List({{100, 200}}), Ranges({{-50, 10}}), List({{100, 110}})},
        {"beyond the end is dropped", List({{100, 200}}), Ranges({{90, 500}}), List({{190, 200}})},
        {"whole timeline gives the list", List({{300, 400}, {100, 150}, {100, 150}}), Ranges({{0, 250}}),
         List({{300, 400}, {100, 150}, {100, 150}})},
        {"several pieces in one range", List({{0, 1000}}), Ranges({{10, 20}, {30, 40}}), List({{10, 20}, {30, 40}})},
        {"a piece spans three ranges", List({{0, 10}, {20, 30}, {40, 50}}), Ranges({{5, 25}}),
         List({{5, 10}, {20, 30}, {40, 45}})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.list.Scramble(c.scrambled), c.expected) << c.name;

    const Scrambling unordered = List({{300, 400}, {100, 200}});
    EXPECT_EQ(unordered.Unscramble(Ranges({{150, 350}})), Ranges({{0, 50}, {150, 200}}));
    EXPECT_EQ(unordered.UnscrambleRange({150, 350}), Ranges({{0, 50}, {150, 200}}));
}

TEST(Scrambling, FindsOverlapsInListOrder)
{
    const Scrambling s = List({{100, 200}, {300, 400}, {150, 160}});
    std::vector<Range> found;
    Range out;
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
    ToValue(Serial::MyValue(saved), List({{0, 10}, {20, 30}}));
    // An empty range as a hand-edited file might hold it.
    saved.GetArray().emplace_back();
    ToValue(Serial::MyValue(saved.GetArray().back()), Range{40, 40});
    Scrambling read;
    FromValue(Serial::MyConstValue(saved), read);
    EXPECT_EQ(read, List({{0, 10}, {20, 30}}));
    EXPECT_EQ(read.Length(), 20);

    Serial::Value bad;
    Serial::MyValue(bad).SetArraySize(1);
    Serial::MyValue(bad).Element(0).Set(std::string("x"));
    EXPECT_ANY_THROW(FromValue(Serial::MyConstValue(bad), read));
    EXPECT_EQ(read.Length(), 20) << "a bad saved form leaves the scrambling as it was";
}
