#pragma once
// The selected ranges of one channel: sorted, non-empty, and separated by gaps
// (ranges_[i].end < ranges_[i + 1].begin). Ranges that touch are one range, so
// two ensembles select the same frames exactly when their lists are equal.
//
// Every operation keeps that invariant, is linear in the number of ranges, and
// builds its result in a new vector that replaces the old one only at the end,
// so a failed allocation leaves the ensemble as it was.

#include "Utils/Assert.h"
#include "Utils/Range.h"

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <vector>

namespace PN {

template <typename T>
class EnsembleT {
public:
    using RangeType = RangeT<T>;

    EnsembleT() = default;

    // The union of ranges given in any order, overlapping, touching or empty;
    // sorting first keeps it O(n log n) where adding one by one could be quadratic.
    static EnsembleT FromRanges(std::vector<RangeType> ranges)
    {
        std::sort(ranges.begin(), ranges.end(),
                  [](const RangeType& a, const RangeType& b) { return a.begin < b.begin; });
        EnsembleT ensemble;
        for (const auto& r : ranges)
            ensemble.Add(r);
        return ensemble;
    }

    bool Empty() const { return ranges_.empty(); }
    int RangeCount() const { return static_cast<int>(ranges_.size()); }
    const std::vector<RangeType>& Ranges() const { return ranges_; }

    RangeType RangeAt(int indx) const
    {
        PN_ASSERT(indx>=0 && static_cast<size_t>(indx)<ranges_.size())
            .Value("indx", indx).Value("ranges_.size()", ranges_.size());
        if (indx < 0 || static_cast<size_t>(indx) >= ranges_.size())
            return RangeType{};
        return ranges_[indx];
    }

    // Begin of the first range; 0 (after the report) when empty.
    T Begin() const
    {
        PN_ASSERT(!Empty());
        return Empty() ? T{} : ranges_.front().begin;
    }
    // End of the last range; 0 (after the report) when empty.
    T End() const
    {
        PN_ASSERT(!Empty());
        return Empty() ? T{} : ranges_.back().end;
    }

    void Clear() { ranges_.clear(); }

    // Union with one range. Appending after the last range, or growing it, is
    // constant time, so building an ensemble in ascending order is linear.
    void Add(RangeType r)
    {
        if (r.end <= r.begin)
            return;
        if (ranges_.empty() || r.begin > ranges_.back().end) {
            ranges_.push_back(r);
            return;
        }
        if (ranges_.back().begin <= r.begin) {
            ranges_.back().end = std::max(ranges_.back().end, r.end);
            return;
        }
        std::vector<RangeType> out;
        out.reserve(ranges_.size() + 1);
        // The first range that ends at or after r.begin: it touches or follows r.
        auto i = FirstEndingAtOrAfter(r.begin);
        out.insert(out.end(), ranges_.cbegin(), i);
        if (r.end < i->begin) {
            out.push_back(r);
        } else {
            RangeType merged{std::min(i->begin, r.begin), r.end};
            for (; i != ranges_.cend() && i->begin <= r.end; ++i)
                merged.end = std::max(r.end, i->end);
            out.push_back(merged);
        }
        out.insert(out.end(), i, ranges_.cend());
        ranges_.swap(out);
    }

    // this := this ∪ other, in one merge of both lists.
    void AddEnsemble(const EnsembleT& other)
    {
        const auto& a = ranges_;
        const auto& b = other.ranges_;
        if (b.empty())
            return;
        std::vector<RangeType> out;
        out.reserve(a.size() + b.size());
        size_t i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            const T start = std::min(a[i].begin, b[j].begin);
            bool closed = false;
            while (i < a.size() && j < b.size()) {
                // The tests that close a run are strict: touching ranges join.
                if (a[i].end < b[j].begin) {
                    out.push_back({start, a[i++].end});
                    closed = true;
                    break;
                }
                if (b[j].end < a[i].begin) {
                    out.push_back({start, b[j++].end});
                    closed = true;
                    break;
                }
                if (a[i].end <= b[j].end)
                    ++i;
                else
                    ++j;
            }
            if (!closed) {
                if (i == a.size())
                    out.push_back({start, b[j++].end});
                else
                    out.push_back({start, a[i++].end});
            }
        }
        out.insert(out.end(), b.begin() + j, b.end());
        out.insert(out.end(), a.begin() + i, a.end());
        ranges_.swap(out);
    }

