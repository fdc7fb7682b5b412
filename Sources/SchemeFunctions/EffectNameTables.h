#pragma once
// The settings the scripts give by name. Names compare exactly, in table
// order; a name in no table row gives the first row's value, so an unknown
// name still builds a node (sine, linear, peak).

#include <string>

namespace PN {

int WaveKindFromName(const std::string& name);         // "sine" 0 ... "pink-noise" 5
int FadeShapeFromName(const std::string& name);        // "linear" 0 ... "exponential" 4
int NormalizeModeFromName(const std::string& name);    // "peak" 0, "true-peak" 3, "rms" 1, "lufs" 2

} // namespace PN
