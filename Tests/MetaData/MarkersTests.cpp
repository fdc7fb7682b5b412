/*
 * Pins down how a marker list sorts by position, hands out numbers and merges, and which names
 * count as speech. An empty name asks for "Marker " plus a number, and a name ending in # asks for
 * a number in place of the #; the number is the smallest one from 1 up that is free for that base.
 * The constructor's second argument decides whether such names are numbered or kept as written.
 * Most checks compare the names in list order, which covers order and numbering at once. The last
 * test replays sequences of changes against a plain recomputation of the numbering rule.
 */
#include "MetaData/Markers.h"

#include <gtest/gtest.h>

#include <sstream>

using PN::Marker;
using PN::Markers;

namespace {

std::vector<std::string> Names(const Markers& markers)
{
    std::vector<std::string> names;
    for (const Marker& m : markers.List())
        names.push_back(m.Name());
    return names;
}

// Numbering is off, so empty names and names ending in # stay as written. The constructor still
// sorts, so the pairs may come in any order.
Markers Named(std::initializer_list<std::pair<PN::SampleTime, const char*>> list)
{
    std::vector<Marker> v;
    for (auto& [pos, name] : list)
        v.emplace_back(pos, name);
    return Markers(v, false);
}

} // namespace

TEST(Markers, SpeechRuleAndText)
{
    // After a single opening quote, a further quote anywhere cancels speech: "hello is speech but
    // "a"b is a plain name, shown whole. Doubling the opening quote lifts that limit, so the rest
    // may contain quotes. A lone quote is speech with empty text.
    struct Case {
        std::string name;
        bool speech;
        std::string text;
    } cases[] = {
        {"\"hello", true, "hello"},
        {"\"\"say \"hi\" now", true, "say \"hi\" now"},
        {"\"a\"b", false, "a\"b"},
        {"", false, ""},
        {"\"", true, ""},
        {"plain", false, "plain"},
    };
    for (const Case& c : cases) {
        Marker m(0, c.name);
        EXPECT_EQ(m.IsSpeech(), c.speech) << c.name;
        EXPECT_EQ(m.Text(), c.text) << c.name;
    }
    // The maker picks the form from the text: one quote when the text has none, two when it has.
    // Either way Text gives back the original words.
    EXPECT_EQ(PN::MakeSpeechMarker(5, "word").Name(), "\"word");
    EXPECT_EQ(PN::MakeSpeechMarker(5, "a\"b").Name(), "\"\"a\"b");
    EXPECT_EQ(PN::MakeSpeechMarker(5, "a\"b").Text(), "a\"b");
    EXPECT_TRUE(PN::MakeSpeechMarker(5, "a\"b").IsSpeech());
}

