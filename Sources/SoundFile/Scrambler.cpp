/*
 * Serves sample data by playing ranges of another source back to back. Both read paths use
 * ReadScrambled, which splits a request at range boundaries and passes each piece to a callback
 * that reads the source. Interleaved reads do this directly only when the channels share one
 * scrambling; otherwise they go to the base class.
 */
#include "SoundFile/Scrambler.h"

#include <algorithm>

namespace PN {

MCScrambling::MCScrambling(int channelCount, const Scrambling& each)
    : channels_(channelCount > 0 ? static_cast<size_t>(channelCount) : 0, each)
{
}

std::vector<SampleTime> MCScramblingLengths(const MCScrambling& scramblings)
{
    std::vector<SampleTime> lengths;
    lengths.reserve(static_cast<size_t>(scramblings.ChannelCount()));
    for (const auto& s : scramblings)
        lengths.push_back(s.Length());
    return lengths;
}

namespace {

bool AllEqual(const MCScrambling& s)
{
    for (int c = 1; c < s.ChannelCount(); ++c)
        if (!(s[c - 1] == s[c]))
            return false;
    return true;
}

// Walks the ranges of `scrambling` over [first, first + count) of its timeline
// and reads each piece with `read(out offset, source position, frames)`, which
// returns the frames it delivered. Stops at the first short piece.
template <typename Read>
int ReadScrambled(const Scrambling& scrambling, SampleTime first, SampleTime count, Read read)
{
    SampleTime total = 0;
    // q counts from the start of the current range. With ranges [10,14) and [2,5), first 3 and
    // count 3 read one frame from 13, then two from 2.
    SampleTime q = first;
    for (const Range& range : scrambling.Ranges()) {
        if (count <= 0)
            break;
        const SampleTime length = range.end - range.begin;
        if (q >= length) {
            q -= length;
            continue;
        }
        const SampleTime n = std::min(length - q, count);
        const int got = read(total, range.begin + q, n);
        total += got;
        // Reading on would leave unwritten frames in the middle that the returned total could not
        // show.
        if (got < n)
            break;
        q = 0;
        count -= n;
    }
    return static_cast<int>(total);
}

} // namespace

// The base is initialised before source_, so it can still use source, which is moved from only
// afterwards.
SoundScrambler::SoundScrambler(SoundDataPtr source, const MCScrambling& scramblings)
    : SoundData(source->FrameRate(), source->ChannelCount(), MCScramblingLengths(scramblings)),
      source_(std::move(source)), scramblings_(scramblings),
      sameForAllChannels_(scramblings.ChannelCount() == ChannelCount() && AllEqual(scramblings))
{
}

// Copies source rather than moving it, because the same argument list also dereferences it.
SoundScrambler::SoundScrambler(SoundDataPtr source, const Scrambling& scrambling)
    : SoundScrambler(source, MCScrambling(source->ChannelCount(), scrambling))
{
}

SoundScrambler::~SoundScrambler() = default;

int SoundScrambler::DoGetSamples(float* interleaved, SampleTime first, SampleTime count)
{
    if (!sameForAllChannels_)
        return SoundData::DoGetSamples(interleaved, first, count);
    const int channels = ChannelCount();
    return ReadScrambled(scramblings_[0], first, count, [&](SampleTime offset, SampleTime from, SampleTime n) {
        return source_->GetSamples(interleaved + offset * channels, from, n);
    });
}

int SoundScrambler::DoGetSamplesForChannel(int channel, float* out, SampleTime first, SampleTime count)
{
    // Also covers a channel of the source that was given no scrambling.
    if (channel < 0 || channel >= scramblings_.ChannelCount())
        return 0;
    return ReadScrambled(scramblings_[channel], first, count, [&](SampleTime offset, SampleTime from, SampleTime n) {
        return source_->GetSamplesForChannel(channel, out + offset, from, n);
    });
}

void SoundScrambler::DoMLock(PlatformMemoryRegions& regions)
{
    for (const auto& s : scramblings_) {
        PlatformMemoryHint(regions, &s, sizeof(s));
        // The ranges live in a separate heap block, so the hint for the object does not cover
        // them.
        if (!s.Ranges().empty())
            PlatformMemoryHint(regions, s.Ranges().data(), s.Ranges().size() * sizeof(Range));
    }
}

} // namespace PN
