#pragma once
// One glitch of a recording: frames the device lost before a slice, or frames
// of a slice that the recording's destination refused. The recorder keeps only
// records that are glitches; the scripts get them as association lists.

#include "Utils/GuileUtils/SCMFwd.h"

#include <cstdint>

namespace PN {

struct RecordingGlitch {
    std::int64_t inputPos = 0;  // frames the input delivered before the glitch
    std::int64_t outputPos = 0; // where in the recorded frames it falls
    double delta = 0;           // frames the stream reported lost before the slice
    double htDelta = 0;         // never set on this platform
    bool visible = false;       // falls into audio that is being kept
    std::int32_t overflowedSamples = 0; // frames the destination refused

    // Lost or refused frames; a NaN delta counts as lost frames.
    bool IsGlitch() const { return overflowedSamples != 0 || !(delta == 0.0); }
};

// ((delta . d) (htdelta . h) (input-pos . i) (output-pos . o)
//  (overflowed-samples . n) (visible . b)), in Guile mode.
SCM GlitchesToSCM(const RecordingGlitch& glitch);

} // namespace PN
