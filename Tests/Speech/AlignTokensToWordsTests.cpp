// Start positions of streaming words from timed tokens.

#include "Speech/AlignTokensToWords.h"

#include <gtest/gtest.h>

using namespace PN;

namespace {

// Runs AlignTokensToWords over a table of inputs and compares the words and start positions it
// returns with the expected pairs. A case gives the text, the recognised token pieces, their times
// in seconds, a frame rate and a chunk offset. A matched word's position is its first token's time
// less the chunk, times the rate, cut down to a whole frame. A mismatch prints the case's name and
// the loop goes on.
const std::string kMark = "\xE2\x96\x81"; // U+2581, the start of a word

TEST(AlignTokensToWords, Cases)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> tokens; // "NULL" is a null token
        std::vector<float> times;        // empty: no time array
        double frameRate;
        // In seconds, taken off a token's time before scaling, with 0 as the floor: 0.125 - 0.25
        // gives position 0, while (1.25 - 0.25) * 1000 gives 1000.
        float chunk;
        std::vector<std::pair<std::string, PN::SampleTime>> words;
    } cases[] = {
        // 0.5f − 0.3f and 1.0f − 0.3f fall just below 0.2 and 0.7.
        {"single precision", "HELLO WORLD", {kMark + "HE", "LLO", kMark + "WORLD"}, {0.5f, 0.6f, 1.0f}, 48000, 0.3f,
         {{"HELLO", 9599}, {"WORLD", 33599}}},
        {"time under the chunk", "A B", {" A", " B"}, {0.125f, 1.25f}, 1000, 0.25f, {{"A", 0}, {"B", 1000}}},
        {"unmatched words take the last position", "ONE TWO THREE", {" ONE", " TOO", " THREE"},
         {1.0f, 2.0f, 3.0f}, 100, 0.0f, {{"ONE", 100}, {"TWO", 100}, {"THREE", 100}}},
        {"tokens run out", "UP DOWN", {" UP"}, {2.0f}, 10, 0.0f, {{"UP", 20}, {"DOWN", 20}}},
        {"nothing matched", "X", {"Y"}, {2.0f}, 10, 0.0f, {{"X", 0}}},
        {"empty and null tokens skipped", "GO ON", {"NULL", " ", kMark, "GO", "", " ON"},
         {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 10, 0.0f, {{"GO", 4}, {"ON", 6}}},
        {"only one mark removed", "A B", {" A", kMark + kMark + "B"}, {1.0f, 2.0f}, 10, 0.0f, {{"A", 10}, {"B", 10}}},
        {"no times", "A", {"A"}, {}, 10, 0.0f, {{"A", 0}}},
        {"no tokens", "A B", {}, {}, 10, 0.0f, {}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> tokens;
        for (const std::string& token : c.tokens)
            tokens.push_back(token == "NULL" ? nullptr : token.c_str());
        // Empty vectors go in as null pointers, so "no times" passes a null time array with a
        // count of 1.
        const std::vector<WordTiming> words =
            AlignTokensToWords(c.text, tokens.empty() ? nullptr : tokens.data(), c.times.empty() ? nullptr : c.times.data(),
                               int(tokens.size()), c.frameRate, c.chunk);
        std::vector<std::pair<std::string, PN::SampleTime>> got;
        for (const WordTiming& word : words)
            got.emplace_back(word.text, word.position);
        EXPECT_EQ(got, c.words) << c.name;
    }
}

} // namespace
