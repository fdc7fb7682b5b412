// Selections: the set algebra of one channel's ranges, the multi-channel
// selection, channel sets and their printed and saved forms.

#include "Utils/ChannelSet.h"
#include "Utils/EnsembleT.h"
#include "Utils/MCEnsemble.h"
#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <sstream>

namespace {

using PN::Ensemble;
using PN::MCEnsemble;
using PN::Range;

// Builds the selection through Add, so the ranges may come in any order, and touching or
// overlapping ones are joined.
Ensemble E(std::initializer_list<Range> ranges)
{
    Ensemble e;
    for (const Range& r : ranges)
        e.Add(r);
    return e;
}

// The printed form that the tables compare with, such as "(0-10), (20-30)" or "(empty)". A
// negative begin prints its own minus sign: "(-5-35)" runs from -5 to 35.
std::string Text(const Ensemble& e)
{
    std::ostringstream out;
    out << e;
    return out.str();
}

// Prints one line per channel, each with its number and a line break at the end. A selection
// without channels gives an empty text, unlike one whose channels are all empty.
std::string Text(const MCEnsemble& e)
{
    std::ostringstream out;
    out << e;
    return out.str();
}

// Sorted, non-empty, separated by gaps.
::testing::AssertionResult WellFormed(const Ensemble& e)
{
    const auto& r = e.Ranges();
    for (size_t i = 0; i < r.size(); ++i) {
        // The end is exclusive, so begin equal to end already means that no frame is selected.
        if (r[i].begin >= r[i].end)
            return ::testing::AssertionFailure() << "empty range at " << i << " in " << Text(e);
        // Equality counts as a failure too: 0-10 and 10-20 leave no frame between them and have to
        // be stored as 0-20. Comparing neighbours is enough, since with non-empty ranges the order
        // carries on from one to the next.
        if (i + 1 < r.size() && r[i].end >= r[i + 1].begin)
            return ::testing::AssertionFailure() << "ranges " << i << " and " << i + 1 << " touch in " << Text(e);
    }
    return ::testing::AssertionSuccess();
}

} // namespace

