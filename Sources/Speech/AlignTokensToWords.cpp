#include "Speech/AlignTokensToWords.h"

#include <cstring>
#include <sstream>

namespace PN {

std::vector<WordTiming> AlignTokensToWords(const std::string& text, const char* const* tokens, const float* times,
                                           int count, double frameRate, float chunkSeconds)
{
    std::vector<WordTiming> result;
    if (count <= 0 || !tokens)
        return result;
    std::vector<std::string> words;
    {
        std::istringstream in(text);
        for (std::string word; in >> word;)
            words.push_back(std::move(word));
    }
    result.reserve(words.size());
    std::string pending;
    float start = 0;
    size_t i = 0;
    for (int j = 0; j < count && i < words.size(); ++j) {
        const char* token = tokens[j] ? tokens[j] : "";
        if (token[0] == ' ')
            ++token;
        else if (std::strncmp(token, "\xE2\x96\x81", 3) == 0)
            token += 3;
        if (!*token)
            continue;
        if (pending.empty())
            start = times ? times[j] : 0.0f;
        pending += token;
        if (pending == words[i]) {
            float seconds = start - chunkSeconds;
            if (seconds < 0)
                seconds = 0;
            SampleTime position = SampleTime(double(seconds) * frameRate);
            if (position < 0)
                position = 0;
            result.push_back({words[i], position});
            pending.clear();
            ++i;
        }
    }
    const SampleTime last = result.empty() ? 0 : result.back().position;
    for (; i < words.size(); ++i)
        result.push_back({words[i], last});
    return result;
}

} // namespace PN
