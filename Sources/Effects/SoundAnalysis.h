#pragma once
// Per-channel statistics of a sound for the scripts: extremes and where the
// peak is, full-scale samples, DC offset, RMS, true peak, integrated loudness
// and the quietest and loudest RMS over sliding windows of ten lengths.

#include "EffectStack/SoundEffect.h"

#include <functional>
#include <stdexcept>
#include <vector>

namespace PN {

struct ChannelAnalysis {
    int64_t peakPosition = 0; // first frame whose magnitude exceeds every earlier one
    float min = 0;            // never above 0
    float max = 0;            // never below 0
    float truePeak = 0;       // linear
    int64_t fullScaleCount = 0;
    float dcOffset = 0;
    float rms = 0;
    std::vector<float> minWindowRMS; // per window length
    std::vector<float> maxWindowRMS;
    float loudness = 0; // gated mean square, offset included
};

// The window lengths in milliseconds, in the order of the window vectors.
const std::vector<int>& AnalysisWindowLengthsMs();

// Thrown when the progress callback asks the analysis to stop.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("The analysis was stopped.") {}
};

// Reads the node from start to end. `progress` (may be empty) hears the
// fraction done at most 30 times a second and returns false to stop. quick
// measures only min, max, peakPosition, fullScaleCount and dcOffset.
std::vector<ChannelAnalysis> AnalyzeSound(const SoundEffectPtr& node, const std::function<bool(double)>& progress,
                                          bool quick);

// What a background analysis hands its observer when it is done.
using SoundAnalysisResult = std::vector<ChannelAnalysis>;

// AnalyzeSound on the calling thread (a background task's), its result
// replacing what `result` held; a stopped or failed run throws and leaves
// `result` as it was.
void RunSoundAnalysis(const SoundEffectPtr& node, SoundAnalysisResult& result,
                      const std::function<bool(double)>& progress, bool quick);

} // namespace PN