// One row per rule, each checked by its printed form and by WellFormed. Ranges include their begin
// and exclude their end, which decides the touching cases: 0-10 and 10-20 share no frame, so their
// intersection is empty, but their union is the single range 0-20.
TEST(Ensemble, SetOperationsOfOneChannel)
{
    struct Case {
        // Symmetrical difference keeps the frames that exactly one side has. For 0-10 and 5-15 the
        // shared 5-10 drops out and leaves (0-5), (10-15). For 0-10 and 10-20 nothing is shared,
        // so everything stays and joins to 0-20.
        const char* name;
        // InsertTime pushes everything from the insertion point to the right and selects the new
        // span itself. With (0-40), (70-100) and 50-60 inserted, the second range moves to 80-110
        // and 50-60 stands alone between them. Inserted inside 0-100, the span melts into the
        // range, giving 0-110.
        Ensemble start;
        // EraseTime cuts the span out and closes the gap. With (0-50), (55-100) and 40-60 erased,
        // the first range is cut to 0-40, the second to 60-100, which moves back by 20 to 40-80.
        // The two now touch and become 0-80.
        std::function<void(Ensemble&)> operation;
        const char* expected;
    } cases[] = {
        {"add touching joins", E({{0, 10}}), [](Ensemble& e) { e.Add({10, 20}); }, "(0-20)"},
        {"add empty changes nothing", E({{0, 10}}), [](Ensemble& e) { e.Add({5, 5}); }, "(0-10)"},
        {"add reversed changes nothing", E({{0, 10}}), [](Ensemble& e) { e.Add({7, 3}); }, "(0-10)"},
        {"add swallows several", E({{10, 20}, {30, 40}, {200, 300}}), [](Ensemble& e) { e.Add({0, 100}); },
         "(0-100), (200-300)"},
        {"add before the first", E({{10, 20}, {30, 40}}), [](Ensemble& e) { e.Add({0, 5}); },
         "(0-5), (10-20), (30-40)"},
        {"add into a gap touching both", E({{0, 10}, {20, 30}}), [](Ensemble& e) { e.Add({10, 20}); }, "(0-30)"},
        {"remove splits", E({{0, 30}}), [](Ensemble& e) { e.Remove({10, 20}); }, "(0-10), (20-30)"},
        {"remove everything", E({{0, 30}}), [](Ensemble& e) { e.Remove({0, 30}); }, "(empty)"},
        {"remove after the end", E({{0, 30}}), [](Ensemble& e) { e.Remove({30, 40}); }, "(0-30)"},
        {"remove from a range's middle", E({{0, 10}}), [](Ensemble& e) { e.Remove({3, 5}); }, "(0-3), (5-10)"},
        {"remove a gap exactly", E({{0, 5}, {10, 12}}), [](Ensemble& e) { e.Remove({5, 10}); }, "(0-5), (10-12)"},
        {"remove empty", E({{0, 10}}), [](Ensemble& e) { e.Remove({5, 5}); }, "(0-10)"},
        {"remove reversed", E({{0, 10}}), [](Ensemble& e) { e.Remove({7, 3}); }, "(0-10)"},
        {"intersect with empty clears", E({{0, 10}}), [](Ensemble& e) { e.IntersectRange({5, 5}); }, "(empty)"},
        {"intersect touching is not overlapping", E({{0, 10}, {20, 30}}),
         [](Ensemble& e) { e.IntersectRange({10, 20}); }, "(empty)"},
        {"intersect clips", E({{0, 10}, {20, 30}}), [](Ensemble& e) { e.IntersectRange({5, 25}); },
         "(5-10), (20-25)"},
        {"union touching", E({{0, 5}}), [](Ensemble& e) { e.AddEnsemble(E({{5, 8}})); }, "(0-8)"},
        {"union bridging", E({{0, 5}, {10, 15}}), [](Ensemble& e) { e.AddEnsemble(E({{3, 12}})); }, "(0-15)"},
        {"union with empty", E({}), [](Ensemble& e) { e.AddEnsemble(E({{1, 2}, {4, 6}})); }, "(1-2), (4-6)"},
        {"union interleaved", E({{0, 2}, {10, 12}}), [](Ensemble& e) { e.AddEnsemble(E({{4, 6}, {20, 22}})); },
         "(0-2), (4-6), (10-12), (20-22)"},
        {"difference with itself", E({{0, 10}}), [](Ensemble& e) { e.RemoveEnsemble(E({{0, 10}})); }, "(empty)"},
        {"difference punches holes", E({{0, 10}}), [](Ensemble& e) { e.RemoveEnsemble(E({{2, 4}, {6, 8}})); },
         "(0-2), (4-6), (8-10)"},
        {"difference covered", E({{2, 4}}), [](Ensemble& e) { e.RemoveEnsemble(E({{0, 10}})); }, "(empty)"},
        {"difference with empty", E({{2, 4}}), [](Ensemble& e) { e.RemoveEnsemble(E({})); }, "(2-4)"},
        {"difference across ranges", E({{0, 10}, {20, 30}}), [](Ensemble& e) { e.RemoveEnsemble(E({{5, 25}})); },
         "(0-5), (25-30)"},
        {"symmetrical with itself", E({{0, 10}}), [](Ensemble& e) { e.SymetricalDifference(E({{0, 10}})); },
         "(empty)"},
        {"symmetrical overlapping", E({{0, 10}}), [](Ensemble& e) { e.SymetricalDifference(E({{5, 15}})); },
         "(0-5), (10-15)"},
        {"symmetrical touching joins", E({{0, 10}}), [](Ensemble& e) { e.SymetricalDifference(E({{10, 20}})); },
         "(0-20)"},
        {"symmetrical shared end", E({{0, 10}}), [](Ensemble& e) { e.SymetricalDifference(E({{5, 10}})); },
         "(0-5)"},
        {"insert inside a range grows it", E({{0, 100}}), [](Ensemble& e) { e.InsertTime({50, 60}); }, "(0-110)"},
        {"insert in a gap is selected", E({{0, 40}, {70, 100}}), [](Ensemble& e) { e.InsertTime({50, 60}); },
         "(0-40), (50-60), (80-110)"},
        {"insert at an end joins", E({{0, 50}}), [](Ensemble& e) { e.InsertTime({50, 60}); }, "(0-60)"},
        {"erase joins both sides", E({{0, 50}, {55, 100}}), [](Ensemble& e) { e.EraseTime({40, 60}); }, "(0-80)"},
        {"erase everything inside", E({{45, 55}}), [](Ensemble& e) { e.EraseTime({40, 60}); }, "(empty)"},
        {"erase before moves back", E({{100, 110}}), [](Ensemble& e) { e.EraseTime({0, 10}); }, "(90-100)"},
    };
    for (auto& c : cases) {
        Ensemble e = c.start;
        c.operation(e);
        EXPECT_EQ(Text(e), c.expected) << c.name;
        EXPECT_TRUE(WellFormed(e)) << c.name;
    }
}

