#pragma once
// The analysis of a sound as JSON text for outside tools: one array per
// channel holding, in order, min, max, peak dB, true peak dB, DC offset,
// loudness LUFS, RMS dB, the ten quietest and the ten loudest window RMS in dB
// (two arrays), the full-scale count and the peak position. JSON has no
// infinities or NaN: an amplitude that is not positive is written as
// -9999 dB, a loudness that is not positive as -4999.5 LUFS, a NaN DC offset as 0.

#include "Effects/SoundAnalysis.h"

#include <string>
#include <vector>

namespace PN {

std::string AnalysisToJson(const std::vector<ChannelAnalysis>& analysis);

} // namespace PN