    // this := this − [r.begin, r.end). An empty or reversed range changes nothing.
    void Remove(RangeType r)
    {
        if (r.end <= r.begin)
            return;
        auto i = FirstEndingAfter(r.begin);
        if (i == ranges_.cend())
            return;
        std::vector<RangeType> out;
        out.reserve(ranges_.size() + 1);
        out.insert(out.end(), ranges_.cbegin(), i);
        if (i->begin < r.begin)
            out.push_back({i->begin, r.begin});
        while (i != ranges_.cend() && i->end <= r.end)
            ++i;
        if (i != ranges_.cend()) {
            out.push_back({std::max(r.end, i->begin), i->end});
            ++i;
        }
        out.insert(out.end(), i, ranges_.cend());
        ranges_.swap(out);
    }

    // this := this − other.
    void RemoveEnsemble(const EnsembleT& other)
    {
        const auto& a = ranges_;
        const auto& b = other.ranges_;
        if (a.empty() || b.empty())
            return;
        std::vector<RangeType> out;
        out.reserve(a.size() + b.size());
        size_t i = 0, j = 0;
        bool pending = false; // a[i] was cut at its front and still runs from p
        T p{};
        // Cuts a[i] at b[j]'s end: the rest of a[i] waits for the next b, or a[i] is done.
        auto cutAfter = [&] {
            if (b[j].end < a[i].end) {
                pending = true;
                p = b[j].end;
                ++j;
            } else {
                pending = false;
                ++i;
            }
        };
        while (i < a.size() && j < b.size()) {
            if (pending) {
                if (b[j].begin < a[i].end) {
                    out.push_back({p, b[j].begin});
                    cutAfter();
                } else {
                    out.push_back({p, a[i].end});
                    pending = false;
                    ++i;
                }
            } else if (a[i].begin >= b[j].end) {
                ++j; // b[j] lies wholly before a[i]
            } else if (a[i].begin < b[j].begin) {
                if (b[j].begin < a[i].end) {
                    out.push_back({a[i].begin, b[j].begin});
                    cutAfter();
                } else {
                    out.push_back(a[i]);
                    ++i;
                }
            } else {
                cutAfter(); // b[j] covers the front of a[i]
            }
        }
        if (pending) {
            out.push_back({p, a[i].end});
            ++i;
        }
        out.insert(out.end(), a.begin() + i, a.end());
        ranges_.swap(out);
    }