// The intersection is reached through MCEnsemble, so each side is wrapped as the only channel of a
// selection. In the second row 0-5 ends before frame 5 and 5-8 begins with it, so nothing is
// shared.
TEST(Ensemble, IntersectionOfSelections)
{
    struct Case {
        Ensemble a, b;
        const char* expected;
    } cases[] = {
        {E({{0, 5}}), E({{3, 8}}), "(3-5)"},
        {E({{0, 5}}), E({{5, 8}}), "(empty)"},
        {E({{0, 10}, {20, 30}}), E({{5, 25}}), "(5-10), (20-25)"},
        {E({{0, 100}}), E({{10, 20}, {30, 40}}), "(10-20), (30-40)"},
        {E({{0, 100}}), E({}), "(empty)"},
    };
    for (const auto& c : cases) {
        MCEnsemble a(1, c.a);
        a.Intersect(MCEnsemble(1, c.b));
        EXPECT_EQ(Text(a.Channel(0)), c.expected) << Text(c.a) << " and " << Text(c.b);
        EXPECT_TRUE(WellFormed(a.Channel(0)));
    }
}

TEST(Ensemble, MisuseIsReportedAndAnswered)
{
    // An empty single-channel selection answers 0 for both ends, whereas an MCEnsemble without
    // channels answers -1.
    Ensemble empty;
    EXPECT_EQ(empty.Begin(), 0);
    EXPECT_EQ(empty.End(), 0);
    const Ensemble one = E({{1, 2}});
    // An index past the last range or below zero yields a default Range and no exception, so a
    // caller can't tell a bad index from the answer's type alone.
    EXPECT_EQ(one.RangeAt(1), Range{});
    EXPECT_EQ(one.RangeAt(-1), Range{});
    EXPECT_EQ(one.RangeAt(0), (Range{1, 2}));
}

// Grow moves each begin back by `before` and each end forward by `after`, then joins what meets.
// By 5 and 5, (0-10), (20-30) become -5-15 and 15-35, which touch: (-5-35). By -6 and -6, 0-10
// would become 6-4 and vanishes, while 20-40 shrinks to 26-34. By 10 and -2, 0-5 and 8-20 become
// -10-3 and -2-18, which overlap: (-10-18). Nothing is cut off at zero.
TEST(MCEnsemble, GrowWidensShrinksAndJoins)
{
    struct Case {
        Ensemble start;
        PN::SampleTime before, after;
        const char* expected;
    } cases[] = {
        {E({{0, 10}, {20, 30}}), 5, 5, "(-5-35)"},
        {E({{0, 10}, {20, 40}}), -6, -6, "(26-34)"},
        {E({{0, 5}, {8, 20}}), 10, -2, "(-10-18)"},
        {E({{0, 10}}), 0, 0, "(0-10)"},
    };
    for (const auto& c : cases) {
        MCEnsemble m(1, c.start);
        m.Grow(c.before, c.after);
        EXPECT_EQ(Text(m.Channel(0)), c.expected) << Text(c.start) << " grown by " << c.before << ", " << c.after;
    }
}

