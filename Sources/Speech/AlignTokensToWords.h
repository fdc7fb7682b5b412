#pragma once
// Start positions for the words of a streaming recognition result. The text's
// white space says where words begin and end; the timed tokens spell the
// words one after another (a leading space or U+2581 only marks a word's
// start). A word takes the time of its first token, less the model's chunk
// length (the decoder reports a token one chunk after it was spoken).

#include "SoundFile/SoundData.h"

#include <string>
#include <vector>

namespace PN {

struct WordTiming {
    std::string text;
    SampleTime position = 0; // frames at `frameRate`, from the first sample fed
};

// Words the tokens never spell exactly take the position of the last word
// matched (0 when none was). `times` may be null (every time is 0).
std::vector<WordTiming> AlignTokensToWords(const std::string& text, const char* const* tokens, const float* times,
                                           int count, double frameRate, float chunkSeconds);

} // namespace PN
