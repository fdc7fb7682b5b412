#pragma once
// The multi-channel selection: one Ensemble per channel, channel 0 first. The
// channel count may be 0. Channels are independent: the same frames may be
// selected in one channel and not in another.
//
// In Scheme a selection is a list of channels, each a list of (begin . end)
// pairs: (((0 . 100) (200 . 300)) ()). Saved, it is [[[0,100],[200,300]],[]].

#include "Utils/ChannelSet.h"
#include "Utils/EnsembleT.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <iosfwd>
#include <vector>

namespace PN {

class MCEnsemble {
public:
    MCEnsemble() = default;
    explicit MCEnsemble(int channelCount, const Ensemble& each = Ensemble());

    int ChannelCount() const { return static_cast<int>(channels_.size()); }
    // The channel must exist.
    Ensemble& Channel(int channel) { return channels_[channel]; }
    const Ensemble& Channel(int channel) const { return channels_[channel]; }
    // Drops surplus channels from the end; new channels are copies of `each`.
    void SetChannelCount(int count, const Ensemble& each = Ensemble());

    // True when no channel selects anything (also without channels).
    bool Empty() const;
    // Smallest begin / largest end over the non-empty channels; -1 (after the
    // report) when nothing is selected.
    SampleTime Begin() const;
    SampleTime End() const;
    // Empties every channel, keeping the count.
    void Clear();

    // Channel-wise union, difference, intersection and symmetrical difference.
    // Both selections should have the same channel count; after reporting a
    // mismatch, channels that `ens` lacks count as empty.
    void Add(const MCEnsemble& ens);
    void Remove(const MCEnsemble& ens);
    void Intersect(const MCEnsemble& ens);
    void SymetricalDifference(const MCEnsemble& ens);

    void IntersectRange(Range range);
    void RemoveRange(Range range);
    void Offset(SampleTime delta);
    void Grow(SampleTime before, SampleTime after);

    // Inserts (erases) the time of every range of `sel`'s channel i into (from)
    // channel i, latest range first so that every span is a position in the
    // timeline before any change. Channels that `sel` lacks are left alone.
    void InsertSelection(const MCEnsemble& sel);
    void EraseSelection(const MCEnsemble& sel);

    Ensemble ToSingleChannel() const;
    std::vector<SampleTime> ChannelLengths() const;
    // True when every non-empty channel holds the same ranges.
    bool SameInAllChannels() const;

    struct RangesAndChannelsResult {
        Ensemble ranges;      // the first non-empty channel's
        ChannelSet channels;  // every non-empty channel
    };
    RangesAndChannelsResult RangesAndChannels() const;

    // The selections that each hold one range on a set of channels, latest
    // range first; identical ranges on several channels form one of them.
    std::vector<MCEnsemble> SimpleSelections() const;

    friend bool operator==(const MCEnsemble& a, const MCEnsemble& b) { return a.channels_ == b.channels_; }

private:
    std::vector<Ensemble> channels_;
};

// "channel i: <ranges>\n" for every channel.
std::ostream& operator<<(std::ostream& out, const MCEnsemble& selection);

namespace Serial {
class MyValue;
class MyConstValue;
} // namespace Serial

// [[[b,e],…] per channel]. Reading normalises: ranges may come in any order,
// overlapping or empty.
void ToValue(Serial::MyValue v, const MCEnsemble& selection);
void FromValue(Serial::MyConstValue v, MCEnsemble& selection);

// The Scheme list form; reading normalises like FromValue. Both need Guile mode.
SCM ToSCM(const MCEnsemble& selection);
template <>
struct FromSCMHelper<MCEnsemble> {
    static MCEnsemble Impl(SCM s, unsigned long position, const char* caller);
};

} // namespace PN
