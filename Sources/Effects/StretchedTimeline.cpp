/*
 * Scales single positions between a node's timeline and its dependency's, and carries whole ranges
 * across by mapping their first and last frames through the node.
 */
#include "Effects/StretchedTimeline.h"

namespace PN {

bool MapStretchedPosition(SampleTime& pos, int channel, bool forward, double unitRate, const MCEnsemble& area,
                          const std::vector<SampleTime>& depFrames)
{
    if (unitRate == 1.0)
        return true;
    SampleTime limit = 0;
    if (forward) {
        // The cast drops the fraction: at a unit rate of 2, frames 100 and 101 both become 50.
        pos = SampleTime(double(pos) / unitRate);
        if (channel < area.ChannelCount() && !area.Channel(channel).Empty())
            limit = area.Channel(channel).End();
    } else {
        pos = SampleTime(double(pos) * unitRate);
        if (size_t(channel) < depFrames.size())
            limit = depFrames[size_t(channel)];
    }
    if (pos >= limit)
        pos = limit - 1;
    return true;
}

MCEnsemble MapRangesThroughPositions(const SoundEffect& node, const MCEnsemble& ens, int dep, bool forward)
{
    MCEnsemble result(ens.ChannelCount());
    for (int c = 0; c < ens.ChannelCount(); ++c)
        for (const Range& r : ens.Channel(c).Ranges()) {
            // The end is exclusive, so the last frame is mapped and 1 added afterwards: halved,
            // [100, 200) maps 100 to 50 and 199 to 99, giving [50, 100).
            SampleTime b = r.begin, e = r.end - 1;
            node.TransformPosition(b, c, dep, forward);
            node.TransformPosition(e, c, dep, forward);
            result.Channel(c).Add({b, e + 1});
        }
    return result;
}

} // namespace PN