// The selection is split into pieces with at most one range per channel. Both channels have 0-10,
// so they share a piece; 20-30 exists in channel 0 only, and its piece has channel 1 empty. With
// the latest piece first, inserting or erasing time at one piece leaves the positions of the
// pieces still to come as they are.
TEST(MCEnsemble, SimpleSelectionsComeLatestFirst)
{
    MCEnsemble m(2);
    m.Channel(0) = E({{0, 10}, {20, 30}});
    m.Channel(1) = E({{0, 10}});
    const auto simple = m.SimpleSelections();
    ASSERT_EQ(simple.size(), 2u);
    EXPECT_EQ(Text(simple[0]), "channel 0: (20-30)\nchannel 1: (empty)\n");
    EXPECT_EQ(Text(simple[1]), "channel 0: (0-10)\nchannel 1: (0-10)\n");
    // Channels without any range give no pieces at all, not one empty piece.
    EXPECT_TRUE(MCEnsemble(3).SimpleSelections().empty());
}

TEST(MCEnsemble, QueriesOverChannels)
{
    MCEnsemble none;
    EXPECT_TRUE(none.Empty());
    EXPECT_EQ(none.Begin(), -1);
    EXPECT_EQ(none.End(), -1);
    // The channel count is part of equality: these two both select nothing and still differ.
    EXPECT_FALSE(MCEnsemble(1) == MCEnsemble());

    MCEnsemble m(3);
    // Channel 1 stays empty on purpose. Begin and End have to pass over it: the 5 comes from
    // channel 2, although channel 0 has the first ranges.
    m.Channel(0) = E({{10, 20}});
    m.Channel(2) = E({{5, 8}, {30, 40}});
    EXPECT_EQ(m.Begin(), 5);
    EXPECT_EQ(m.End(), 40);
    // Lengths are summed per channel: 20-10 = 10, nothing, and 3+10 = 13.
    EXPECT_EQ(m.ChannelLengths(), (std::vector<PN::SampleTime>{10, 0, 13}));
    EXPECT_FALSE(m.SameInAllChannels());
    EXPECT_EQ(Text(m.ToSingleChannel()), "(5-8), (10-20), (30-40)");
    // The ranges are those of channel 0 alone, while the channel set names both channels that hold
    // a selection. Channel 2's differing ranges do not appear in the result.
    const auto rc = m.RangesAndChannels();
    EXPECT_EQ(Text(rc.ranges), "(10-20)");
    std::ostringstream channels;
    channels << rc.channels;
    EXPECT_EQ(channels.str(), "(0 2)");

    // Channel 1 is still empty here, and the answer is nevertheless true: only channels that hold
    // something are compared.
    m.Channel(0) = m.Channel(2);
    EXPECT_TRUE(m.SameInAllChannels());
}

TEST(MCEnsemble, InsertAndEraseSelectionsChannelByChannel)
{
    MCEnsemble m(2, E({{0, 100}}));
    MCEnsemble spans(2);
    spans.Channel(0) = E({{10, 20}, {50, 60}}); // both are positions before any insertion
    // Both spans are 10 frames long and lie inside 0-100, so channel 0 grows to 0-120. Channel 1
    // has no spans and its time does not move, which means that the channels may shift against
    // each other.
    m.InsertSelection(spans);
    EXPECT_EQ(Text(m.Channel(0)), "(0-120)");
    EXPECT_EQ(Text(m.Channel(1)), "(0-100)");
    // The spans are again positions before the edit, and 20 frames go. In general this is not an
    // exact undo: the second insertion at 50 ended up at 60-70, pushed on by the first. It can't
    // be seen here because the whole stretch is selected.
    m.EraseSelection(spans);
    EXPECT_EQ(Text(m.Channel(0)), "(0-100)");

    MCEnsemble wider(3, E({{0, 10}}));
    wider.EraseSelection(MCEnsemble(1, E({{0, 5}}))); // channels the argument lacks stay
    EXPECT_EQ(Text(wider), "channel 0: (0-5)\nchannel 1: (0-10)\nchannel 2: (0-10)\n");
}

// A channel that the argument lacks behaves like an empty one, with opposite effects: Add leaves
// channel 1 at 0-10, Intersect clears it. In channel 0, 0-10 and 5-20 give 0-20 and 5-10. The
// receiver keeps its two channels in both cases.
TEST(MCEnsemble, ChannelCountMismatchTreatsMissingChannelsAsEmpty)
{
    MCEnsemble two(2, E({{0, 10}}));
    MCEnsemble one(1, E({{5, 20}}));
    MCEnsemble added = two;
    added.Add(one);
    EXPECT_EQ(Text(added), "channel 0: (0-20)\nchannel 1: (0-10)\n");
    MCEnsemble intersected = two;
    intersected.Intersect(one);
    EXPECT_EQ(Text(intersected), "channel 0: (5-10)\nchannel 1: (empty)\n");
}

