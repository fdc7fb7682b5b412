#pragma once
// Shared by the speaking-aloud tests.

#include <string>

namespace PN {
class SpeechSynthesizer;
}

namespace PNTest {

// Polls until the synthesizer has stopped speaking, up to a generous bound
// (a limit on a hang, never a measure of speed); true when it has.
bool WaitUntilQuiet(const PN::SpeechSynthesizer& synth);

// `sentence` and a space, `times` times: a text that takes long to speak.
std::string RepeatedText(const std::string& sentence, int times);

} // namespace PNTest
