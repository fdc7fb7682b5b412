/*
 * Writes each channel's statistics as a fixed-order array, converting amplitudes to decibels on
 * the way. The MyValue handles write into one Serial::Value, which is turned into text at the end.
 */
#include "Effects/SoundAnalysisJson.h"

#include "Utils/Serial.h"
#include "Utils/SerialJson.h"

#include <cmath>

namespace PN {
namespace {

// An amplitude of 0.5 gives about -6.02. NaN fails the comparison too and so takes the fallback.
double Decibels(float amplitude)
{
    return amplitude > 0 ? double(20 * std::log10(amplitude)) : -9999.0;
}

void DecibelList(Serial::MyValue out, const std::vector<float>& amplitudes)
{
    out.SetArraySize(amplitudes.size());
    for (size_t i = 0; i < amplitudes.size(); ++i)
        out.Element(i).Set(Decibels(amplitudes[i]));
}

} // namespace

std::string AnalysisToJson(const std::vector<ChannelAnalysis>& analysis)
{
    Serial::Value value;
    Serial::MyValue channels(value);
    channels.SetArraySize(analysis.size());
    for (size_t c = 0; c < analysis.size(); ++c) {
        const ChannelAnalysis& a = analysis[c];
        Serial::MyValue items = channels.Element(c);
        // Values are identified by position alone, so the order of the elements is the format.
        items.SetArraySize(11);
        items.Element(0).Set(double(a.min));
        items.Element(1).Set(double(a.max));
        // min is zero or negative, hence the magnitudes: -0.8 and 0.5 give a peak of 0.8, about
        // -1.94 dB.
        items.Element(2).Set(Decibels(std::max(std::fabs(a.min), std::fabs(a.max))));
        items.Element(3).Set(Decibels(a.truePeak));
        items.Element(4).Set(std::isnan(a.dcOffset) ? 0.0 : double(a.dcOffset));
        // Loudness is a mean square, not an amplitude, so the factor is 10: 0.25 gives about
        // -6.02.
        items.Element(5).Set(a.loudness > 0 ? double(10 * std::log10(a.loudness)) : -4999.5);
        items.Element(6).Set(Decibels(a.rms));
        DecibelList(items.Element(7), a.minWindowRMS);
        DecibelList(items.Element(8), a.maxWindowRMS);
        items.Element(9).Set(static_cast<long long>(a.fullScaleCount));
        items.Element(10).Set(static_cast<long long>(a.peakPosition));
    }
    return Serial::ToJsonText(value);
}

} // namespace PN
