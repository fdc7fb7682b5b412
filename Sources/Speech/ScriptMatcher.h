#pragma once
// Aligning a typed script with the words that speech recognition left in a
// document as speech markers. The script's words are added once, in order,
// each with a reference to its place in the text (the text-script window packs
// the start offset in UTF-16 units into the low 32 bits and the length into
// the high 32 bits). Each AddMarkers finds long runs of equal words in the same
// order on both sides, allowing gaps of up to five unmatched words on either
// side, and keeps the longest runs that do not share marker words.
//
// The scan keeps two rows of chain ends and makes a node only for a matching
// pair, so its memory grows with the matches, not with script × marker words.

#include "Utils/Range.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace PN {

class Markers;

struct ScriptMatch {
    uint64_t scriptReference = 0;
    int32_t scriptWordIndex = 0;
    int32_t markerWordIndex = 0;
    int64_t position = 0;
    // The position of the first later marker word at another position (the
    // last marker word's own position when none follows).
    int64_t endPosition = 0;
    // Chains numbered in the order they were accepted, longest first.
    int32_t chainIndex = 0;
    // Which of the marker word's " / " alternatives matched; -1 without alternatives.
    int32_t alternativeIndex = -1;
};

class ScriptMatcher {
public:
    // A marker's position and one of its words.
    using MarkerWord = std::pair<SampleTime, std::string>;

    ScriptMatcher() = default;

    // Lower-cases `word` in place (byte by byte, in the global locale) and
    // appends it with its reference.
    void AddScriptWord(std::string& word, uint64_t reference);

    // The words of the speech markers, matched; `out` is replaced. A marker
    // text holding " / " is one word with alternatives, any other text gives
    // its words as SplitWords finds them.
    void AddMarkers(const Markers& markers, std::vector<ScriptMatch>& out);

    // The matches of the given marker words, each chain from its first word to
    // its last, the chain accepted last first; `out` is replaced.
    void Match(const std::vector<MarkerWord>& words, std::vector<ScriptMatch>& out);

    size_t ScriptWordCount() const { return scriptIds_.size(); }

private:
    int32_t WordId(const std::string& word);

    // Script words and marker words share one dictionary; ids follow first appearance.
    std::map<std::string, int32_t> dictionary_;
    std::vector<uint64_t> scriptReferences_;
    std::vector<int32_t> scriptIds_;
};

// Runs of letters, digits and apostrophes (by UTF-16 unit and iswalnum), in order.
std::vector<std::string> SplitWords(const std::string& text);
// The parts between the " / " separators; a text without one stays whole.
std::vector<std::string> SplitAlternatives(const std::string& text);
// Without leading and trailing characters of .,!?;:"()[]{}<>
std::string TrimPunctuation(const std::string& text);

} // namespace PN