TEST(Markers, SpeechMarkersAreFoundAndRemovedKeepingTheOthersInOrder)
{
    // Both speech forms are in the list, since removal has to catch the doubled quote as well as
    // the single one.
    Markers markers = Named({{0, "one"}, {10, "\"word"}, {20, "two"}, {30, "\"\"x\"y"}, {40, "three"}});
    EXPECT_TRUE(markers.HasSpeechMarkers());
    markers.RemoveSpeechMarkers();
    EXPECT_EQ(Names(markers), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_FALSE(markers.HasSpeechMarkers());
    EXPECT_FALSE(Markers().HasSpeechMarkers());
}

TEST(Markers, AddGoesBeforeMarkersAtTheSamePosition)
{
    Markers markers;
    EXPECT_EQ(markers.Add(Marker(100, "A"), false), 0);
    EXPECT_EQ(markers.Add(Marker(50, "B"), false), 0);
    // Add returns the index where the marker landed. C ties with A at 100 and goes in front of it,
    // but behind B at 50, hence 1.
    EXPECT_EQ(markers.Add(Marker(100, "C"), false), 1);
    EXPECT_EQ(Names(markers), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(markers.Positions(), (std::vector<PN::SampleTime>{50, 100, 100}));
    std::ostringstream text;
    // Streaming prints positions only, and an empty list prints as a bare pair of brackets.
    text << markers << Markers();
    EXPECT_EQ(text.str(), "(50, 100, 100)()");
}

TEST(Markers, NumberingGivesTheSmallestFreeNumberOfTheBase)
{
    // Numbers start at 1, so "Marker 0" blocks nothing, and "Marker 007" does not take the 1. For
    // "#" the base is empty, so "Marker 1" and "Marker 2" do not count and the result is "1". A
    // name without # is added unchanged, even when the list already has it.
    struct Case {
        std::vector<std::string> existing;
        std::string added;
        std::string expected;
    } cases[] = {
        {{"Marker 1", "Marker 3"}, "", "Marker 2"},
        {{"Take1", "Take2"}, "Take#", "Take3"},
        {{"Marker 0"}, "", "Marker 1"},
        {{}, "Verse#", "Verse1"},
        {{"Marker 007"}, "", "Marker 1"},
        {{"Marker 1", "Marker 2"}, "#", "1"},
        {{"Chorus"}, "Chorus", "Chorus"},
        // A suffix no 64-bit number can hold takes no number, and numbering
        // goes on for the rest of the list.
        {{"Track 99999999999999999999999", "Track 1"}, "Track #", "Track 2"},
        {{"Track 99999999999"}, "", "Marker 1"},
    };
    for (const Case& c : cases) {
        std::vector<Marker> v;
        // Existing markers sit at 0, 10, 20 and the new one at 5, so it lands among them. That is
        // why the name is looked up through the returned index.
        for (size_t i = 0; i < c.existing.size(); ++i)
            v.emplace_back(PN::SampleTime(i * 10), c.existing[i]);
        Markers markers(v, false);
        int index = markers.AddNumbered(Marker(5, c.added));
        EXPECT_EQ(markers.At(index).Name(), c.expected) << "added '" << c.added << "'";
        EXPECT_EQ(markers.Size(), int(c.existing.size()) + 1);
    }
}

TEST(Markers, HugeNumberSuffixDoesNotStopNumbering)
{
    // "Track 99999999999" does not fit 32 bits; every numbering operation over
    // the list still completes.
    Markers markers(std::vector<Marker>{{0, "Track 99999999999"}, {10, ""}, {20, "Track #"}}, true);
    // The long number belongs to the base "Track " but leaves the 1 free, so "Track #" at 20
    // becomes "Track 1".
    EXPECT_EQ(Names(markers), (std::vector<std::string>{"Track 99999999999", "Marker 1", "Track 1"}));
    // The marker at 5 comes before "Marker 1" at 10 and still gets 2: names already in the list
    // keep their numbers, whatever the position of the newcomer.
    Markers added = Markers::WithAdded(markers, {{5, ""}, {30, "Track #"}});
    EXPECT_EQ(Names(added),
              (std::vector<std::string>{"Track 99999999999", "Marker 2", "Marker 1", "Track 1", "Track 2"}));
    EXPECT_EQ(PN::NewMarkerName(markers, "Track "), "Track 2");
}

TEST(Markers, ConstructorNumbersInListOrderAfterSorting)
{
    // Sorted, the list is 10, 20, 30, 40. The empty name at 10 gets 1, the one at 30 skips the 2
    // already present and gets 3, although it was given first.
    Markers markers(std::vector<Marker>{{30, ""}, {10, ""}, {20, "Marker 2"}, {40, "Take#"}}, true);
    EXPECT_EQ(Names(markers), (std::vector<std::string>{"Marker 1", "Marker 2", "Marker 3", "Take1"}));
    Markers unnumbered(std::vector<Marker>{{30, ""}, {10, "#"}}, false);
    EXPECT_EQ(Names(unnumbered), (std::vector<std::string>{"#", ""}));
}

TEST(Markers, NewMarkerName)
{
    Markers markers = Named({{0, "Take 1"}, {1, "Take 01"}, {2, "Take 2"}});
    EXPECT_EQ(PN::NewMarkerName(markers, "Take "), "Take 3");
    EXPECT_EQ(PN::NewMarkerName(Markers(), "Take "), "Take 1");
    // Here an empty string is the base itself and not a request for "Marker ", unlike an empty
    // name passed to AddNumbered.
    EXPECT_EQ(PN::NewMarkerName(Named({{0, "1"}}), ""), "2");
    // NewMarkerName only proposes a name; nothing is added to the list.
    EXPECT_EQ(markers.Size(), 3);
}

TEST(Markers, WithAddedNumbersOnlyTheAddedAndKeepsExistingFirst)
{
    Markers existing = Named({{100, "X"}});
    // On a tie the added marker goes behind the existing one, the reverse of Add: X stays ahead of
    // "1" at 100.
    Markers result = Markers::WithAdded(existing, {{100, "#"}, {50, ""}});
    EXPECT_EQ(Names(result), (std::vector<std::string>{"Marker 1", "X", "1"}));
    EXPECT_EQ(result.Positions(), (std::vector<PN::SampleTime>{50, 100, 100}));
}

TEST(Markers, MergeKeepsPresentMarkersFirstOnTies)
{
    Markers a = Named({{0, "a0"}, {100, "a100"}});
    // Given out of order and sorted to 0, 50, 100. The empty name has to come through the merge
    // unnumbered.
    Markers b = Named({{100, "b100"}, {50, "b50"}, {0, ""}});
    Markers merged = a;
    merged.Merge(b);
    EXPECT_EQ(Names(merged), (std::vector<std::string>{"a0", "", "b50", "a100", "b100"}));
    Markers sorted = a;
    sorted.MergeSorted(b);
    // MergeSorted is held to the same result as Merge, ties included.
    EXPECT_EQ(Names(sorted), Names(merged));
    EXPECT_TRUE(sorted.Equals(merged));
    sorted.Remove(0);
    EXPECT_FALSE(sorted.Equals(merged));
    EXPECT_EQ(sorted.At(0).Name(), "");
}

namespace {

// The numbering rule worked out from scratch over the whole list: the base
// followed by the smallest number from 1 up that no marker of that base has.
std::string ExpectedNumbered(const Markers& markers, const std::string& asked)
{
    // Drops the last character without looking at it, so a non-empty name passed here must end in
    // #: "Take#" gives "Take".
    const std::string base = asked.empty() ? "Marker " : asked.substr(0, asked.size() - 1);
    // The loop needs no upper bound, because a list of n markers can block at most n names.
    for (int n = 1;; ++n) {
        const std::string name = base + std::to_string(n);
        bool taken = false;
        for (const Marker& m : markers.List())
            taken = taken || m.Name() == name;
        if (!taken)
            return name;
    }
}

} // namespace

// The numbers in use are kept from one insertion to the next; every other
// change (a removal above all, which frees a number) must be seen by the next
// numbering, in the list and in its copies.
TEST(Markers, NumberingOneAtATimeFollowsEveryChange)
{
    // Copy replaces the list with a copy of itself, so the steps after it number from copied
    // state. Remove takes the first marker whose name starts with "Marker ", and does nothing when
    // there is none.
    enum Step { Unnamed, Hash, Plain, Remove, Copy, MergeIn, RemoveSpeech };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"unnamed only", {Unnamed, Unnamed, Unnamed, Unnamed, Unnamed}},
        {"removal frees a number", {Unnamed, Unnamed, Unnamed, Remove, Unnamed, Remove, Remove, Unnamed, Unnamed}},
        {"a plain name takes a number", {Unnamed, Plain, Unnamed, Plain, Unnamed, Unnamed}},
        {"copies renumber", {Unnamed, Unnamed, Copy, Unnamed, Remove, Copy, Unnamed, Unnamed}},
        {"merges and speech", {Unnamed, MergeIn, Unnamed, Hash, RemoveSpeech, Unnamed, Hash, Remove, Hash}},
    };
    for (const Case& c : cases) {
        Markers markers;
        unsigned position = 7;
        // Plain names count up from 2. In the third case "Marker 1" is followed by a plain "Marker
        // 2", so the next number is 3; the second plain step then adds a duplicate "Marker 3", and
        // the next number must be 4.
        int plain = 2;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            // A fixed sequence, so a failure repeats: from 7 it runs 68, 2, 85. Insertions
            // therefore land before and between earlier markers, not just at the end.
            position = (position * 37 + 11) % 101; // positions in no order
            const PN::SampleTime at(position);
            switch (c.steps[i]) {
            case Unnamed:
            case Hash: {
                const std::string asked = c.steps[i] == Unnamed ? "" : "Take#";
                // Has to be worked out before AddNumbered changes the list, or the new name would
                // count as taken.
                const std::string expected = ExpectedNumbered(markers, asked);
                EXPECT_EQ(markers.At(markers.AddNumbered(Marker(at, asked))).Name(), expected)
                    << c.name << ", step " << i;
                break;
            }
            case Plain:
                markers.Add(Marker(at, "Marker " + std::to_string(plain++)), false);
                break;
            case Remove:
                for (int k = 0; k < markers.Size(); ++k)
                    if (markers.At(k).Name().rfind("Marker ", 0) == 0) {
                        markers.Remove(k);
                        break;
                    }
                break;
            case Copy: {
                const Markers copy = markers;
                markers = copy;
                break;
            }
            case MergeIn:
                // Takes 3 and 4 but leaves 2 free, so the next unnamed marker after "Marker 1"
                // must become "Marker 2" and the one after that "Marker 5". The speech marker
                // gives the RemoveSpeech step something to remove.
                markers.Merge(Markers(std::vector<Marker>{{at, "Marker 3"}, {at, "Marker 4"}, {at, "\"word"}}, false));
                break;
            case RemoveSpeech:
                markers.RemoveSpeechMarkers();
                break;
            }
        }
    }
}
