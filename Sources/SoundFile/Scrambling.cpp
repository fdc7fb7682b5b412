/*
 * Keeps a list of half-open source ranges that play back to back in list order, and translates
 * between positions on that joined timeline and positions in the source. Ranges enter through Add,
 * which keeps empty ones out and length_ equal to the sum of the lengths. The lookups walk the
 * list from the front, subtracting or adding up range lengths, so their cost grows with the number
 * of ranges.
 */
#include "SoundFile/Scrambling.h"

#include "Utils/Assert.h"
#include "Utils/Serial.h"

#include <algorithm>

namespace PN {

Scrambling::Scrambling(const Ensemble& ensemble)
{
    for (const auto& range : ensemble.Ranges())
        Add(range);
}

Scrambling::Scrambling(Range range)
{
    Add(range);
}

void Scrambling::Add(Range range)
{
    PN_ASSERT(range.end >= range.begin).Value("range.begin", range.begin).Value("range.end", range.end);
    // An empty range passes the assertion and is dropped here, so the other methods can rely on
    // each stored range holding at least one frame.
    if (range.end <= range.begin)
        return;
    ranges_.push_back(range);
    length_ += range.end - range.begin;
}

void Scrambling::Clear()
{
    ranges_.clear();
    length_ = 0;
}

void Scrambling::Swap(Scrambling& other)
{
    ranges_.swap(other.ranges_);
    std::swap(length_, other.length_);
}

Range Scrambling::RangeAt(int i) const
{
    PN_ASSERT(i >= 0 && static_cast<size_t>(i) < ranges_.size()).Value("i", i).Value("ranges_.size()", ranges_.size());
    if (i < 0 || static_cast<size_t>(i) >= ranges_.size())
        return {};
    return ranges_[static_cast<size_t>(i)];
}

// With ranges [10,14) and [2,5), position 5 skips the first four frames and gives 2 + 1 = 3.
// Positions past the end give the last frame of the last range, here 4; a negative one counts back
// from the first range's begin.
SampleTime Scrambling::SourcePosition(SampleTime position) const
{
    if (ranges_.empty())
        return 0;
    SampleTime q = position;
    for (const auto& range : ranges_) {
        const SampleTime length = range.end - range.begin;
        if (q < length)
            return range.begin + q;
        q -= length;
    }
    return ranges_.back().end - 1;
}

SampleTime Scrambling::SourceEndPosition(SampleTime position) const
{
    // An exclusive end belongs to the frame before it. With [10,14) and [2,5), end 4 gives 14,
    // where SourcePosition(4) would already jump to 2.
    return SourcePosition(position - 1) + 1;
}

// Answers from the first listed range that ends after source. A source before that range's begin
// snaps to its start: with [2,5) and [10,14), 12 gives 5 and 7 gives 3. Past all ranges the result
// is the total length.
SampleTime Scrambling::ScrambledPosition(SampleTime source) const
{
    SampleTime passed = 0;
    for (const auto& range : ranges_) {
        if (source < range.begin)
            return passed;
        if (source < range.end)
            return passed + (source - range.begin);
        passed += range.end - range.begin;
    }
    return passed;
}

Ensemble Scrambling::ToEnsemble() const
{
    Ensemble ensemble;
    for (const auto& range : ranges_)
        ensemble.Add(range);
    return ensemble;
}

Scrambling Scrambling::Scramble(const Ensemble& scrambled) const
{
    Scrambling result;
    if (ranges_.empty() || scrambled.Empty())
        return result;
    // i and pos only move forward across the input ranges, so these must come in ascending order.
    size_t i = 0;
    SampleTime pos = 0; // scrambled start of range i
    for (const Range& range : scrambled.Ranges()) {
        const SampleTime u = range.end;
        if (u <= 0)
            continue;
        const SampleTime s = std::max<SampleTime>(range.begin, 0);
        while (s >= pos + (ranges_[i].end - ranges_[i].begin)) {
            pos += ranges_[i].end - ranges_[i].begin;
            if (++i == ranges_.size())
                return result; // the rest lies beyond the timeline
        }
        PN_ASSERT(pos < range.end).Value("pos", pos).Value("range.end", range.end);
        while (pos < u) {
            const Range& r = ranges_[i];
            // With ranges [10,14) and [2,5), scrambled [3,6) yields [13,14) and then [2,4). From
            // the second piece on, s lies before pos and the piece starts at the range's own
            // begin.
            const SampleTime begin = s < pos ? r.begin : r.begin + (s - pos);
            const SampleTime wantedEnd = r.begin + (u - pos);
            result.Add({begin, std::min(wantedEnd, r.end)});
            if (wantedEnd < r.end)
                break; // the piece ends inside range i, which stays current
            pos += r.end - r.begin;
            if (++i == ranges_.size())
                return result;
        }
    }
    return result;
}

Scrambling Scrambling::ScrambleRange(Range scrambled) const
{
    Ensemble ensemble;
    ensemble.Add(scrambled);
    return Scramble(ensemble);
}

Ensemble Scrambling::Unscramble(const Ensemble& source) const
{
    Ensemble result;
    for (const auto& piece : source.Ranges())
        result.AddEnsemble(UnscrambleRange(piece));
    return result;
}

// Source [3,12) over ranges [10,14) and [2,5) gives [0,2) and [5,7). Source frames that several
// ranges contain are added once for each of them.
Ensemble Scrambling::UnscrambleRange(Range source) const
{
    Ensemble result;
    SampleTime start = 0;
    for (const auto& range : ranges_) {
        const SampleTime lo = std::max(range.begin, source.begin);
        const SampleTime hi = std::min(range.end, source.end);
        if (lo < hi)
            result.Add({start + lo - range.begin, start + hi - range.begin});
        start += range.end - range.begin;
    }
    return result;
}

bool Scrambling::OverlapAt(Range source, int n, Range& out) const
{
    SampleTime start = 0;
    int found = 0;
    for (const auto& range : ranges_) {
        const SampleTime lo = std::max(range.begin, source.begin);
        const SampleTime hi = std::min(range.end, source.end);
        // n counts from 0 in list order, and found advances only on a real overlap. When there are
        // too few, out stays untouched.
        if (lo < hi && found++ == n) {
            out = {start + lo - range.begin, start + hi - range.begin};
            return true;
        }
        start += range.end - range.begin;
    }
    return false;
}

void ToValue(Serial::MyValue v, const Scrambling& scrambling)
{
    v.SetArraySize(static_cast<size_t>(scrambling.RangeCount()));
    for (int i = 0; i < scrambling.RangeCount(); ++i)
        ToValue(v.Element(static_cast<size_t>(i)), scrambling.RangeAt(i));
}

void FromValue(Serial::MyConstValue v, Scrambling& scrambling)
{
    Scrambling read;
    for (size_t i = 0; i < v.Size(); ++i) {
        const Serial::MyConstValue range = v.Element(i);
        int64_t begin = 0, end = 0;
        range.Element(0).Get(begin);
        range.Element(1).Get(end);
        // Stored lists may hold anything: a reversed range reads as empty and is dropped.
        if (end > begin)
            read.Add({begin, end});
    }
    // The target changes only once the whole list has been read, and its old ranges go away with
    // the local.
    scrambling.Swap(read);
}

} // namespace PN
