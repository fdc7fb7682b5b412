#pragma once
// Zero crossings in rendered samples: where edits cut cleanest. They move the
// cursor to the next or previous crossing, widen a selection to the nearest
// crossings, and measure the quiet sound that can be trimmed at both ends.
//
// A crossing is judged on two consecutive samples (a, b) = (s[i - 1], s[i]) of
// one channel; its position is i:
//   rising:  a < 0 and b >= 0, or a = b = 0
//   falling: a > 0 and b <= 0, or a = b = 0
//   any:     a * b <= 0
// The start and the end of a channel count as crossings of every kind.
//
// The edit node's procedures call the functions that take the node's sample
// data and marker positions; they pass a null data pointer when the node has
// not finished processing, and then get the position, the selection or (0, 0)
// back unchanged. A boundary that lies exactly on a marker never moves.

#include "SoundFile/SoundData.h"
#include "Utils/MCEnsemble.h"

#include <string_view>
#include <vector>

namespace PN {

enum class ZeroCrossingKind : int { Rising = 0, Falling = 1, Any = 2 };

// "rising", "falling"; any other name is Any.
ZeroCrossingKind ZeroCrossingKindFromName(std::string_view name);

// The procedures' limit of a crossing search, in frames.
constexpr SampleTime kZeroCrossingSearchLimit = 10240;

// The first crossing at or after `position` (from position 1 at the earliest),
// or `position` when none lies within `limit` frames. A position at or beyond
// the channel's end returns itself.
SampleTime NextZeroCrossingInData(const SoundDataPtr& data, SampleTime position, int channel, ZeroCrossingKind kind,
                                  SampleTime limit);
// The last crossing at or before `position`, or `position` when none lies
// within `limit` frames. From the channel's end or beyond, the end itself.
SampleTime PrevZeroCrossingInData(const SoundDataPtr& data, SampleTime position, int channel, ZeroCrossingKind kind,
                                  SampleTime limit);

// As above, for an edit node: `markers` are its marker positions (sorted); a
// null `data` (a node not yet processed) or a marker at `position` gives
// `position`.
SampleTime NextZeroCrossing(SampleTime position, ZeroCrossingKind kind, const SoundDataPtr& data,
                            const std::vector<SampleTime>& markers, int channel, SampleTime limit);
SampleTime PrevZeroCrossing(SampleTime position, ZeroCrossingKind kind, const SoundDataPtr& data,
                            const std::vector<SampleTime>& markers, int channel, SampleTime limit);

// Widens every range to the previous crossing at its begin and the next at its
// end (within 10,240 frames), searching each simple selection's first channel,
// so channels that share a range move together. Ranges that come to touch merge.
MCEnsemble ExtendToZeroCrossings(const MCEnsemble& selection, ZeroCrossingKind kind, const SoundDataPtr& data,
                                 const std::vector<SampleTime>& markers);
// The same for the ranges of one channel, searched on channel 0.
Ensemble ExtendToZeroCrossings(const Ensemble& ranges, ZeroCrossingKind kind, const SoundDataPtr& data,
                               const std::vector<SampleTime>& markers);

// The frames that can be trimmed at the start (`*head`) and at the end
// (`*tail`): up to the crossing before the first sample louder than
// `threshold`, less `headMargin`, and from the crossing after the last loud
// sample, plus `tailMargin`; each cut then moves to a crossing at most 2 ms
// away in the channel that was loud first (last). Either pointer may be null,
// and that part is then not computed. Both are 0 for a null `data`.
void TrimableSamples(const SoundDataPtr& data, const std::vector<SampleTime>& markers, double threshold,
                     SampleTime headMargin, SampleTime tailMargin, SampleTime* head, SampleTime* tail);

} // namespace PN
