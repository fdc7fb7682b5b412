#pragma once
// The gain of a fade at a point of its length, by the curve names the
// scripts use.

#include <string>

namespace PN {

// x in 0..1; start and end are linear levels. An unknown name is linear.
double FadeCurveValue(const std::string& curve, double x, double start, double end, double exponent);

} // namespace PN
