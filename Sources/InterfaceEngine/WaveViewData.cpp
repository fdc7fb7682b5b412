/*
 * Bounds-checks a channel lookup; the shared static empty set keeps the returned reference valid.
 */
#include "InterfaceEngine/WaveViewData.h"

namespace PN {

const PN::Ensemble& WaveViewData::ChannelOf(const PN::MCEnsemble& ranges, int channel)
{
    static const PN::Ensemble empty;
    if (channel < 0 || channel >= ranges.ChannelCount())
        return empty;
    return ranges.Channel(channel);
}

} // namespace PN
