// Speaking aloud through a JACK server with its dummy driver: the preferred
// host API's default output, played in real time, and usable under
// ThreadSanitizer (where the ALSA null PCM tests are left out).

#include "AudioHardware/support/AudioTestEnv.h"
#include "Effects/Speech/SpeechSynthesizer.h"
#include "Speech/support/SpeakingTesting.h"

#include <gtest/gtest.h>

using namespace PN;

namespace {

// Started before PortAudio is first used and stopped at exit, after PortAudio
// has let go of it.
PNTest::JackDummyServer& Server()
{
    static PNTest::JackDummyServer server;
    return server;
}

} // namespace

TEST(SpeakAloudJack, SpeaksInRealTimeAndStops)
{
    ASSERT_TRUE(Server().Running()) << "jackd did not start";
    auto synth = MakeSpeechSynthesizer();
    synth->SpeakText("Hello there.");
    EXPECT_TRUE(synth->IsSpeaking());
    EXPECT_TRUE(PNTest::WaitUntilQuiet(*synth));

    synth->SpeakText(PNTest::RepeatedText("This text would take minutes to speak.", 50));
    EXPECT_TRUE(synth->IsSpeaking());
    synth->StopSpeaking();
    EXPECT_FALSE(synth->IsSpeaking());
}
