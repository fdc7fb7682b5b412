#pragma once
// Joining timed sub-word tokens into timed words. A token whose text starts
// with a space, tab or line feed begins a new word; the others continue the
// current one. Within one call the positions of the words only grow: a word
// that would start at or before the previous one (once that one lies past 0)
// is placed a hundredth of a second after it.

#include "Speech/SpeechRecognizer.h"

#include <string>
#include <vector>

namespace PN {

struct SpeechToken {
    double time = 0; // seconds from the start of the recognised sound
    std::string text;
};

// Positions are time × frameRate + offset, truncated towards zero.
std::vector<SpeechSegment> TokensToWords(const std::vector<SpeechToken>& tokens, double frameRate,
                                         SampleTime offset);

} // namespace PN
