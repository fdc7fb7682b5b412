/*
 * Aligns marker words with script words by a dynamic-programming scan over word ids. Script words
 * must be added first, since Match compares only with those stored so far; both sides share one
 * dictionary, so equal words compare as equal numbers. The scan makes a node for a matching pair
 * and links it back to an earlier match, which forms chains. Match then takes chains from a heap
 * by length, keeps those whose marker range is free, splits the others around the kept ranges and
 * writes out the nodes of the kept chains.
 */
#include "Speech/ScriptMatcher.h"

#include "MetaData/Markers.h"
#include "Utils/EnsembleT.h"
#include "Utils/Stopwatch.h"
#include "Utils/TextEncoding.h"

#include <algorithm>
#include <cwctype>
#include <deque>
#include <locale>

namespace PN {
namespace {

constexpr int kMaxGap = 5;          // unmatched words allowed between two matched ones, on each side
constexpr int32_t kMinChain = 5;    // words of a chain worth keeping
constexpr int32_t kMinSplitRun = 6; // words of a piece cut from a chain that overlaps a kept one
const std::string kAlternativeSeparator = " / ";

// Script and marker words both pass through here, so equal words stay equal as long as the global
// locale does not change between the calls.
void LowerInPlace(std::string& word)
{
    if (!word.empty())
        std::use_facet<std::ctype<char>>(std::locale()).tolower(&word[0], &word[0] + word.size());
}

// One matching pair of script and marker word. Several nodes may share the same `previous`, so the
// chains form a tree and cutting one link can shorten more than one of them.
struct Node {
    Node* previous = nullptr;
    // Set during the scan and left as it is when a link is cut later, so step 4 goes by the length
    // stored in Candidate.
    int32_t length = 1;
    int32_t scriptIndex = 0;
    int32_t markerIndex = 0;
    int32_t alternative = -1;
    // True until a later match extends the chain from this node.
    bool open = true;
};

// With a node at script 10 and marker 20, the cell at 15 and 25 has gap 5 and still holds it; a
// match at 16 and 26 can then link to it, leaving five unmatched words on each side.
int Gap(const Node* node, int32_t i, int32_t j)
{
    return std::max(i - node->scriptIndex, j - node->markerIndex);
}

const Node* FirstNode(const Node* last)
{
    while (last->previous)
        last = last->previous;
    return last;
}

// The chain end and its length when it became a candidate; the heap orders by length.
using Candidate = std::pair<int32_t, Node*>;
bool ShorterCandidate(const Candidate& a, const Candidate& b) { return a.first < b.first; }

} // namespace

std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    const std::u16string wide = UTF8ToWide(text);
    std::u16string word;
    auto finish = [&] {
        if (!word.empty())
            words.push_back(WideToUTF8(word));
        word.clear();
    };
    for (char16_t unit : wide) {
        if (unit == u'\'' || std::iswalnum(static_cast<wint_t>(unit)))
            word.push_back(unit);
        else
            finish();
    }
    // The last word has no separator after it to finish it.
    finish();
    return words;
}

std::vector<std::string> SplitAlternatives(const std::string& text)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t at = text.find(kAlternativeSeparator, begin);
        if (at == std::string::npos) {
            parts.push_back(text.substr(begin));
            return parts;
        }
        parts.push_back(text.substr(begin, at - begin));
        // In "a / b" the separator is found at 1, so the next part begins at 4. A separator at the
        // very end gives an empty last part.
        begin = at + kAlternativeSeparator.size();
    }
}

std::string TrimPunctuation(const std::string& text)
{
    static const char* const kPunctuation = ".,!?;:\"()[]{}<>";
    const size_t first = text.find_first_not_of(kPunctuation);
    // A text of punctuation alone ends here; substr would throw with npos as its start.
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(kPunctuation);
    // For "(yes!)" first is 1 and last is 3, so three characters are kept. Punctuation inside a
    // word stays.
    return text.substr(first, last - first + 1);
}

int32_t ScriptMatcher::WordId(const std::string& word)
{
    // The first word gets 0, the next new one 1, and a known word keeps its id. Ids are never
    // negative, which leaves -1 free as a mark in Match.
    auto [it, added] = dictionary_.try_emplace(word, static_cast<int32_t>(dictionary_.size()));
    (void)added;
    return it->second;
}

void ScriptMatcher::AddScriptWord(std::string& word, uint64_t reference)
{
    // References and ids grow together, so one script word index serves both vectors. The word is
    // lower-cased but not trimmed: with a comma attached it would not equal a trimmed marker word.
    scriptReferences_.push_back(reference);
    LowerInPlace(word);
    scriptIds_.push_back(WordId(word));
}

void ScriptMatcher::AddMarkers(const Markers& markers, std::vector<ScriptMatch>& out)
{
    std::vector<MarkerWord> words;
    for (const Marker& marker : markers.List()) {
        if (!marker.IsSpeech())
            continue;
        const std::string text = marker.Text();
        if (text.find(kAlternativeSeparator) != std::string::npos) {
            words.emplace_back(marker.Position(), text);
            continue;
        }
        // All words of one marker carry its position, so neighbouring entries can have equal
        // positions; step 5 allows for that.
        for (std::string& word : SplitWords(text))
            words.emplace_back(marker.Position(), std::move(word));
    }
    Match(words, out);
}

