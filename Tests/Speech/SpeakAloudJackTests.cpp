// Speaking aloud through a JACK server with its dummy driver: the preferred
// host API's default output, played in real time, and usable under
// ThreadSanitizer (where the ALSA null PCM tests are left out).

#include "AudioHardware/support/AudioTestEnv.h"
#include "Effects/Speech/SpeechSynthesizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace PN;

namespace {

// Started before PortAudio is first used and stopped at exit, after PortAudio
// has let go of it.
PNTest::JackDummyServer& Server()
{
    static PNTest::JackDummyServer server;
    return server;
}

// Polls until the synthesizer has finished: bounded by a generous count, never
// a measure of speed.
bool WaitUntilQuiet(SpeechSynthesizer& synth)
{
    for (int i = 0; i < 12000 && synth.IsSpeaking(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !synth.IsSpeaking();
}

} // namespace

TEST(SpeakAloudJack, SpeaksInRealTimeAndStops)
{
    ASSERT_TRUE(Server().Running()) << "jackd did not start";
    auto synth = MakeSpeechSynthesizer();
    synth->SpeakText("Hello there.");
    EXPECT_TRUE(synth->IsSpeaking());
    EXPECT_TRUE(WaitUntilQuiet(*synth));

    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "This text would take minutes to speak. ";
    synth->SpeakText(text);
    EXPECT_TRUE(synth->IsSpeaking());
    synth->StopSpeaking();
    EXPECT_FALSE(synth->IsSpeaking());
}