TEST(ChannelSet, SortedWithoutDuplicates)
{
    PN::ChannelSet set(3);
    std::ostringstream out;
    out << set;
    EXPECT_EQ(out.str(), "(0 1 2)");
    // Removes channel 1 and every channel above it, not just the one named.
    set.RemoveFrom(1);
    out.str("");
    out << set;
    EXPECT_EQ(out.str(), "(0)");
    EXPECT_EQ(set.MinChannelCount(), 1);
    // Inserted out of order and one of them twice, to show that the set sorts and keeps each
    // channel once.
    set.Insert(5);
    set.Insert(3);
    set.Insert(5);
    set.Remove(0);
    EXPECT_EQ(set.Channels(), (std::vector<int>{3, 5}));
    EXPECT_TRUE(set.Contains(3));
    EXPECT_FALSE(set.Contains(4));
    out.str("");
    out << PN::ChannelSet();
    EXPECT_EQ(out.str(), "()");
}

// The saved form is a list of channels, each a list of [begin, end] pairs. Reading brings it to
// the stored rules: [5,5] is dropped but its channel stays, so "[[]]" is written, not "[]". In the
// third row 90-210 bridges 0-100 and 200-300, although it comes last and the others are out of
// order, and one range 0-300 remains.
TEST(MCEnsemble, SavedFormIsNormalisedOnReading)
{
    struct Case {
        const char* json;
        const char* selection; // printed form after reading
        const char* written;   // written back
    } cases[] = {
        {"[[[0,100],[200,300]],[]]", "channel 0: (0-100), (200-300)\nchannel 1: (empty)\n", "[[[0,100],[200,300]],[]]"},
        {"[[[5,5]]]", "channel 0: (empty)\n", "[[]]"},
        {"[[[200,300],[0,100],[90,210]]]", "channel 0: (0-300)\n", "[[[0,300]]]"},
        {"[]", "", "[]"},
    };
    for (const auto& c : cases) {
        PN::Serial::Value value;
        PN::Serial::Parse(c.json, value);
        MCEnsemble selection;
        PN::FromValue(value, selection);
        EXPECT_EQ(Text(selection), c.selection) << c.json;
        PN::Serial::Value written;
        PN::ToValue(written, selection);
        EXPECT_EQ(PN::Serial::ToJsonText(written), c.written) << c.json;
    }

    PN::Serial::Value bad;
    // A range with three numbers is refused with an exception; the surplus number is not ignored.
    PN::Serial::Parse("[[[1,2,3]]]", bad);
    MCEnsemble selection;
    EXPECT_THROW(PN::FromValue(bad, selection), std::runtime_error);

    PN::Serial::Value channels;
    PN::Serial::Parse("[2,0,2]", channels);
    PN::ChannelSet set;
    PN::FromValue(channels, set);
    EXPECT_EQ(set.Channels(), (std::vector<int>{0, 2}));
}

// ------------------------------------------------------------ against a per-frame model

namespace {

using Frames = std::set<PN::SampleTime>;
using Model = std::vector<Frames>;

// Spells a selection out as single frames, one set per channel. Since a set holds a frame once,
// ranges that touch or overlap give the same model as one joined range.
Model ModelOf(const MCEnsemble& m)
{
    Model model(m.ChannelCount());
    for (int c = 0; c < m.ChannelCount(); ++c)
        for (const Range& r : m.Channel(c).Ranges())
            for (PN::SampleTime f = r.begin; f < r.end; ++f)
                model[c].insert(f);
    return model;
}

// The way back from frames to ranges. The set is in ascending order, so a frame either equals the
// exclusive end of the last run and extends it, or starts a new one: {1, 2, 3, 7} gives 1-4 and
// 7-8.
std::vector<Range> Runs(const Frames& frames)
{
    std::vector<Range> runs;
    for (PN::SampleTime f : frames) {
        if (!runs.empty() && runs.back().end == f)
            ++runs.back().end;
        else
            runs.push_back({f, f + 1});
    }
    return runs;
}

// Random input from a fixed seed, so a failing step can be reached again by running the test
// again. Each draw uses up the same engine: an added, removed or reordered call changes everything
// drawn after it.
class Random {
public:
    explicit Random(unsigned seed) : engine_(seed) {}
    int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(engine_); }

