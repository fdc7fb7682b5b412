/*
 * Holds the shared window length, created at 0 on first use.
 */
#include "SoundFile/LoudnessIntegratorWindow.h"

namespace PN {

TrackableValue<double>& LoudnessIntegratorWindowLength()
{
    static TrackableValue<double> value(0.0);
    return value;
}

} // namespace PN
