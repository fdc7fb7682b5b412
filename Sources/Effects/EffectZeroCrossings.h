#pragma once
// Zero crossings and trimmable quiet of an edit node: the searches of
// SoundFile/ZeroCrossings over the node's rendered samples and its marker
// positions. A node whose tree has not finished processing gives the
// position, the selection or (0, 0) back unchanged, as does a channel the node
// lacks. Main thread (the node's markers are read).

#include "EffectStack/SoundEffect.h"
#include "SoundFile/ZeroCrossings.h"

namespace PN {

SampleTime NextZeroCrossing(SampleTime position, ZeroCrossingKind kind, const SoundEffectPtr& node, int channel,
                            SampleTime limit);
SampleTime PrevZeroCrossing(SampleTime position, ZeroCrossingKind kind, const SoundEffectPtr& node, int channel,
                            SampleTime limit);
MCEnsemble ExtendToZeroCrossings(const MCEnsemble& selection, ZeroCrossingKind kind, const SoundEffectPtr& node);
Ensemble ExtendToZeroCrossings(const Ensemble& ranges, ZeroCrossingKind kind, const SoundEffectPtr& node);
void TrimableSamples(const SoundEffectPtr& node, double threshold, SampleTime headMargin, SampleTime tailMargin,
                     SampleTime* head, SampleTime* tail);

} // namespace PN
