/*
 * Combines, shifts and measures selections held as one list of time ranges per channel. The
 * operations copy the stored ensemble or build a fresh one and wrap it in a new object, so the
 * operands stay as they were. Where channel counts differ, each operation either grows the result
 * to the larger count or keeps this selection's own. The measurements rely on each channel's
 * ranges being in ascending order. The split into simple selections is the one state filled late,
 * which is why its two accessors are not const; either may be called first.
 */
#include "SchemeFunctions/Selection.h"

#include "SoundFile/Scrambling.h"
#include "Utils/Assert.h"

#include <algorithm>
#include <utility>

namespace PN {
namespace {

// Copies of both operands with the larger channel count, surplus channels empty.
std::pair<MCEnsemble, MCEnsemble> Aligned(const MCEnsemble& a, const MCEnsemble& b)
{
    std::pair<MCEnsemble, MCEnsemble> result{a, b};
    const int count = std::max(a.ChannelCount(), b.ChannelCount());
    result.first.SetChannelCount(count);
    result.second.SetChannelCount(count);
    return result;
}

} // namespace

selection::selection(MCEnsemble sel) : sel_(std::move(sel)) {}

bool selection::channel_empty(int channel) const
{
    return sel_.Channel(channel).Empty();
}

// The channels are merged once and the merged ensemble is repeated count times; a count of 0
// leaves no channels.
selection selection::to_single_channel(int count) const
{
    return selection(MCEnsemble(count, sel_.ToSingleChannel()));
}

selection selection::remove_selection(const selection& other) const
{
    if (other.sel_.ChannelCount() <= sel_.ChannelCount()) {
        // Channels other lacks lose nothing; no copy of other is needed.
        MCEnsemble result = sel_;
        for (int i = 0; i < other.sel_.ChannelCount(); ++i)
            result.Channel(i).RemoveEnsemble(other.sel_.Channel(i));
        return selection(std::move(result));
    }
    // Here other has more channels, and the result takes its count: 1 channel minus 3 channels
    // gives 3, the last two empty.
    auto [a, b] = Aligned(sel_, other.sel_);
    a.Remove(b);
    return selection(std::move(a));
}

selection selection::add_selection(const selection& other) const
{
    // The copy is widened before the loop, so every channel of other has a counterpart to be added
    // to.
    MCEnsemble result = sel_;
    result.SetChannelCount(std::max(sel_.ChannelCount(), other.sel_.ChannelCount()));
    for (int i = 0; i < other.sel_.ChannelCount(); ++i)
        result.Channel(i).AddEnsemble(other.sel_.Channel(i));
    return selection(std::move(result));
}

selection selection::insert_selection(const selection& other) const
{
    // Both sides get the same count first, so a channel missing from one takes part as an empty
    // one.
    auto [a, b] = Aligned(sel_, other.sel_);
    a.InsertSelection(b);
    return selection(std::move(a));
}

selection selection::erase_selection(const selection& other) const
{
    // No alignment here: the result keeps this selection's channel count even where other has
    // more.
    MCEnsemble result = sel_;
    result.EraseSelection(other.sel_);
    return selection(std::move(result));
}

selection selection::offset_selection(SampleTime delta) const
{
    MCEnsemble result = sel_;
    result.Offset(delta);
    return selection(std::move(result));
}

selection selection::grow_selection(SampleTime before, SampleTime after) const
{
    MCEnsemble result = sel_;
    result.Grow(before, after);
    return selection(std::move(result));
}

SampleTime selection::selection_pos() const
{
    // A separate flag is needed because 0 is a valid position: starting the minimum from 0 would
    // turn begins of 500 and 300 into 0 instead of 300.
    bool any = false;
    SampleTime first = 0;
    for (int i = 0; i < sel_.ChannelCount(); ++i) {
        const Ensemble& channel = sel_.Channel(i);
        if (channel.Empty())
            continue;
        const SampleTime begin = channel.Ranges().front().begin;
        first = any ? std::min(first, begin) : begin;
        any = true;
    }
    return first;
}

// Gaps count: [100, 200) on one channel and [400, 450) on another span 450 - 100 = 350.
SampleTime selection::selection_span() const
{
    bool any = false;
    SampleTime first = 0, last = 0;
    for (int i = 0; i < sel_.ChannelCount(); ++i) {
        const Ensemble& channel = sel_.Channel(i);
        if (channel.Empty())
            continue;
        const SampleTime begin = channel.Ranges().front().begin, end = channel.Ranges().back().end;
        first = any ? std::min(first, begin) : begin;
        last = any ? std::max(last, end) : end;
        any = true;
    }
    return last - first;
}

// [0, 100) on one channel and [50, 150) on another give 150, not 200.
SampleTime selection::selection_size() const
{
    // Time selected on several channels counts once.
    return sel_.ToSingleChannel().TotalLength();
}

SampleTime selection::selection_pos(int channel) const
{
    const Ensemble& e = sel_.Channel(channel);
    // The empty test must come first, since front() on an empty list is undefined.
    return e.Empty() ? 0 : e.Ranges().front().begin;
}

SampleTime selection::selection_span(int channel) const
{
    const Ensemble& e = sel_.Channel(channel);
    return e.Empty() ? 0 : e.Ranges().back().end - e.Ranges().front().begin;
}

SampleTime selection::selection_size(int channel) const
{
    return sel_.Channel(channel).TotalLength();
}

std::vector<int> selection::selection_channels() const
{
    std::vector<int> channels;
    for (int i = 0; i < sel_.ChannelCount(); ++i)
        if (!sel_.Channel(i).Empty())
            channels.push_back(i);
    return channels;
}

bool selection::in_selection(SampleTime position) const
{
    for (int i = 0; i < sel_.ChannelCount(); ++i) {
        const auto& ranges = sel_.Channel(i).Ranges();
        // Finds the first range that ends after the position; no other range can hold it. With
        // [10, 20) and [30, 40), position 20 skips the first range and lies before the second, so
        // it is not selected, while 10 is.
        auto it = std::partition_point(ranges.begin(), ranges.end(),
                                       [position](const Range& r) { return r.end <= position; });
        if (it != ranges.end() && it->begin <= position)
            return true;
    }
    return false;
}

SampleTime selection::scramble_pos(SampleTime position, int ch) const
{
    PN_ASSERT(ch >= 0 && ch < sel_.ChannelCount()).Value("ch", ch).Value("sel_.ChannelCount()", sel_.ChannelCount());
    if (ch < 0 || ch >= sel_.ChannelCount())
        return 0;
    // With ranges [100, 200) and [500, 600), position 150 is 50 into the second range and gives
    // 550.
    return Scrambling(sel_.Channel(ch)).SourcePosition(position);
}

selection selection::scramble_selection(const selection& other) const
{
    // Starts with this selection's channels, all empty. Those that other lacks stay so, and
    // other's surplus channels are ignored.
    MCEnsemble result(sel_.ChannelCount());
    const int common = std::min(sel_.ChannelCount(), other.sel_.ChannelCount());
    for (int i = 0; i < common; ++i)
        result.Channel(i) = Scrambling(sel_.Channel(i)).Scramble(other.sel_.Channel(i)).ToEnsemble();
    return selection(std::move(result));
}

void selection::FillSimpleSelections()
{
    // An empty selection has nothing to split, so it returns here on every call and its count is
    // 0.
    if (!simple_selections_.empty() || sel_.Empty())
        return;
    std::vector<MCEnsemble> parts = sel_.SimpleSelections();
    // The parts are built aside and swapped in at the end, so an exception midway leaves the
    // member empty and the next call starts again.
    std::vector<selection> filled;
    filled.reserve(parts.size());
    for (MCEnsemble& part : parts)
        filled.emplace_back(std::move(part));
    simple_selections_.swap(filled);
}

int selection::count_simple_selections()
{
    FillSimpleSelections();
    return static_cast<int>(simple_selections_.size());
}

selection selection::get_simple_selection(int index)
{
    FillSimpleSelections();
    // A copy is returned. at() throws std::out_of_range for an index past the end, and for a
    // negative one too, as it becomes a huge size_t.
    return simple_selections_.at(static_cast<size_t>(index));
}

selection MakeSimpleSelection(SampleTime begin, SampleTime end, const std::vector<int>& channels)
{
    if (channels.empty())
        return selection();
    // Channels {0, 3} give 4 channels, with 1 and 2 empty. The early return above is needed
    // because max_element of an empty list cannot be dereferenced.
    MCEnsemble result(*std::max_element(channels.begin(), channels.end()) + 1);
    for (int channel : channels)
        result.Channel(channel).Add({begin, end}); // an empty range adds nothing
    return selection(std::move(result));
}

} // namespace PN
