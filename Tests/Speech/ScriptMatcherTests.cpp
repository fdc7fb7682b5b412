// Aligning script words with the words of speech markers.

#include "Speech/ScriptMatcher.h"

#include "MetaData/Markers.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace PN;

namespace {

// Gives ScriptMatcher a script and timed markers, writes the matches out as one line of text and
// compares it with the expected line. The script words must be added before matching, each with a
// reference made from its index; index 2 gives 3 in the upper half and 6 in the lower, so a
// reference that is swapped or cut to 32 bits shows. Markers go in through AddMarkers, which
// prepares their text, or straight to Match as they stand.
uint64_t Reference(int index) { return (uint64_t(index + 1) << 32) | uint64_t(3 * index); }

// "script:marker@position-end#chain/alternative" per match, in output order.
std::string Describe(const std::vector<ScriptMatch>& matches)
{
    std::ostringstream out;
    for (const ScriptMatch& m : matches) {
        out << m.scriptWordIndex << ':' << m.markerWordIndex << '@' << m.position << '-' << m.endPosition << '#'
            << m.chainIndex << '/' << m.alternativeIndex << ' ';
        // A wrong reference adds words that no expected line has, so the comparison fails without
        // a check of its own.
        if (m.scriptReference != Reference(m.scriptWordIndex))
            out << "(wrong reference) ";
    }
    return out.str();
}

std::vector<std::string> Split(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Marker texts one per 100 frames.
std::vector<std::pair<PN::SampleTime, std::string>> Spaced(const std::string& texts)
{
    // The size before each append gives the position: the first word gets 0, the second 100.
    std::vector<std::pair<PN::SampleTime, std::string>> out;
    for (const std::string& t : Split(texts))
        out.emplace_back(PN::SampleTime(out.size()) * 100, t);
    return out;
}

// The matches of the (i, i) pairs from `first` on, one per 100 frames, in chain 0.
std::string Diagonal(int first, int count)
{
    // Each match ends where the next marker starts, so the last word of a list can't come from
    // here: its end is its own position, as in "5:5@500-500", and the cases write it out.
    std::ostringstream out;
    for (int i = first; i < first + count; ++i)
        out << i << ':' << i << '@' << i * 100 << '-' << (i + 1) * 100 << "#0/-1 ";
    return out.str();
}

} // namespace

TEST(ScriptMatcher, FindsChainsOfCommonWords)
{
    struct Case {
        const char* name;
        const char* script;
        // Speech markers (position, text) handed to AddMarkers, or with `direct`
        // marker words handed to Match as they stand.
        std::vector<std::pair<PN::SampleTime, std::string>> markers;
        // The same "(silence)" input differs by route. AddMarkers turns it into "silence" and five
        // words match; handed to Match it stays as it is, leaving four common words, too few for a
        // chain.
        bool direct;
        // The index after the slash is -1 for a marker text without alternatives; "to / two"
        // matches "two" as 1. A match's end comes from the next later position, matched or not:
        // "c" at 200 ends at 300, where the unmatched "y1" starts, and "b" and "c" sharing 100
        // both end at 200.
        std::string expected;
    } cases[] = {
        {"fewer than five common words", "we shall go there now", Spaced("we shall go there later"), false, ""},
        {"exact agreement", "one two three four five six", Spaced("one two three four five six"), false,
         Diagonal(0, 5) + "5:5@500-500#0/-1 "},
        {"capitals and a trailing comma", "hello there my dear old friend",
         Spaced("Hello, there My dear OLD friend."), false, Diagonal(0, 5) + "5:5@500-500#0/-1 "},
        {"(silence) as a marker text becomes silence", "we heard silence all night",
         Spaced("we heard (silence) all night"), false, Diagonal(0, 4) + "4:4@400-400#0/-1 "},
        {"(silence) handed to Match keeps its own word", "we heard silence all night",
         Spaced("we heard (silence) all night"), true, ""},
        {"alternatives match with their index", "one two three four five",
         {{0, "one"}, {100, "to / two"}, {200, "three"}, {300, "four"}, {400, "five"}}, false,
         "0:0@0-100#0/-1 1:1@100-200#0/1 2:2@200-300#0/-1 3:3@300-400#0/-1 4:4@400-400#0/-1 "},
        {"five unmatched script words keep a chain", "a b c d e x1 x2 x3 x4 x5 f g h i j",
         Spaced("a b c d e f g h i j"), false,
         "0:0@0-100#0/-1 1:1@100-200#0/-1 2:2@200-300#0/-1 3:3@300-400#0/-1 4:4@400-500#0/-1 "
         "10:5@500-600#0/-1 11:6@600-700#0/-1 12:7@700-800#0/-1 13:8@800-900#0/-1 14:9@900-900#0/-1 "},
        {"six unmatched script words break it", "a b c d e x1 x2 x3 x4 x5 x6 f g h i j",
         Spaced("a b c d e f g h i j"), false,
         "11:5@500-600#0/-1 12:6@600-700#0/-1 13:7@700-800#0/-1 14:8@800-900#0/-1 15:9@900-900#0/-1 "},
        {"five unmatched marker words keep a chain", "a b c d e f",
         Spaced("a b c y1 y2 y3 y4 y5 d e f"), false,
         "0:0@0-100#0/-1 1:1@100-200#0/-1 2:2@200-300#0/-1 3:8@800-900#0/-1 4:9@900-1000#0/-1 "
         "5:10@1000-1000#0/-1 "},
        {"shared positions end where the next position starts", "a b c d e f",
         {{0, "a"}, {100, "b c"}, {200, "d"}, {300, "e"}, {400, "f"}}, false,
         "0:0@0-100#0/-1 1:1@100-200#0/-1 2:2@100-200#0/-1 3:3@200-300#0/-1 4:4@300-400#0/-1 "
         "5:5@400-400#0/-1 "},
        {"the longest chain is numbered first and listed last", "a b c d e f g h i j k",
         Spaced("f g h i j k a b c d e"), false,
         "0:6@600-700#1/-1 1:7@700-800#1/-1 2:8@800-900#1/-1 3:9@900-1000#1/-1 4:10@1000-1000#1/-1 "
         "5:0@0-100#0/-1 6:1@100-200#0/-1 7:2@200-300#0/-1 8:3@300-400#0/-1 9:4@400-500#0/-1 "
         "10:5@500-600#0/-1 "},
        {"nothing to match against", "a b c d e", {}, false, ""},
    };
    for (const Case& c : cases) {
        ScriptMatcher matcher;
        int index = 0;
        // A copy of each word, because AddScriptWord changes the string it is given.
        for (std::string word : Split(c.script))
            matcher.AddScriptWord(word, Reference(index++));
        // Starts with three empty matches, which would show up in the description if the matcher
        // added to the list.
        std::vector<ScriptMatch> out(3); // replaced, not appended to
        if (c.direct) {
            matcher.Match(c.markers, out);
        } else {
            std::vector<Marker> list;
            for (const auto& [position, text] : c.markers)
                list.push_back(MakeSpeechMarker(position, text));
            // Its position lies between the first two words. If it counted, "one" at 0 would end
            // at 50 instead of 100.
            list.emplace_back(50, "Chapter 1"); // not speech: no words
            matcher.AddMarkers(Markers(list, false), out);
        }
        EXPECT_EQ(Describe(out), c.expected) << c.name;
    }
}

TEST(ScriptMatcher, ScriptWordsAreLowerCasedInPlace)
{
    ScriptMatcher matcher;
    std::string word = "HeLLo";
    matcher.AddScriptWord(word, 0);
    EXPECT_EQ(word, "hello");
    EXPECT_EQ(matcher.ScriptWordCount(), 1u);
}

TEST(ScriptMatcher, WordHelpers)
{
    // Punctuation around a word is dropped, while the apostrophe inside "It's" stays and a number
    // counts as a word.
    EXPECT_EQ(SplitWords("It's (silence), 42 times!"), (std::vector<std::string>{"It's", "silence", "42", "times"}));
    EXPECT_EQ(SplitWords(""), std::vector<std::string>{});
    // Only a slash with spaces around it separates alternatives, so "a/b" below stays one word.
    EXPECT_EQ(SplitAlternatives("to / two / too"), (std::vector<std::string>{"to", "two", "too"}));
    EXPECT_EQ(SplitAlternatives("a/b"), std::vector<std::string>{"a/b"});
    // Trimming works from both ends and stops at the first letter, so inner marks survive; a text
    // of nothing but punctuation comes out empty.
    EXPECT_EQ(TrimPunctuation("\"(Hello!)\""), "Hello");
    EXPECT_EQ(TrimPunctuation("it's."), "it's");
    EXPECT_EQ(TrimPunctuation("?!"), "");
}
