// Joining timed tokens into timed words.

#include "Speech/TokensToWords.h"

#include <gtest/gtest.h>

using namespace PN;

// Runs one table of timed tokens through TokensToWords and compares the whole list of words.
// Leading whitespace opens a new word, other tokens extend the current one, and a word takes the
// time of the token that opened it. Times in seconds become sample positions through the rate and
// offset.
TEST(TokensToWords, JoinsTokensIntoWordsThatOnlyMoveForward)
{
    // At rate 1000 a hundredth of a second is 10 samples, so a word at 400 after one at 500 moves
    // to 510. With offset 100, 0.00005 s at 16000 gives 100.8, cut to 100.
    struct Case {
        const char* name;
        std::vector<SpeechToken> tokens;
        double rate;
        PN::SampleTime offset;
        std::vector<SpeechSegment> expected;
    } cases[] = {
        {"a space starts a word", {{0.50, " hel"}, {0.60, "lo"}, {0.60, " world"}}, 1000, 0,
         {{500, "hello"}, {600, "world"}}},
        {"a word before the previous one goes a hundredth after it",
         {{0.50, " hel"}, {0.60, "lo"}, {0.40, " world"}}, 1000, 0, {{500, "hello"}, {510, "world"}}},
        {"a word at the previous one's position goes after it", {{0.5, " a"}, {0.5, " b"}}, 1000, 0,
         {{500, "a"}, {510, "b"}}},
        {"empty tokens only", {{0.1, ""}, {0.2, ""}}, 1000, 0, {}},
        {"no tokens", {}, 1000, 0, {}},
        {"empty tokens are skipped", {{0.1, " a"}, {0.15, ""}, {0.2, "b"}}, 1000, 0, {{100, "ab"}}},
        {"a first word at 0 does not push the next", {{0.0, " a"}, {0.0, " b"}}, 1000, 0, {{0, "a"}, {0, "b"}}},
        {"a first token without a space starts the first word", {{0.25, "so"}, {0.3, " it"}}, 1000, 0,
         {{250, "so"}, {300, "it"}}},
        {"tabs and line feeds start words too", {{0.1, "\ta"}, {0.2, "\nb"}}, 1000, 0, {{100, "a"}, {200, "b"}}},
        {"a lone space makes no word", {{0.1, " "}, {0.2, " b"}}, 1000, 0, {{200, "b"}}},
        {"the offset is added and the sum truncated", {{0.00005, " a"}, {1.0, " b"}}, 16000, 100,
         {{100, "a"}, {16100, "b"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TokensToWords(c.tokens, c.rate, c.offset), c.expected) << c.name;
}
