#pragma once
// An ordered list of source ranges of one channel, played back to back: the
// scrambled timeline. Range k occupies the scrambled positions [C_k, C_k + L_k),
// C_k being the length of the ranges before it. The position maps are exact
// inverses only for ascending, disjoint ranges (a scrambling made from an
// ensemble). Position maps allocate nothing: the audio threads call them.

#include "Utils/EnsembleT.h"
#include "Utils/Range.h"
#include "Utils/RTEntry.h"

#include <vector>

namespace PN {

class Scrambling {
public:
    Scrambling() = default;
    // One range per range of the ensemble, in ascending order.
    explicit Scrambling(const Ensemble& ensemble);
    explicit Scrambling(Range range);

    // Appends a range; an empty one is ignored. Adjacent ranges are not merged.
    void Add(Range range);
    void Clear();
    void Swap(Scrambling& other);

    SampleTime Length() const { return length_; }
    bool Empty() const { return ranges_.empty(); }
    int RangeCount() const { return static_cast<int>(ranges_.size()); }
    Range RangeAt(int i) const;
    const std::vector<Range>& Ranges() const { return ranges_; }

    // Scrambled position to source position; past the end, the last source frame.
    PN_RT_ENTRY SampleTime SourcePosition(SampleTime position) const;
    // SourcePosition(position - 1) + 1: the end-exclusive twin.
    PN_RT_ENTRY SampleTime SourceEndPosition(SampleTime position) const;
    // Source position to scrambled position; a position before a range or in a
    // gap maps to the scrambled start of the next range, one after all ranges to Length().
    PN_RT_ENTRY SampleTime ScrambledPosition(SampleTime source) const;

    // The union of the ranges.
    Ensemble ToEnsemble() const;
    // The source ranges that the scrambled ranges of `scrambled` read, in scrambled order.
    Scrambling Scramble(const Ensemble& scrambled) const;
    Scrambling ScrambleRange(Range scrambled) const;
    // Every scrambled position whose source position lies in `source`.
    Ensemble Unscramble(const Ensemble& source) const;
    Ensemble UnscrambleRange(Range source) const;
    // The n-th range of the list (from 0) that overlaps `source`, as a range of
    // the scrambled timeline; false when fewer than n + 1 overlap.
    bool OverlapAt(Range source, int n, Range& out) const;

    friend bool operator==(const Scrambling& a, const Scrambling& b) { return a.ranges_ == b.ranges_; }

private:
    std::vector<Range> ranges_;
    SampleTime length_ = 0;
};

namespace Serial {
class MyValue;
class MyConstValue;
} // namespace Serial

// An array of [begin, end] arrays; reading drops empty ranges.
void ToValue(Serial::MyValue v, const Scrambling& scrambling);
void FromValue(Serial::MyConstValue v, Scrambling& scrambling);

} // namespace PN
