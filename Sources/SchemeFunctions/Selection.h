#pragma once
// The scripts' multi-channel selection: a PN::MCEnsemble that never changes
// once made, with its split into simple selections kept after the first time
// it is asked for. Every operation makes a new selection.

#include "Utils/GuileUtils/SCMFwd.h"
#include "Utils/MCEnsemble.h"

#include <vector>

namespace PN {

class selection {
public:
    selection() = default;
    explicit selection(MCEnsemble sel);

    const MCEnsemble& Get() const { return sel_; }

    int channel_count() const { return sel_.ChannelCount(); }
    bool selection_empty() const { return sel_.Empty(); }
    // The channel must exist (0 <= channel < channel_count()).
    bool channel_empty(int channel) const;
    bool selection_equal(const selection& other) const { return sel_ == other.sel_; }

    // count channels (count >= 0), each the union of all of this one's.
    selection to_single_channel(int count = 1) const;
    // The channel counts are aligned to the larger one first.
    selection remove_selection(const selection& other) const;
    selection add_selection(const selection& other) const;
    selection insert_selection(const selection& other) const;
    // Only the channels both have are touched; this one's count is kept.
    selection erase_selection(const selection& other) const;
    selection offset_selection(SampleTime delta) const;
    selection grow_selection(SampleTime before, SampleTime after) const;

    // Over all channels: first begin, last end minus first begin, and the
    // length of the union; each 0 when nothing is selected.
    SampleTime selection_pos() const;
    SampleTime selection_span() const;
    SampleTime selection_size() const;
    // The same for one channel, which must exist; its size is the sum of its
    // ranges' lengths.
    SampleTime selection_pos(int channel) const;
    SampleTime selection_span(int channel) const;
    SampleTime selection_size(int channel) const;

    // The channels that select something, ascending.
    std::vector<int> selection_channels() const;
    bool in_selection(SampleTime position) const;

    // Channel ch played back to back: the position of this selection's
    // timeline at `position` of that timeline. A channel that does not exist
    // is reported as a failed assertion and gives 0.
    SampleTime scramble_pos(SampleTime position, int ch) const;
    // `other`, read on the back-to-back timelines of this one's channels,
    // mapped back onto this one's timeline.
    selection scramble_selection(const selection& other) const;

    int count_simple_selections();
    // index must be below count_simple_selections().
    selection get_simple_selection(int index);

private:
    void FillSimpleSelections();

    MCEnsemble sel_;
    // Filled once, on first use; sel_ never changes, so it never goes stale.
    std::vector<selection> simple_selections_;
};

// A selection of [begin, end) on each listed channel (empty where
// end <= begin), with the largest listed channel + 1 channels; none listed,
// no channels. Channels must not be negative.
selection MakeSimpleSelection(SampleTime begin, SampleTime end, const std::vector<int>& channels);

// The selection's procedures in corvel-primitive.
void RegisterSelectionSchemeProcedures();

} // namespace PN
