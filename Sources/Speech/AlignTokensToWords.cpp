/*
 * Spells the text's words one after another from the timed tokens and stamps a word with the time
 * of the token that began it.
 */
#include "Speech/AlignTokensToWords.h"

#include <cstring>
#include <cctype>
#include <string_view>

namespace PN {

std::vector<WordTiming> AlignTokensToWords(const std::string& text, const char* const* tokens, const float* times,
                                           int count, double frameRate, float chunkSeconds)
{
    std::vector<WordTiming> result;
    if (count <= 0 || !tokens)
        return result;
    // The words are read from the text in place, split at white space as
    // stream extraction splits it: the whole result is re-aligned on every
    // decoding step, so no copy of the text is made.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const std::string_view all(text);
    size_t at = 0;
    const auto nextWord = [&]() -> std::string_view {
        while (at < all.size() && isSpace(all[at]))
            ++at;
        const size_t begin = at;
        while (at < all.size() && !isSpace(all[at]))
            ++at;
        return all.substr(begin, at - begin);
    };
    // The first pass only counts the words, so that the result is allocated once; `at` is then
    // rewound for the real pass.
    size_t words = 0;
    for (std::string_view word = nextWord(); !word.empty(); word = nextWord())
        ++words;
    result.reserve(words);
    at = 0;

    std::string pending;
    float start = 0;
    std::string_view word = nextWord();
    for (int j = 0; j < count && !word.empty(); ++j) {
        const char* token = tokens[j] ? tokens[j] : "";
        if (token[0] == ' ')
            ++token;
        else if (std::strncmp(token, "\xE2\x96\x81", 3) == 0)
            token += 3;
        // A token that holds only the word-start mark is skipped, so its time never becomes a
        // word's start.
        if (!*token)
            continue;
        if (pending.empty())
            start = times ? times[j] : 0.0f;
        pending += token;
        // Tokens "hel" and "lo" match "hello" at the second one. `pending` is cleared only on a
        // match, so once it differs from the word no later word matches either, and the rest falls
        // to the last loop.
        if (pending == word) {
            float seconds = start - chunkSeconds;
            if (seconds < 0)
                seconds = 0;
            // A start of 1.5 s less a chunk of 0.5 s gives frame 48000 at 48000 frames per second.
            SampleTime position = SampleTime(double(seconds) * frameRate);
            if (position < 0)
                position = 0;
            result.push_back({std::string(word), position});
            pending.clear();
            word = nextWord();
        }
    }
    const SampleTime last = result.empty() ? 0 : result.back().position;
    for (; !word.empty(); word = nextWord())
        result.push_back({std::string(word), last});
    return result;
}

} // namespace PN
