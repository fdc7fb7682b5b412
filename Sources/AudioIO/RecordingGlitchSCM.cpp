#include "AudioIO/RecordingGlitch.h"

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileSymbol.h"

#include <utility>

namespace PN {

SCM GlitchesToSCM(const RecordingGlitch& glitch)
{
    // The keys stand in the order of their names, as the scripts read them.
    return ListToSCM(std::make_pair(GuileSymbol("delta"), glitch.delta),
                     std::make_pair(GuileSymbol("htdelta"), glitch.htDelta),
                     std::make_pair(GuileSymbol("input-pos"), static_cast<long long>(glitch.inputPos)),
                     std::make_pair(GuileSymbol("output-pos"), static_cast<long long>(glitch.outputPos)),
                     std::make_pair(GuileSymbol("overflowed-samples"), static_cast<int>(glitch.overflowedSamples)),
                     std::make_pair(GuileSymbol("visible"), glitch.visible));
}

} // namespace PN