void ScriptMatcher::Match(const std::vector<MarkerWord>& words, std::vector<ScriptMatch>& out)
{
    PN_STOPWATCH("ScriptMatcher::Match");
    out.clear();
    const int32_t scriptCount = static_cast<int32_t>(scriptIds_.size());
    const int32_t markerCount = static_cast<int32_t>(words.size());

    // 1. Ids of the marker words; -1 for a word with alternatives, whose ids
    // and indices are listed apart.
    std::vector<int32_t> markerIds(size_t(markerCount), -1);
    std::vector<std::vector<std::pair<int32_t, int32_t>>> alternatives(static_cast<size_t>(markerCount));
    for (int32_t j = 0; j < markerCount; ++j) {
        std::string word = words[size_t(j)].second;
        LowerInPlace(word);
        // Kept with its brackets: trimming would make it equal to the plain word "silence".
        if (word == "(silence)" || word == "\"(silence)") {
            markerIds[size_t(j)] = WordId(word);
        } else if (word.size() > 2 && word.find(kAlternativeSeparator) != std::string::npos) {
            const std::vector<std::string> parts = SplitAlternatives(word);
            auto& listed = alternatives[size_t(j)];
            for (int32_t k = 0; k < static_cast<int32_t>(parts.size()); ++k) {
                const int32_t id = WordId(TrimPunctuation(parts[size_t(k)]));
                auto same = std::find_if(listed.begin(), listed.end(), [id](const auto& a) { return a.first == id; });
                if (same != listed.end())
                    same->second = k; // the later index stands
                else
                    listed.emplace_back(id, k);
            }
        } else {
            markerIds[size_t(j)] = WordId(TrimPunctuation(word));
        }
    }

    // 3. The scan, row by row, keeping the chain end each cell holds.
    std::deque<Node> nodes;
    std::vector<Candidate> candidates;
    // `above` is the finished row of the previous script word, `row` the one being filled.
    std::vector<Node*> above(size_t(markerCount), nullptr), row(size_t(markerCount), nullptr);
    auto consider = [&](Node* node, int32_t column) {
        if (node && node->open && node->markerIndex == column && node->length >= kMinChain &&
            (candidates.empty() || candidates.back().second != node))
            candidates.emplace_back(node->length, node);
    };
    for (int32_t i = 0; i < scriptCount; ++i) {
        const int32_t scriptId = scriptIds_[size_t(i)];
        for (int32_t j = 0; j < markerCount; ++j) {
            int32_t alternative = -1;
            bool match = markerIds[size_t(j)] == scriptId;
            if (!match && markerIds[size_t(j)] < 0) {
                for (const auto& [id, k] : alternatives[size_t(j)])
                    if (id == scriptId) {
                        match = true;
                        alternative = k;
                    }
            }
            Node* cell = nullptr;
            if (match) {
                // Linking only to the cell one script word and one marker word back makes both
                // indices rise strictly along a chain. That cell may hold a node from further
                // back, carried there across a gap.
                Node* diagonal = j > 0 ? above[size_t(j - 1)] : nullptr;
                // A deque does not move its elements when it grows at the end, so the node
                // pointers in the rows, links and candidates stay valid.
                Node& node = nodes.emplace_back();
                node.previous = diagonal;
                node.length = diagonal ? diagonal->length + 1 : 1;
                node.scriptIndex = i;
                node.markerIndex = j;
                node.alternative = alternative;
                if (diagonal)
                    diagonal->open = false;
                cell = &node;
            } else {
                // Without a match the cell carries on a chain end from the left or from above, if
                // it is still within the gap limit. The longer chain wins, and on a tie the one
                // from above.
                Node* left = j > 0 ? row[size_t(j - 1)] : nullptr;
                Node* up = above[size_t(j)];
                if (left && Gap(left, i, j) > kMaxGap)
                    left = nullptr;
                if (up && Gap(up, i, j) > kMaxGap)
                    up = nullptr;
                if (left && up)
                    cell = left->length > up->length ? left : up;
                else
                    cell = left ? left : up;
            }
            row[size_t(j)] = cell;
        }
        if (markerCount > 0)
            consider(row[size_t(markerCount - 1)], markerCount - 1);
        // The old contents left in `row` do no harm: each cell is written before its right-hand
        // neighbour reads it. After the loop `above` is the last row.
        std::swap(above, row);
    }
    if (scriptCount > 0)
        for (int32_t j = 0; j < markerCount; ++j)
            consider(above[size_t(j)], j);

    // 4. The longest chains first; a chain that shares marker words with one
    // kept already gives up the shared part, and what remains between kept
    // ranges comes back as shorter chains.
    std::make_heap(candidates.begin(), candidates.end(), ShorterCandidate);
    Ensemble accepted;
    std::vector<Node*> chains;
    while (!candidates.empty()) {
        std::pop_heap(candidates.begin(), candidates.end(), ShorterCandidate);
        Node* last = candidates.back().second;
        candidates.pop_back();
        // Half-open, and spanning the unmatched words in the chain's gaps as well: a chain over
        // markers 3 to 7 claims [3, 8), and no other chain may use a word in there.
        const Range range{FirstNode(last)->markerIndex, SampleTime(last->markerIndex) + 1};
        const auto& kept = accepted.Ranges();
        auto after = std::find_if(kept.begin(), kept.end(), [&](const Range& r) { return r.end > range.begin; });
        // `after` is the first kept range that ends beyond the start of this one. With [10, 20)
        // kept, [20, 26) is free while [18, 26) overlaps. This relies on the kept ranges being in
        // ascending order.
        if (after == kept.end() || after->begin >= range.end) {
            accepted.Add(range);
            chains.push_back(last);
            continue;
        }
        // Kept ranges before a marker word: two nodes lie between the same
        // kept ranges when these counts agree. A run that jumps over a kept
        // range ends there, so no piece pushed back can overlap again.
        auto keptBefore = [&](int32_t index) {
            // With [10, 20) kept, marker 8 counts 0 and marker 22 counts 1, so a run is split
            // between them even if the chain has no node inside the range.
            return std::partition_point(kept.begin(), kept.end(), [index](const Range& r) { return r.begin <= index; }) -
                   kept.begin();
        };
        auto inside = [&](int32_t index) {
            auto r = std::find_if(kept.begin(), kept.end(), [index](const Range& k) { return k.end > index; });
            return r != kept.end() && r->begin <= index;
        };
        Node* runLast = nullptr;
        Node* runFirst = nullptr;
        int32_t runLength = 0;
        std::ptrdiff_t runGap = -1;
        auto endRun = [&] {
            if (runLength >= kMinSplitRun) {
                // runFirst lies outside the kept ranges, so no accepted chain passes through it
                // and none is shortened by the cut.
                runFirst->previous = nullptr; // cuts every chain that shares the link
                candidates.emplace_back(runLength, runLast);
                std::push_heap(candidates.begin(), candidates.end(), ShorterCandidate);
            }
            runLast = runFirst = nullptr;
            runLength = 0;
        };
        // Walks from the chain's end to its start, so a run meets its last node first. With [10,
        // 40) kept and a chain over markers 34 to 45, nodes 45 to 40 make a run of six that goes
        // back on the heap, while 39 to 34 are given up. Ending at 44, the run would have five
        // nodes and be dropped.
        for (Node* n = last; n;) {
            Node* previous = n->previous; // read first: ending a run may clear a link
            if (inside(n->markerIndex)) {
                endRun();
            } else {
                const std::ptrdiff_t gap = keptBefore(n->markerIndex);
                if (runLength > 0 && gap != runGap)
                    endRun();
                if (runLength == 0) {
                    runLast = n;
                    runGap = gap;
                }
                runFirst = n;
                ++runLength;
            }
            n = previous;
        }
        // A run that reaches the chain's first node has not been ended inside the loop.
        endRun();
    }

    // 5. Each chain from its last node back, every marker word once; reversed at the end.
    std::vector<int64_t> endPositions(static_cast<size_t>(markerCount));
    // Filled from the back, so words at one position copy the answer of their right-hand
    // neighbour. Positions 100, 100, 250, 250 give 250 for all four: the next position for the
    // first two, their own for the last two.
    for (int32_t j = markerCount - 1; j >= 0; --j) {
        const SampleTime here = words[size_t(j)].first;
        if (j + 1 == markerCount)
            endPositions[size_t(j)] = here;
        else if (words[size_t(j + 1)].first != here)
            endPositions[size_t(j)] = words[size_t(j + 1)].first;
        else
            endPositions[size_t(j)] = endPositions[size_t(j + 1)];
    }
    std::vector<bool> taken(size_t(markerCount), false);
    for (size_t chain = 0; chain < chains.size(); ++chain) {
        for (const Node* n = chains[chain]; n; n = n->previous) {
            if (taken[size_t(n->markerIndex)])
                continue;
            taken[size_t(n->markerIndex)] = true;
            ScriptMatch match;
            match.scriptReference = scriptReferences_[size_t(n->scriptIndex)];
            match.scriptWordIndex = n->scriptIndex;
            match.markerWordIndex = n->markerIndex;
            match.position = words[size_t(n->markerIndex)].first;
            match.endPosition = endPositions[size_t(n->markerIndex)];
            match.chainIndex = static_cast<int32_t>(chain);
            match.alternativeIndex = n->alternative;
            out.push_back(match);
        }
    }
    // Chain 0 with words a, b and chain 1 with c, d were written as b, a, d, c; reversed they read
    // c, d, a, b.
    std::reverse(out.begin(), out.end());
}

} // namespace PN
