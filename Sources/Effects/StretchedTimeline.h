#pragma once
// Position maps of nodes whose output is their dependency's timeline scaled
// (pitch and speed, plug-ins that change the length, frame-rate conversion).

#include "EffectStack/SoundEffect.h"

#include <vector>

namespace PN {

// Output position × unitRate = dependency position. Forward maps from the
// dependency into the node (limit: the end of the channel's area), back the
// other way (limit: the dependency's channel length); a position at or past
// the limit becomes its last frame. A unit rate of 1 maps unchanged.
bool MapStretchedPosition(SampleTime& pos, int channel, bool forward, double unitRate, const MCEnsemble& area,
                          const std::vector<SampleTime>& depFrames);

// Every range [b, x) of each channel as [T(b), T(x − 1) + 1), T being the
// node's own position map; touching and overlapping images merge.
MCEnsemble MapRangesThroughPositions(const SoundEffect& node, const MCEnsemble& ens, int dep, bool forward);

} // namespace PN
