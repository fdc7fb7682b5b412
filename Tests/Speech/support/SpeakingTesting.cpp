/*
 * Gives the speaking tests a bounded wait for silence and a long text to speak.
 */
#include "Speech/support/SpeakingTesting.h"

#include "Effects/Speech/SpeechSynthesizer.h"

#include <chrono>
#include <thread>

namespace PNTest {

bool WaitUntilQuiet(const PN::SpeechSynthesizer& synth)
{
    // 12000 sleeps of 10 ms bound the wait at about two minutes.
    for (int i = 0; i < 12000 && synth.IsSpeaking(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !synth.IsSpeaking();
}

std::string RepeatedText(const std::string& sentence, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += sentence + " ";
    return text;
}

} // namespace PNTest