    Range SomeRange(int limit = 200, int longest = 30)
    {
        // Begins reach down to -10, so positions before zero are exercised too.
        const int b = Int(-10, limit);
        return {b, b + Int(-2, longest)}; // sometimes empty or reversed
    }

    MCEnsemble SomeSelection(int channels)
    {
        // Add joins what overlaps and ignores empty or reversed ranges, so a channel ends up with
        // between zero and four ranges.
        MCEnsemble m(channels);
        for (int c = 0; c < channels; ++c)
            for (int k = Int(0, 4); k > 0; --k)
                m.Channel(c).Add(SomeRange());
        return m;
    }

    // Up to two short spans of time per channel, to insert or erase.
    MCEnsemble SomeSpans(int channels)
    {
        MCEnsemble m(channels);
        for (int c = 0; c < channels; ++c)
            for (int k = Int(0, 2); k > 0; --k)
                m.Channel(c).Add(SomeRange(200, 8));
        return m;
    }

private:
    std::mt19937 engine_;
};

} // namespace

// Applies each operation to the selection and, in the plainest way, to sets of single frames, and
// demands the same result after every step. The state carries over from step to step, so later
// operations meet selections that the earlier ones have shaped.
TEST(MCEnsemble, TenThousandRandomOperationsMatchAPerFrameModel)
{
    constexpr int kChannels = 3;
    Random random(20240601);
    MCEnsemble selection(kChannels);
    Model model(kChannels);
    for (int step = 0; step < 10000; ++step) {
        // Eleven kinds, the last one handled by `default`. A new case also needs a higher upper
        // bound here, or it is never drawn.
        const int kind = random.Int(0, 10);
        const MCEnsemble other = random.SomeSelection(kChannels);
        const Model otherModel = ModelOf(other);
        const Range range = random.SomeRange();
        std::string what;
        switch (kind) {
        case 0:
            what = "Add";
            selection.Add(other);
            for (int c = 0; c < kChannels; ++c)
                model[c].insert(otherModel[c].begin(), otherModel[c].end());
            break;
        case 1:
            what = "Remove";
            selection.Remove(other);
            for (int c = 0; c < kChannels; ++c)
                for (PN::SampleTime f : otherModel[c])
                    model[c].erase(f);
            break;
        case 2: {
            what = "Intersect";
            selection.Intersect(other);
            for (int c = 0; c < kChannels; ++c)
                std::erase_if(model[c], [&](PN::SampleTime f) { return !otherModel[c].count(f); });
            break;
        }
        case 3:
            // In the model, erase returns 0 for a frame that was not there, and just those are
            // inserted. Frames in both are gone, frames in one remain.
            what = "SymetricalDifference";
            selection.SymetricalDifference(other);
            for (int c = 0; c < kChannels; ++c)
                for (PN::SampleTime f : otherModel[c])
                    if (!model[c].erase(f))
                        model[c].insert(f);
            break;
        case 4:
            // For an empty or reversed range the model's condition holds for every frame: with
            // 7-3, each f is below 7 or at least 3. The selection has to become empty as well.
            what = "IntersectRange";
            selection.IntersectRange(range);
            for (auto& frames : model)
                std::erase_if(frames, [&](PN::SampleTime f) { return f < range.begin || f >= range.end; });
            break;
        case 5:
            // The opposite of the case above: no frame is both at least 7 and below 3, so a
            // reversed range removes nothing.
            what = "RemoveRange";
            selection.RemoveRange(range);
            for (auto& frames : model)
                std::erase_if(frames, [&](PN::SampleTime f) { return f >= range.begin && f < range.end; });
            break;
        case 6: {
            const PN::SampleTime delta = random.Int(-20, 20);
            what = "Offset";
            selection.Offset(delta);
            for (auto& frames : model) {
                // The elements of a set can't be changed in place, so the shifted frames go into a
                // new set that then takes the old one's place.
                Frames moved;
                for (PN::SampleTime f : frames)
                    moved.insert(f + delta);
                frames.swap(moved);
            }
            break;
        }
        case 7: {
            const PN::SampleTime before = random.Int(-6, 6), after = random.Int(-6, 6);
            what = "Grow";
            selection.Grow(before, after);
            // Growth works on the edges of ranges, so the frames are first gathered into runs.
            // When negative amounts make a run's begin pass its end, the inner loop does nothing
            // and the run vanishes; runs that grow into each other merge in the set.
            for (auto& frames : model) {
                Frames grown;
                for (const Range& r : Runs(frames))
                    for (PN::SampleTime f = r.begin - before; f < r.end + after; ++f)
                        grown.insert(f);
                frames.swap(grown);
            }
            break;
        }
        case 8: {
            what = "InsertSelection";
            const MCEnsemble spans = random.SomeSpans(kChannels);
            selection.InsertSelection(spans);
            for (int c = 0; c < kChannels; ++c) {
                const auto& r = spans.Channel(c).Ranges();
                // The spans are positions before any insertion, so the last goes first: an
                // insertion moves only what lies after it and leaves the earlier spans' positions
                // valid. Frames at or after the span's begin move on by its length, then the
                // span's own frames are added as selected.
                for (auto it = r.rbegin(); it != r.rend(); ++it) {
                    Frames next;
                    for (PN::SampleTime f : model[c])
                        next.insert(f < it->begin ? f : f + it->Length());
                    for (PN::SampleTime f = it->begin; f < it->end; ++f)
                        next.insert(f);
                    model[c].swap(next);
                }
            }
            break;
        }
        case 9: {
            what = "EraseSelection";
            const MCEnsemble spans = random.SomeSpans(kChannels);
            selection.EraseSelection(spans);
            for (int c = 0; c < kChannels; ++c) {
                const auto& r = spans.Channel(c).Ranges();
                // Back to front for the same reason. With spans 10-20 and 50-60, frame 70 first
                // moves to 60, then to 50; frames inside a span match neither branch and
                // disappear.
                for (auto it = r.rbegin(); it != r.rend(); ++it) {
                    Frames next;
                    for (PN::SampleTime f : model[c])
                        if (f < it->begin)
                            next.insert(f);
                        else if (f >= it->end)
                            next.insert(f - it->Length());
                    model[c].swap(next);
                }
            }
            break;
        }
        // Adds one range to every channel through the reference that Channel returns, so direct
        // changes to a channel are covered too. For a reversed range the model's loop does not
        // run.
        default:
            what = "Channel Add";
            for (int c = 0; c < kChannels; ++c) {
                selection.Channel(c).Add(range);
                for (PN::SampleTime f = range.begin; f < range.end; ++f)
                    model[c].insert(f);
            }
            break;
        }
        // This check comes first because the comparison of models can't see it: 0-10 next to 10-20
        // gives the same frames as 0-20.
        for (int c = 0; c < kChannels; ++c)
            ASSERT_TRUE(WellFormed(selection.Channel(c))) << "step " << step << " " << what;
        ASSERT_EQ(ModelOf(selection), model) << "step " << step << " " << what << "\n" << selection;
        const auto lengths = selection.ChannelLengths();
        for (int c = 0; c < kChannels; ++c)
            ASSERT_EQ(lengths[c], PN::SampleTime(model[c].size())) << "step " << step;
        // Without any frame, `lowest` and `highest` would keep their starting extremes, so the
        // ends are compared only for a selection that holds something.
        if (!selection.Empty()) {
            PN::SampleTime lowest = INT64_MAX, highest = INT64_MIN;
            for (const auto& frames : model)
                if (!frames.empty()) {
                    lowest = std::min(lowest, *frames.begin());
                    // The last frame plus one, as End is exclusive.
                    highest = std::max(highest, *frames.rbegin() + 1);
                }
            ASSERT_EQ(selection.Begin(), lowest) << "step " << step;
            ASSERT_EQ(selection.End(), highest) << "step " << step;
        }
    }
}
