/*
 * Finds positions where a channel's signal passes through zero, so that selection edges and trim
 * points can land where a cut makes no jump. IsCrossing judges one pair of neighbouring samples,
 * and a crossing is named by the index of the pair's second sample. Two block-wise searches, one
 * forward and one backward, apply it and hand back the starting position when they find nothing
 * within their limit. The remaining functions build on these searches: the wrappers hold positions
 * that sit on a marker, ExtendToZeroCrossings widens selections outwards, and TrimableSamples
 * measures the quiet stretches at both ends. Nothing is kept between calls.
 */
#include "SoundFile/ZeroCrossings.h"

#include <algorithm>
#include <cmath>

namespace PN {
namespace {

// Frames read at a time. Blocks overlap by one frame, so this must be at least 2 for the loops to
// advance.
constexpr SampleTime kBlock = 1024;

// Takes samples in time order, `a` directly before `b`. Two zeros in a row count for every kind,
// so digital silence offers a crossing at each sample.
bool IsCrossing(float a, float b, ZeroCrossingKind kind)
{
    switch (kind) {
    case ZeroCrossingKind::Rising:
        return (a < 0 && b >= 0) || (a == 0 && b == 0);
    case ZeroCrossingKind::Falling:
        return (a > 0 && b <= 0) || (a == 0 && b == 0);
    case ZeroCrossingKind::Any:
        break;
    }
    // A zero on either side is enough here: 0 followed by 0.5 is a crossing for Any but not for
    // Rising, which wants `a` below zero.
    return a * b <= 0;
}

bool HasChannel(const SoundDataPtr& data, int channel)
{
    return data && channel >= 0 && channel < data->ChannelCount();
}

// A binary search, so the markers must be sorted in ascending order; in an unsorted list a marker
// could be missed.
bool OnMarker(const std::vector<SampleTime>& markers, SampleTime position)
{
    return std::binary_search(markers.begin(), markers.end(), position);
}

} // namespace

// The match is exact and case-sensitive; other names, the empty one included, mean Any.
ZeroCrossingKind ZeroCrossingKindFromName(std::string_view name)
{
    if (name == "rising")
        return ZeroCrossingKind::Rising;
    if (name == "falling")
        return ZeroCrossingKind::Falling;
    return ZeroCrossingKind::Any;
}

// Starts with the pair (position - 1, position), so a position already on a crossing returns
// itself. From 0 there is no earlier sample and the first candidate is 1. A missing channel, a
// failed read or a position at or past the end returns `position`.
SampleTime NextZeroCrossingInData(const SoundDataPtr& data, SampleTime position, int channel, ZeroCrossingKind kind,
                                  SampleTime limit)
{
    if (!HasChannel(data, channel))
        return position;
    const SampleTime frames = data->FrameCount(channel);
    if (position >= frames)
        return position;
    float samples[kBlock];
    // Consecutive blocks share one sample, so that the pair across their border is judged too.
    SampleTime start = std::max<SampleTime>(position - 1, 0);
    for (;;) {
        const SampleTime n = std::min(frames - start, kBlock);
        if (n < 1)
            return position;
        const SampleTime got = data->GetSamplesForChannel(channel, samples, start, n);
        if (got < 1)
            return position;
        for (SampleTime g = 1; g < got; ++g) {
            const SampleTime i = start + g;
            // A crossing exactly `limit` frames away is still accepted. Distances only grow from
            // here, so the search can stop at once.
            if (i - position > limit)
                return position;
            if (IsCrossing(samples[g - 1], samples[g], kind))
                return i;
        }
        if (start + got >= frames)
            return frames - position <= limit ? frames : position; // the end counts as a crossing
        // A single sample holds no pair and would leave `start` where it is, so the loop would
        // never end.
        if (got < 2)
            return position;
        start += got - 1;
    }
}

// Mirrors the forward search: it first judges the pair ending at `position`, then walks towards 0.
// The result is never greater than `position`.
SampleTime PrevZeroCrossingInData(const SoundDataPtr& data, SampleTime position, int channel, ZeroCrossingKind kind,
                                  SampleTime limit)
{
    if (!HasChannel(data, channel))
        return position;
    const SampleTime frames = data->FrameCount(channel);
    // The pair at the end would need the sample after the last one: the end
    // itself counts as a crossing, as it does for the forward search.
    if (position >= frames)
        return position - frames <= limit ? frames : position;
    // No pair ends at or before frame 0, so such a position comes back unchanged.
    if (position <= 0)
        return position < 0 ? position : (position <= limit ? 0 : position);
    float samples[kBlock];
    SampleTime end = position;
    for (;;) {
        // The block ends at `end` inclusive. For end = 5000, n is 1024 and `first` is 3977; for
        // end = 5, n is 6 and `first` is 0.
        const SampleTime n = std::min(end, kBlock - 1) + 1;
        const SampleTime first = end - n + 1;
        // The walk begins at the block's last sample, so a short read is of no use and ends the
        // search.
        if (data->GetSamplesForChannel(channel, samples, first, n) < n)
            return position;
        for (SampleTime i = end; i >= first + 1; --i) {
            if (position - i > limit)
                return position;
            if (IsCrossing(samples[i - first - 1], samples[i - first], kind))
                return i;
        }
        // The block's first sample becomes the last of the next one, which lets the pair across
        // the border be judged.
        end = first;
        if (end == 0)
            return position <= limit ? 0 : position; // the start counts as a crossing
    }
}

// A position on a marker stays put, even when a crossing is close by.
SampleTime NextZeroCrossing(SampleTime position, ZeroCrossingKind kind, const SoundDataPtr& data,
                            const std::vector<SampleTime>& markers, int channel, SampleTime limit)
{
    if (!data || OnMarker(markers, position))
        return position;
    return NextZeroCrossingInData(data, position, channel, kind, limit);
}

SampleTime PrevZeroCrossing(SampleTime position, ZeroCrossingKind kind, const SoundDataPtr& data,
                            const std::vector<SampleTime>& markers, int channel, SampleTime limit)
{
    if (!data || OnMarker(markers, position))
        return position;
    return PrevZeroCrossingInData(data, position, channel, kind, limit);
}

// Begins move back and ends move forward, so a range can grow but not shrink. An edge on a marker,
// or without a crossing within the search limit, keeps its place.
MCEnsemble ExtendToZeroCrossings(const MCEnsemble& selection, ZeroCrossingKind kind, const SoundDataPtr& data,
                                 const std::vector<SampleTime>& markers)
{
    if (!data)
        return selection;
    MCEnsemble result(selection.ChannelCount());
    // Each simple selection is one range on the channels that hold exactly it;
    // they all move by the crossings of the first of them.
    for (const MCEnsemble& simple : selection.SimpleSelections()) {
        int searchChannel = 0;
        Range range;
        for (int c = 0; c < simple.ChannelCount(); ++c)
            if (!simple.Channel(c).Empty()) {
                searchChannel = c;
                range = simple.Channel(c).RangeAt(0);
                break;
            }
        if (!OnMarker(markers, range.begin))
            range.begin = PrevZeroCrossingInData(data, range.begin, searchChannel, kind, kZeroCrossingSearchLimit);
        if (!OnMarker(markers, range.end))
            range.end = NextZeroCrossingInData(data, range.end, searchChannel, kind, kZeroCrossingSearchLimit);
        for (int c = 0; c < simple.ChannelCount(); ++c)
            if (!simple.Channel(c).Empty())
                result.Channel(c).Add(range);
    }
    return result;
}

// The ranges are wrapped as a single channel, so only channel 0 of the data is searched for
// crossings.
Ensemble ExtendToZeroCrossings(const Ensemble& ranges, ZeroCrossingKind kind, const SoundDataPtr& data,
                               const std::vector<SampleTime>& markers)
{
    return ExtendToZeroCrossings(MCEnsemble(1, ranges), kind, data, markers).Channel(0);
}

// Both results are frame counts, `head` from the start and `tail` from the end, and either pointer
// may be null. A sample is loud when its magnitude exceeds `threshold`; one equal to it is still
// quiet.
void TrimableSamples(const SoundDataPtr& data, const std::vector<SampleTime>& markers, double threshold,
                     SampleTime headMargin, SampleTime tailMargin, SampleTime* head, SampleTime* tail)
{
    if (head)
        *head = 0;
    if (tail)
        *tail = 0;
    if (!data)
        return;
    const int channels = data->ChannelCount();
    const SampleTime total = data->MaxFrameCount();
    // Truncated to whole frames: 44100 Hz gives 88.
    const SampleTime limit = static_cast<SampleTime>(data->FrameRate() * 0.002); // 2 ms
    std::vector<float> block(static_cast<size_t>(kBlock) * static_cast<size_t>(channels));
    // Samples are interleaved by frame: in stereo, frame 3 of channel 1 is at index 7.
    auto sample = [&](SampleTime frame, int c) { return block[static_cast<size_t>(frame * channels + c)]; };
    auto loud = [&](float s) { return std::fabs(static_cast<double>(s)) > threshold; };

    if (head) {
        std::vector<SampleTime> lastCrossing(static_cast<size_t>(channels), 0);
        SampleTime position = total;
        int channel = 0;
        bool found = false;
        // Blocks from the start, each beginning at the last frame of the one before.
        for (SampleTime start = 0; !found && start < total;) {
            const SampleTime got = data->GetSamples(block.data(), start, kBlock);
            if (got < 1)
                break;
            for (SampleTime f = start == 0 ? 0 : 1; !found && f < got; ++f)
                for (int c = 0; c < channels; ++c) {
                    // Updated before the loudness test, so a loud sample that itself completes a
                    // crossing is cut right there and not at an earlier one.
                    if (f > 0 && sample(f - 1, c) * sample(f, c) <= 0)
                        lastCrossing[static_cast<size_t>(c)] = start + f;
                    if (loud(sample(f, c))) {
                        found = true;
                        channel = c;
                        // The cut goes back to the loud channel's own last crossing, or to 0 if it
                        // had none. With a crossing at 5000 and a margin of 1000, the final search
                        // runs back from 4000, so the margin is kept at least in full.
                        position = lastCrossing[static_cast<size_t>(c)];
                        break;
                    }
                }
            if (got < 2)
                break;
            start += got - 1;
        }
        *head = PrevZeroCrossing(std::max<SampleTime>(0, position - headMargin), ZeroCrossingKind::Any, data, markers,
                                 channel, limit);
    }

    if (tail) {
        std::vector<SampleTime> lastCrossing(static_cast<size_t>(channels), total);
        SampleTime quiet = total;
        int channel = 0;
        bool found = false;
        // Blocks from the end backwards, each ending at the first frame of the one after.
        SampleTime end = total;
        for (SampleTime start = std::max<SampleTime>(0, total - kBlock); !found && end > start;) {
            const SampleTime n = end - start;
            const SampleTime got = data->GetSamples(block.data(), start, n);
            // Frames that a short read did not deliver count as silence; otherwise samples left
            // from the previous block would be judged again.
            std::fill(block.begin() + static_cast<ptrdiff_t>(std::max<SampleTime>(got, 0) * channels),
                      block.begin() + static_cast<ptrdiff_t>(n * channels), 0.0f);
            // The newest frame of a later block was judged with that block.
            for (SampleTime f = end == total ? n - 1 : n - 2; !found && f >= 0; --f)
                for (int c = 0; c < channels; ++c) {
                    // Going backwards, this holds the earliest crossing seen so far, which at the
                    // loud sample is the first one after it.
                    if (f + 1 < n && sample(f, c) * sample(f + 1, c) <= 0)
                        lastCrossing[static_cast<size_t>(c)] = start + f + 1;
                    if (loud(sample(f, c))) {
                        found = true;
                        channel = c;
                        // Turned into a count from the end: with 10000 frames and a crossing at
                        // 9000, `quiet` is 1000. A margin of 200 then starts the forward search at
                        // 9200, and a crossing at 9210 gives a tail of 790.
                        quiet = total - lastCrossing[static_cast<size_t>(c)];
                        break;
                    }
                }
            if (start == 0)
                break;
            // `end` is exclusive, so the next block takes in this block's first frame again as its
            // last.
            end = start + 1;
            start = std::max<SampleTime>(0, start - (kBlock - 1));
        }
        *tail = total - NextZeroCrossing(total - std::max<SampleTime>(0, quiet - tailMargin), ZeroCrossingKind::Any,
                                         data, markers, channel, limit);
    }
}

} // namespace PN
