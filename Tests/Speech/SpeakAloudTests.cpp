// Speaking aloud through the default output device: an ALSA null PCM, named
// as the default through a configuration of the test's own.

#include "AudioHardware/support/AudioTestEnv.h"
#include "Effects/Speech/SpeechSynthesizer.h"
#include "Speech/support/SpeakingTesting.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

using namespace PN;
using namespace PNTest;

namespace {

// Speaks texts through a null PCM that is set up once for the suite and shared by the tests
// through two static pointers. Each test makes a synthesizer of its own and follows IsSpeaking,
// which has to be true right after SpeakText, even for an empty text, and false once the text has
// played, was stopped or gave way to a rendering.
class SpeakAloud : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new ScratchFolder;
        config_ = new AlsaNullConfig(folder_->Path(), {"pn_speech_out"});
    }

    static void TearDownTestSuite()
    {
        // Deleted in reverse order of creation: the configuration was given the folder's path, so
        // the folder outlives it.
        delete config_;
        delete folder_;
    }

    void SetUp() override
    {
        if (kAlsaNullTooSlow) {
            GTEST_SKIP() << "null PCM buffers are too slow to free under ThreadSanitizer";
        }
    }

    static ScratchFolder* folder_;
    static AlsaNullConfig* config_;
};
ScratchFolder* SpeakAloud::folder_;
AlsaNullConfig* SpeakAloud::config_;

} // namespace

TEST_F(SpeakAloud, SpeaksUntilTheTextHasPlayed)
{
    auto synth = MakeSpeechSynthesizer();
    EXPECT_FALSE(synth->IsSpeaking());
    for (const char* text : {"Hello there.", "", "A second text, after the first."}) {
        synth->SpeakText(text);
        EXPECT_TRUE(synth->IsSpeaking()) << text;
        EXPECT_TRUE(WaitUntilQuiet(*synth)) << text;
    }
}

TEST_F(SpeakAloud, StopSpeakingEndsItAtOnce)
{
    auto synth = MakeSpeechSynthesizer();
    const std::string text = RepeatedText("This text would take many minutes to speak.", 200);
    synth->SpeakText(text);
    EXPECT_TRUE(synth->IsSpeaking());
    synth->StopSpeaking();
    EXPECT_FALSE(synth->IsSpeaking());
    // Speaking again drops the text still playing.
    synth->SpeakText(text);
    synth->SpeakText("Short.");
    EXPECT_TRUE(WaitUntilQuiet(*synth));
}

TEST_F(SpeakAloud, RenderingStopsWhatIsSpoken)
{
    auto synth = MakeSpeechSynthesizer();
    synth->SpeakText("This is spoken aloud for a while, but not for long.");
    SoundSourcePtr source = synth->SpeakToEffect("Rendered.", 22050);
    EXPECT_FALSE(synth->IsSpeaking());
    std::vector<float> buffer(4096);
    PN::SampleTime total = 0;
    for (int n; (n = source->GetSamples(buffer.data(), 4096)) > 0;)
        total += n;
    // More than 5512 frames (22050 / 4 in whole numbers) must come out, about a quarter of a
    // second at the requested rate, so an empty or cut-off rendering fails.
    EXPECT_GT(total, 22050 / 4);
}
