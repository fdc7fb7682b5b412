/*
 * Adapts the sample-based searches to an edit node: each function fetches the node's finished
 * samples and marker positions and hands them to the overload of the same name that takes sample
 * data. Null data is the one signal for "not ready", on which the input comes back as it was.
 */
#include "Effects/EffectZeroCrossings.h"

#include "MetaData/Markers.h"

namespace PN {
namespace {

// The node's samples once its whole tree is processed; null before.
SoundDataPtr ProcessedData(const SoundEffectPtr& node)
{
    // Tests the whole tree, not just this node, since its samples depend on every node below.
    if (!node || !node->TreeProcessed())
        return nullptr;
    return node->MakeSoundData(false);
}

// Needs a non-null node; the callers ensure that by asking for the data first, which is null for a
// null node.
std::vector<SampleTime> MarkerPositions(const SoundEffectPtr& node)
{
    return node->GetMarkers().Positions();
}

bool HasChannel(const SoundEffectPtr& node, int channel)
{
    return node && channel >= 0 && channel < node->ChannelCount();
}

} // namespace

SampleTime NextZeroCrossing(SampleTime position, ZeroCrossingKind kind, const SoundEffectPtr& node, int channel,
                            SampleTime limit)
{
    // The channel is checked first, so no sample data is made for a channel the node lacks.
    const SoundDataPtr data = HasChannel(node, channel) ? ProcessedData(node) : nullptr;
    if (!data)
        return position;
    return NextZeroCrossing(position, kind, data, MarkerPositions(node), channel, limit);
}

SampleTime PrevZeroCrossing(SampleTime position, ZeroCrossingKind kind, const SoundEffectPtr& node, int channel,
                            SampleTime limit)
{
    const SoundDataPtr data = HasChannel(node, channel) ? ProcessedData(node) : nullptr;
    if (!data)
        return position;
    return PrevZeroCrossing(position, kind, data, MarkerPositions(node), channel, limit);
}

MCEnsemble ExtendToZeroCrossings(const MCEnsemble& selection, ZeroCrossingKind kind, const SoundEffectPtr& node)
{
    const SoundDataPtr data = ProcessedData(node);
    if (!data)
        return selection;
    return ExtendToZeroCrossings(selection, kind, data, MarkerPositions(node));
}

Ensemble ExtendToZeroCrossings(const Ensemble& ranges, ZeroCrossingKind kind, const SoundEffectPtr& node)
{
    const SoundDataPtr data = ProcessedData(node);
    if (!data)
        return ranges;
    return ExtendToZeroCrossings(ranges, kind, data, MarkerPositions(node));
}

void TrimableSamples(const SoundEffectPtr& node, double threshold, SampleTime headMargin, SampleTime tailMargin,
                     SampleTime* head, SampleTime* tail)
{
    const SoundDataPtr data = ProcessedData(node);
    if (!data) {
        // Either result pointer may be null when the caller wants only one end; the other is still
        // set to 0.
        if (head)
            *head = 0;
        if (tail)
            *tail = 0;
        return;
    }
    TrimableSamples(data, MarkerPositions(node), threshold, headMargin, tailMargin, head, tail);
}

} // namespace PN
