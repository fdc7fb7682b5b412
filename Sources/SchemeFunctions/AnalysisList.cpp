// The scripts' form of a per-channel analysis. The decibels are taken in single
// precision, as the analysis measured them; a level of 0 is -infinity.

#include "SchemeFunctions/AnalysisTasks.h"

#include "Utils/GuileUtils/Conversions.h"

#include <libguile.h>

#include <cmath>

namespace PN {
namespace {

float Decibels(float amplitude)
{
    return 20.0f * std::log10(amplitude);
}

SCM DecibelList(const std::vector<float>& amplitudes)
{
    SCM list = SCM_EOL;
    for (auto it = amplitudes.rbegin(); it != amplitudes.rend(); ++it)
        list = scm_cons(ToSCM(Decibels(*it)), list);
    return list;
}

SCM ChannelToSCM(const ChannelAnalysis& a)
{
    return scm_list_n(ToSCM(a.min), ToSCM(a.max), ToSCM(Decibels(std::max(std::fabs(a.min), std::fabs(a.max)))),
                      ToSCM(Decibels(a.truePeak)), ToSCM(a.dcOffset),
                      // a mean square: half the decibels of an amplitude
                      ToSCM(Decibels(a.loudness) * 0.5f), ToSCM(Decibels(a.rms)), DecibelList(a.minWindowRMS),
                      DecibelList(a.maxWindowRMS), scm_from_int64(a.fullScaleCount), scm_from_int64(a.peakPosition),
                      SCM_UNDEFINED);
}

} // namespace

SCM AnalysisToSCM(const std::vector<ChannelAnalysis>& analysis)
{
    SCM list = SCM_EOL;
    for (auto it = analysis.rbegin(); it != analysis.rend(); ++it)
        list = scm_cons(ChannelToSCM(*it), list);
    return list;
}

} // namespace PN
