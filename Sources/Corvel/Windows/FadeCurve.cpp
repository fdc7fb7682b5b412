/*
 * Interpolates between two levels after mapping them to the scale a curve name stands for, then
 * maps the result back.
 */
#include "Corvel/Windows/FadeCurve.h"

#include <algorithm>
#include <cmath>

namespace PN {
namespace {

double Linear(double x, double start, double end)
{
    return (end - start) * x + start;
}

} // namespace

double FadeCurveValue(const std::string& curve, double x, double start, double end, double exponent)
{
    // Interpolates the squares: halfway from 0 to 1 gives 0.707.
    if (curve == "power")
        return std::sqrt((end * end - start * start) * x + start * start);
    if (curve == "s-curve")
        return Linear((1 - std::cos(M_PI * x)) * 0.5, start, end);
    // Here the exponent is the floor in decibels: with -60, halfway from 0 to 1 is -30 dB, about
    // 0.032.
    if (curve == "decibels") {
        // Silence counts as the floor, so a fade from or to 0 stays finite.
        const double floor = std::min(exponent, 0.0);
        const auto dB = [floor](double level) {
            return level > 0 ? std::max(20 * std::log10(level), floor) : floor;
        };
        return std::pow(10.0, ((dB(end) - dB(start)) * x + dB(start)) / 20);
    }
    if (curve == "exponential") {
        // With exponent 2, halfway from 0 to 1 gives 0.25.
        const double p = exponent > 0 ? exponent : 1;
        return std::pow((std::pow(end, 1 / p) - std::pow(start, 1 / p)) * x + std::pow(start, 1 / p), p);
    }
    return Linear(x, start, end);
}

} // namespace PN
