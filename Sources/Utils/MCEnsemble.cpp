/*
 * Keeps a selection as a vector of per-channel range sets and carries out each edit by passing it
 * to the channels one by one. Operations that take a second selection pair channels by index and
 * stay within the shorter of the two, since a reported count mismatch does not stop them. The
 * queries rely on each channel's ranges being in time order, so the first and last range give its
 * extent. Saving and loading go through nested arrays in which position alone identifies the
 * channel.
 */
#include "Utils/MCEnsemble.h"

#include "Utils/Serial.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <tuple>

// Channel-wise operations report a channel-count mismatch, then treat the
// channels that the argument lacks as empty.
#define PN_ASSERT_SAME_CHANNEL_COUNT(ens)                                                           \
    PN_ASSERT(ens.ChannelCount() == ChannelCount())                                                 \
        .Value("ens.ChannelCount()", ens.ChannelCount())                                            \
        .Value("ChannelCount()", ChannelCount())

namespace PN {

// A negative count is raised to 0 before the cast; converted directly to size_t, it would ask for
// an enormous vector.
MCEnsemble::MCEnsemble(int channelCount, const Ensemble& each)
    : channels_(static_cast<size_t>(std::max(channelCount, 0)), each)
{
}

void MCEnsemble::SetChannelCount(int count, const Ensemble& each)
{
    channels_.resize(static_cast<size_t>(std::max(count, 0)), each);
}

bool MCEnsemble::Empty() const
{
    return std::all_of(channels_.begin(), channels_.end(), [](const Ensemble& e) { return e.Empty(); });
}

SampleTime MCEnsemble::Begin() const
{
    PN_ASSERT(!Empty());
    // Starting from the largest value lets the first non-empty channel win the minimum. Channels
    // holding 200-300, nothing and 50-80 give 50. Empty channels must be skipped because front()
    // needs at least one range.
    SampleTime begin = std::numeric_limits<SampleTime>::max();
    bool any = false;
    for (const auto& channel : channels_)
        if (!channel.Empty()) {
            begin = std::min(begin, channel.Ranges().front().begin);
            any = true;
        }
    // Without the flag, an empty selection would return the starting value, which looks like a
    // real position.
    return any ? begin : -1;
}

SampleTime MCEnsemble::End() const
{
    PN_ASSERT(!Empty());
    SampleTime end = std::numeric_limits<SampleTime>::min();
    bool any = false;
    for (const auto& channel : channels_)
        if (!channel.Empty()) {
            // The last range of a channel also ends last, so one look per channel is enough.
            end = std::max(end, channel.Ranges().back().end);
            any = true;
        }
    return any ? end : -1;
}

void MCEnsemble::Clear()
{
    for (auto& channel : channels_)
        channel.Clear();
}

void MCEnsemble::SymetricalDifference(const MCEnsemble& ens)
{
    PN_ASSERT_SAME_CHANNEL_COUNT(ens);
    // Stopping at the common count is the same as treating the missing channels as empty, because
    // a symmetrical difference with nothing changes nothing. The same holds for Remove and Add.
    const int common = std::min(ChannelCount(), ens.ChannelCount());
    for (int i = 0; i < common; ++i)
        channels_[i].SymetricalDifference(ens.channels_[i]);
}

void MCEnsemble::Remove(const MCEnsemble& ens)
{
    PN_ASSERT_SAME_CHANNEL_COUNT(ens);
    const int common = std::min(ChannelCount(), ens.ChannelCount());
    for (int i = 0; i < common; ++i)
        channels_[i].RemoveEnsemble(ens.channels_[i]);
}

void MCEnsemble::Add(const MCEnsemble& ens)
{
    PN_ASSERT_SAME_CHANNEL_COUNT(ens);
    const int common = std::min(ChannelCount(), ens.ChannelCount());
    for (int i = 0; i < common; ++i)
        channels_[i].AddEnsemble(ens.channels_[i]);
}

void MCEnsemble::Intersect(const MCEnsemble& ens)
{
    PN_ASSERT_SAME_CHANNEL_COUNT(ens);
    // Unlike the other channel-wise operations, this one must visit its own surplus channels too:
    // an intersection with nothing is empty, so they are cleared rather than left alone.
    for (int i = 0; i < ChannelCount(); ++i) {
        if (i >= ens.ChannelCount()) {
            channels_[i].Clear();
            continue;
        }
        channels_[i].IntersectEnsemble(ens.channels_[i]);
    }
}

void MCEnsemble::IntersectRange(Range range)
{
    for (auto& channel : channels_)
        channel.IntersectRange(range);
}

void MCEnsemble::RemoveRange(Range range)
{
    for (auto& channel : channels_)
        channel.Remove(range);
}

void MCEnsemble::Offset(SampleTime delta)
{
    for (auto& channel : channels_)
        channel.Offset(delta);
}

void MCEnsemble::Grow(SampleTime before, SampleTime after)
{
    for (auto& channel : channels_)
        channel.Grow(before, after);
}

void MCEnsemble::InsertSelection(const MCEnsemble& sel)
{
    PN_ASSERT(sel.ChannelCount() >= ChannelCount())
        .Value("sel.ChannelCount()", sel.ChannelCount())
        .Value("ChannelCount()", ChannelCount());
    const int common = std::min(ChannelCount(), sel.ChannelCount());
    for (int i = 0; i < common; ++i) {
        const auto& spans = sel.channels_[i].Ranges();
        // With spans 10-20 and 50-60, inserting the first one first would move the material at 50
        // to 60, and the second insertion would land 10 frames too early in it.
        for (auto it = spans.rbegin(); it != spans.rend(); ++it)
            channels_[i].InsertTime(*it);
    }
}

void MCEnsemble::EraseSelection(const MCEnsemble& sel)
{
    // A differing channel count is not reported here, unlike in InsertSelection; the surplus
    // channels on either side are simply passed over.
    const int common = std::min(ChannelCount(), sel.ChannelCount());
    for (int i = 0; i < common; ++i) {
        const auto& spans = sel.channels_[i].Ranges();
        for (auto it = spans.rbegin(); it != spans.rend(); ++it)
            channels_[i].EraseTime(*it);
    }
}

Ensemble MCEnsemble::ToSingleChannel() const
{
    Ensemble all;
    for (const auto& channel : channels_)
        all.AddEnsemble(channel);
    return all;
}

std::vector<SampleTime> MCEnsemble::ChannelLengths() const
{
    std::vector<SampleTime> lengths;
    lengths.reserve(channels_.size());
    for (const auto& channel : channels_)
        lengths.push_back(channel.TotalLength());
    return lengths;
}

bool MCEnsemble::SameInAllChannels() const
{
    // Comparing each non-empty channel with the first one is enough, as equality carries over
    // between them. With one non-empty channel or none, the answer is true.
    const Ensemble* first = nullptr;
    for (const auto& channel : channels_) {
        if (channel.Empty())
            continue;
        if (!first)
            first = &channel;
        else if (!(channel == *first))
            return false;
    }
    return true;
}

MCEnsemble::RangesAndChannelsResult MCEnsemble::RangesAndChannels() const
{
    RangesAndChannelsResult result;
    for (int i = 0; i < ChannelCount(); ++i) {
        if (channels_[i].Empty())
            continue;
        // An empty channel set means that this is the first non-empty channel, so the test has to
        // come before the Insert below. Later channels add only their number; their ranges are not
        // compared, so the pair describes the whole selection only when SameInAllChannels() holds.
        if (result.channels.Empty())
            result.ranges = channels_[i];
        result.channels.Insert(i);
    }
    return result;
}

std::vector<MCEnsemble> MCEnsemble::SimpleSelections() const
{
    std::vector<std::tuple<SampleTime, SampleTime, int>> triples;
    for (int i = 0; i < ChannelCount(); ++i)
        for (const auto& r : channels_[i].Ranges())
            triples.emplace_back(r.begin, r.end, i);
    // Sorting by begin, then end, then channel puts identical ranges side by side. Channel 0 with
    // 0-100 and 200-300 and channel 1 with 0-100 give (0,100,0), (0,100,1), (200,300,0), and so
    // two results: 200-300 on channel 0, then 0-100 on both.
    std::sort(triples.begin(), triples.end());
    std::vector<MCEnsemble> result;
    // Latest range first: each step takes the last triple and every one before
    // it with the same range.
    size_t end = triples.size();
    while (end > 0) {
        const auto [begin, stop, channel] = triples[end - 1];
        (void)channel;
        // Each result keeps the full channel count, so it can be combined channel-wise with this
        // selection without a mismatch report.
        MCEnsemble simple(ChannelCount());
        size_t first = end;
        // The triple at end - 1 always matches itself, so every group has at least one member and
        // the outer loop moves towards 0.
        while (first > 0 && std::get<0>(triples[first - 1]) == begin && std::get<1>(triples[first - 1]) == stop) {
            --first;
            simple.channels_[std::get<2>(triples[first])].Add({begin, stop});
        }
        result.push_back(std::move(simple));
        end = first;
    }
    return result;
}

std::ostream& operator<<(std::ostream& out, const MCEnsemble& selection)
{
    for (int i = 0; i < selection.ChannelCount(); ++i)
        out << "channel " << i << ": " << selection.Channel(i) << "\n";
    return out;
}

void ToValue(Serial::MyValue v, const MCEnsemble& selection)
{
    v.SetArraySize(static_cast<size_t>(selection.ChannelCount()));
    for (int i = 0; i < selection.ChannelCount(); ++i) {
        const auto& ranges = selection.Channel(i).Ranges();
        Serial::MyValue channel = v.Element(static_cast<size_t>(i));
        channel.SetArraySize(ranges.size());
        for (size_t k = 0; k < ranges.size(); ++k)
            ToValue(channel.Element(k), ranges[k]);
    }
}

void FromValue(Serial::MyConstValue v, MCEnsemble& selection)
{
    // Reading into a local leaves the caller's selection as it was if an element throws halfway.
    MCEnsemble result(static_cast<int>(v.Size()));
    for (size_t i = 0; i < v.Size(); ++i) {
        Serial::MyConstValue channel = v.Element(i);
        std::vector<Range> ranges(channel.Size());
        for (size_t k = 0; k < ranges.size(); ++k)
            FromValue(channel.Element(k), ranges[k]);
        result.Channel(static_cast<int>(i)) = Ensemble::FromRanges(std::move(ranges));
    }
    selection = std::move(result);
}

} // namespace PN