    // this := this ∩ other, in one merge of both lists (the same frames as
    // this − (this − other), with one allocation instead of three).
    void IntersectEnsemble(const EnsembleT& other)
    {
        const auto& a = ranges_;
        const auto& b = other.ranges_;
        std::vector<RangeType> out;
        out.reserve(a.size() + b.size());
        size_t i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            const RangeType piece{std::max(a[i].begin, b[j].begin), std::min(a[i].end, b[j].end)};
            if (piece.begin < piece.end)
                out.push_back(piece);
            if (a[i].end <= b[j].end)
                ++i;
            else
                ++j;
        }
        ranges_.swap(out);
    }

    // Keeps what lies inside r; an empty r clears the ensemble.
    void IntersectRange(RangeType r)
    {
        if (r.end <= r.begin) {
            ranges_.clear();
            return;
        }
        std::vector<RangeType> out;
        for (auto i = FirstEndingAtOrAfter(r.begin); i != ranges_.cend() && i->begin < r.end; ++i) {
            RangeType piece{std::max(i->begin, r.begin), std::min(i->end, r.end)};
            if (piece.begin < piece.end)
                out.push_back(piece);
        }
        ranges_.swap(out);
    }

    // Frames selected in exactly one of the two: the bounds of both, merged in
    // order, where two equal neighbours cancel and every other bound opens or
    // closes a range. So touching ranges come out joined and shared ranges
    // vanish. The bounds are merged as they are read, into the result only.
    void SymetricalDifference(const EnsembleT& other)
    {
        BoundCursor mine{ranges_}, theirs{other.ranges_};
        auto next = [&](T& bound) {
            // On equal values this ensemble's bound comes first.
            BoundCursor* from = nullptr;
            if (!mine.Done() && (theirs.Done() || mine.Value() <= theirs.Value()))
                from = &mine;
            else if (!theirs.Done())
                from = &theirs;
            if (!from)
                return false;
            bound = from->Value();
            from->Next();
            return true;
        };
        std::vector<RangeType> out;
        out.reserve(ranges_.size() + other.ranges_.size());
        bool inside = false;
        T open{}, bound{}, following{};
        bool have = next(bound);
        while (have) {
            const bool haveFollowing = next(following);
            if (haveFollowing && following == bound) {
                have = next(bound);
                continue;
            }
            if (inside)
                out.push_back({open, bound});
            else
                open = bound;
            inside = !inside;
            bound = following;
            have = haveFollowing;
        }
        ranges_.swap(out);
    }

    // Opens a gap of r.end − r.begin at r.begin and selects it: a range that
    // spans the position grows, the ones after it move.
    void InsertTime(RangeType r)
    {
        if (r.end <= r.begin)
            return;
        const T n = r.end - r.begin;
        EnsembleT before, after;
        SplitAt(r.begin, before, after);
        after.Offset(n);
        before.AddEnsemble(after);
        before.Add(r);
        ranges_.swap(before.ranges_);
    }

    // Closes up [r.begin, r.end): what was selected on both sides joins.
    void EraseTime(RangeType r)
    {
        if (r.end <= r.begin)
            return;
        const T n = r.end - r.begin;
        EnsembleT before, after;
        SplitAt(r.end, before, after);
        before.Remove(r);
        after.Offset(-n);
        before.AddEnsemble(after);
        ranges_.swap(before.ranges_);
    }

    // Moves every range by delta (no clipping).
    void Offset(T delta)
    {
        for (auto& range : ranges_) {
            range.begin += delta;
            range.end += delta;
        }
    }

    // Widens every range by `before` at its begin and `after` at its end,
    // joining ranges that come to touch; negative widths shrink, and a range
    // that shrinks to nothing goes.
    void Grow(T before, T after)
    {
        size_t kept = 0;
        for (size_t i = 0; i < ranges_.size();) {
            RangeType grown{ranges_[i].begin - before, ranges_[i].end + after};
            for (++i; i < ranges_.size() && grown.end >= ranges_[i].begin - before; ++i)
                grown.end = ranges_[i].end + after;
            if (grown.begin < grown.end)
                ranges_[kept++] = grown;
        }
        ranges_.resize(kept);
    }

    T TotalLength() const
    {
        T sum{};
        for (const auto& range : ranges_)
            sum += range.end - range.begin;
        return sum;
    }

    friend bool operator==(const EnsembleT& a, const EnsembleT& b) { return a.ranges_ == b.ranges_; }

private:
    typename std::vector<RangeType>::const_iterator FirstEndingAtOrAfter(T pos) const
    {
        return std::partition_point(ranges_.begin(), ranges_.end(),
                                    [pos](const RangeType& r) { return r.end < pos; });
    }
    typename std::vector<RangeType>::const_iterator FirstEndingAfter(T pos) const
    {
        return std::partition_point(ranges_.begin(), ranges_.end(),
                                    [pos](const RangeType& r) { return r.end <= pos; });
    }

    // before: the parts before pos; after: the parts at or after pos.
    void SplitAt(T pos, EnsembleT& before, EnsembleT& after) const
    {
        auto i = FirstEndingAfter(pos);
        before.ranges_.assign(ranges_.cbegin(), i);
        if (i != ranges_.cend() && i->begin < pos) {
            before.ranges_.push_back({i->begin, pos});
            after.ranges_.push_back({pos, i->end});
            ++i;
        }
        after.ranges_.insert(after.ranges_.end(), i, ranges_.cend());
    }

    // Walks the bounds of a list of ranges: begin, end, begin, end, …
    struct BoundCursor {
        const std::vector<RangeType>& ranges;
        size_t index = 0;
        bool atEnd = false;
        bool Done() const { return index >= ranges.size(); }
        T Value() const { return atEnd ? ranges[index].end : ranges[index].begin; }
        void Next()
        {
            if (atEnd)
                ++index;
            atEnd = !atEnd;
        }
    };

    std::vector<RangeType> ranges_;
};

// "(empty)", or "(b-e), (b-e)".
template <typename T>
std::ostream& operator<<(std::ostream& out, const EnsembleT<T>& ensemble)
{
    if (ensemble.Empty())
        return out << "(empty)";
    const char* separator = "";
    for (const auto& r : ensemble.Ranges()) {
        out << separator << "(" << r.begin << "-" << r.end << ")";
        separator = ", ";
    }
    return out;
}

extern template class EnsembleT<SampleTime>;
using Ensemble = EnsembleT<SampleTime>;

} // namespace PN
