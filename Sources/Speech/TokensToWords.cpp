/*
 * Gathers tokens into a word until one with leading white space, or the end of the list, closes
 * it. The word takes the time of its first token.
 */
#include "Speech/TokensToWords.h"

#include <optional>

namespace PN {

std::vector<SpeechSegment> TokensToWords(const std::vector<SpeechToken>& tokens, double frameRate,
                                         SampleTime offset)
{
    std::vector<SpeechSegment> words;
    std::string word;
    std::optional<SampleTime> start;
    SampleTime last = 0;
    auto positionOf = [&](double time) { return static_cast<SampleTime>(time * frameRate + double(offset)); };
    auto finish = [&] {
        // A lone space followed by another spaced token leaves an empty word, which is dropped.
        if (start && !word.empty()) {
            SampleTime position = *start;
            // At 16000 frames per second, a word at 8000 after one at 8000 moves to 8160.
            if (last != 0 && position <= last)
                position = static_cast<SampleTime>(double(last) + frameRate * 0.01);
            last = position;
            words.emplace_back(position, word);
        }
        word.clear();
        start.reset();
    };
    for (const SpeechToken& token : tokens) {
        if (token.text.empty())
            continue;
        const char first = token.text[0];
        if (first == ' ' || first == '\t' || first == '\n') {
            finish();
            word = token.text.substr(1);
            start = positionOf(token.time);
        } else {
            // Only a first token without leading white space gets here with no start set.
            if (!start)
                start = positionOf(token.time);
            word += token.text;
        }
    }
    finish();
    return words;
}

} // namespace PN
