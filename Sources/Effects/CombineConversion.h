#pragma once
// Keeps the edit graph flat: structural edits (extracted ranges, channel maps,
// merges, silences) are rewritten into combine nodes over the nodes below
// them, and a combine node over small combine nodes is merged into one over
// their dependencies. A result always renders the same samples, channel
// count, frame rate and frame counts as the node it was made from, so callers
// push it on the edit stack in the node's place. Existing nodes are never
// changed, apart from the mark that tells a node is already converted.

#include "EffectStack/SoundEffect.h"

#include <map>
#include <vector>

namespace PN {

// The nodes already converted during one conversion, by the node they replace.
using ConversionMemo = std::map<const SoundEffect*, SoundEffectPtr>;

// Converts `node` and the structural nodes under it; other nodes (gain,
// filters, plug-ins …) are returned unchanged and not looked into.
SoundEffectPtr ConvertToCombineEffect(const SoundEffectPtr& node);
// The recursive step; `depth` counts the levels below the first node.
SoundEffectPtr ConvertToCombineEffectImpl(const SoundEffectPtr& node, int depth, ConversionMemo& memo);

// A combine node whose dependencies are small combine nodes, merged into one
// combine node over their dependencies. A dependency with more pieces than
// max(8, the node's own) stays, so a small edit never copies a long history.
SoundEffectPtr CollapseCombineEffects(const SoundEffectPtr& node);

// The per-channel frame counts of any node, from its parameters where its type
// tells them and from its overview otherwise; remembered for the process.
std::vector<SampleTime> NodeFrameCounts(const SoundEffectPtr& node);

} // namespace PN
