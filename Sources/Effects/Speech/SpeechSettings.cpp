/*
 * Brings speech rates and pitches, NaN included, into bounds and turns them into the engine's
 * integers and the pitch markup. EnginePitch and PitchMarkup both build on PitchMarkupValue, so
 * they agree on the step.
 */
#include "Effects/Speech/SpeechSettings.h"

#include <algorithm>
#include <cmath>

namespace PN {

double ClampSpeechRate(double wordsPerMinute)
{
    // NaN compares false everywhere: it takes the first bound.
    return wordsPerMinute >= 100 ? std::min(wordsPerMinute, 220.0) : 100.0;
}

double ClampSpeechPitch(double pitch)
{
    return pitch >= 25 ? std::min(pitch, 300.0) : 25.0;
}

int EngineSpeechRate(double wordsPerMinute)
{
    return static_cast<int>(std::lround(ClampSpeechRate(wordsPerMinute)));
}

int PitchMarkupValue(double pitch)
{
    // NaN needs its own test, since std::min would pass it on to lround. A pitch of 250 gives 15,
    // cut to 10 below; 25 gives −7.5, rounded to −8.
    const double step = pitch < 25 || std::isnan(pitch) ? -7.5 : (std::min(pitch, 300.0) - 100) / 10;
    return std::clamp(static_cast<int>(std::lround(step)), -10, 10);
}

int EnginePitch(double pitch)
{
    return 50 + 5 * PitchMarkupValue(pitch);
}

std::string EscapeMarkupText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        // Working character by character into a new string keeps the entities' own ampersands from
        // being escaped again.
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string PitchMarkup(double pitch, const std::string& text)
{
    const int value = PitchMarkupValue(pitch);
    // to_string writes no plus sign, so it is added here; a step of 0 becomes "+0".
    return "<pitch absmiddle=\"" + std::string(value >= 0 ? "+" : "") + std::to_string(value) + "\">" +
           EscapeMarkupText(text) + "</pitch>";
}

} // namespace PN
