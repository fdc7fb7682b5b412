/*
 * Keeps the two meter settings as function-local statics, each built with its initial value on
 * first use.
 */
#include "SoundFile/LoudnessSettings.h"

namespace PN {

TrackableValue<LoudnessMode>& TheLoudnessMode()
{
    static TrackableValue<LoudnessMode> value(LoudnessUnweighted);
    return value;
}

TrackableValue<double>& TheLoudnessWindowLength()
{
    static TrackableValue<double> value(0.0);
    return value;
}

} // namespace PN
