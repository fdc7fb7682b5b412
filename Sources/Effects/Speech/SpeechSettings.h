#pragma once
// A synthesizer's rate and pitch, as the scripts set them, and what the engine
// and the pitch markup make of them.
//
// Rate is in words per minute (100 to 220, 160 at first); pitch is a percentage
// of the voice's own (25 to 300, 100 at first). The engine takes the rate as it
// is, and the pitch through the markup's step v (−10 to 10) as 50 + 5 v on its
// 0 to 100 scale, so that 100 % is the voice's own pitch of 50.

#include <string>

namespace PN {

constexpr double kDefaultSpeechRate = 160;
constexpr double kDefaultSpeechPitch = 100;

double ClampSpeechRate(double wordsPerMinute);
double ClampSpeechPitch(double pitch);

// The words per minute the engine gets: the clamped rate, nearest integer.
int EngineSpeechRate(double wordsPerMinute);

// The markup's pitch step: (min(p, 300) − 100) / 10, or −7.5 below 25, to the
// nearest integer with halves away from zero, within −10 to 10.
int PitchMarkupValue(double pitch);

// The engine's pitch, 50 + 5 × PitchMarkupValue.
int EnginePitch(double pitch);

// `<pitch absmiddle="+v">` + the text with " & ' < > as entities + `</pitch>`.
std::string PitchMarkup(double pitch, const std::string& text);

// The text with its five markup characters as entities (&quot; &amp; &apos; &lt; &gt;).
std::string EscapeMarkupText(const std::string& text);

} // namespace PN
