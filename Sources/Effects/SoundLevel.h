#pragma once
// Silence detection in two steps: the K-weighted level of a sound every 10 ms,
// then a threshold proposed from those levels and the silent ranges they show.

#include "EffectStack/SoundEffect.h"
#include "Utils/MCEnsemble.h"

#include <functional>
#include <memory>
#include <vector>

namespace PN {

// The levels of a sound, kept by the scripts; immutable once filled.
struct sound_level_analyze {
    // One level in dB per 10 ms block, in time order (-infinity for silence).
    std::shared_ptr<std::vector<float>> levels = std::make_shared<std::vector<float>>();
    // The analysed sound's frame count per channel.
    std::vector<SampleTime> frameCounts;
};

// Frames per 10 ms block at a frame rate; at least 1.
int SoundLevelBlockLength(double frameRate);

// Fills `result` in one pass over the data. `progress` (may be empty) hears
// the fraction done after every read.
void AnalyzeSoundLevel(const SoundDataPtr& data, sound_level_analyze& result,
                       const std::function<void(double)>& progress);

// The midpoint, in whole dB, of the 5th and 95th percentiles of the levels;
// 0 when there are none at or above -130 dB.
double SoundLevelThreshold(const sound_level_analyze& levels);

// The silent ranges on every channel of `node`: blocks at or below
// `threshold` (dB) lasting at least `minSilence` seconds, with sounds shorter
// than `minSound` counted as silence, and every sound widened by `lead`
// seconds before it and `tail` after it.
MCEnsemble DetectSilences(const sound_level_analyze& levels, const SoundEffectPtr& node, float threshold,
                          float minSilence, float minSound, float lead, float tail);

} // namespace PN
