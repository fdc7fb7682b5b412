// The streams and the settings against ALSA null PCMs, through PortAudio.
#include "AudioHardware/DeviceList.h"
#include "AudioHardware/support/AudioTestEnv.h"
#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/AudioStreamerImplPA.h"
#include "AudioIO/Streamers.h"
#include "Utils/ApplicationActive.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

using namespace PNTest;

namespace AudioHW = PN::AudioHW;

namespace {

// The last part of each name must match a PCM given to AlsaNullConfig in SetUpTestSuite, or the
// device is not found.
const char* const kDeviceA = "ALSA / io / pn_null_a";
const char* const kDeviceB = "ALSA / io / pn_null_b";

// Gives a stream work without sound. It returns the full count each time, so it does not run out
// during a test.
class SilentSource : public PN::SoundSource {
public:
    explicit SilentSource(double rate) : SoundSource(rate, 2) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime frames) override
    {
        std::fill(out, out + frames * 2, 0.0f);
        return int(frames);
    }
};

// The AudioHW settings are global to the process, so SetUp puts devices, rate and channel maps
// back before each test. The configuration and its folder are shared by the whole suite.
struct AlsaNullStreams : ::testing::Test {
    // Runs once, before the first SetUp. The folder comes first because the AlsaNullConfig
    // constructor writes its file there.
    static void SetUpTestSuite()
    {
        folder = new PNTest::ScratchFolder;
        config = new PNTest::AlsaNullConfig(folder->Path(), {"pn_null_a", "pn_null_b"});
        // ALSA may read the configuration again until the process ends.
        std::atexit([] { delete folder; });
    }
    void SetUp() override
    {
        // A skip in SetUp returns at once and keeps the test body from running, so no null stream
        // is opened.
        if (PNTest::kAlsaNullTooSlow) {
            GTEST_SKIP() << "null PCM buffers are too slow to free under ThreadSanitizer";
        }
        // The input device comes first, then the output: each test starts with input B and output
        // A, which are two separate streams.
        AudioHW::Configure(kDeviceB, kDeviceA, 0, false);
        AudioHW::SetSampleRate(0);
        AudioHW::SetChannelMaps({}, {});
    }
    static PNTest::ScratchFolder* folder;
    static PNTest::AlsaNullConfig* config;
};
PNTest::ScratchFolder* AlsaNullStreams::folder;
PNTest::AlsaNullConfig* AlsaNullStreams::config;

// Null when the streamer has no back end or one of another type, so tests assert on the result
// before they use it.
AudioHW::AudioStreamerImplPA* Backend(PN::AudioStreamer& streamer)
{
    return dynamic_cast<AudioHW::AudioStreamerImplPA*>(streamer.Impl());
}

} // namespace

// Moves the input from device B to A and back. With output A, the middle step makes both
// directions share one streamer, and the destination added at the start must follow each move.
TEST_F(AlsaNullStreams, OneDeviceForBothDirectionsOpensOneDuplexStreamAndDestinationsFollow)
{
    AudioHW::SetInputEnabled(true);
    AudioHW::Apply(true, true);
    // Comparing addresses tells whether the two directions share one streamer object.
    ASSERT_NE(&AudioHW::InputStreamer(), &AudioHW::OutputStreamer());
    const int id = AudioHW::InputStreamer().AddDest([](const float*, int, int) {}, 2, 0, {}, false, {});

    AudioHW::SetInputDeviceName(kDeviceA);
    AudioHW::Apply(true, true);
    PN::AudioStreamer& output = AudioHW::OutputStreamer();
    EXPECT_EQ(&AudioHW::InputStreamer(), &output);
    auto* duplex = Backend(output);
    ASSERT_NE(duplex, nullptr);
    EXPECT_TRUE(duplex->HasInput());
    EXPECT_TRUE(duplex->HasOutput());
    EXPECT_TRUE(output.HasDests()) << "the destination moved to the duplex stream";

    AudioHW::SetInputDeviceName(kDeviceB);
    AudioHW::Apply(true, true);
    EXPECT_NE(&AudioHW::InputStreamer(), &AudioHW::OutputStreamer());
    EXPECT_TRUE(AudioHW::InputStreamer().HasDests()) << "and back";
    EXPECT_FALSE(AudioHW::OutputStreamer().HasDests());
    // The streamers outlive the test, so the destination is taken out by the id it got before the
    // moves.
    AudioHW::InputStreamer().RemoveDest(id);
}

TEST_F(AlsaNullStreams, OnlyChangedSettingsReopenTheStream)
{
    // Gives a known starting size, which the reset message further down names as the old value.
    AudioHW::SetBufferSize(512);
    AudioHW::Apply(false, true);
    ASSERT_NE(Backend(AudioHW::OutputStreamer()), nullptr);
    // SetUp asked for rate 0, so this is the rate the stream really got. Asking for exactly that
    // rate must count as no change.
    const double actualRate = AudioHW::OutputStreamer().SampleRate();
    EXPECT_GT(actualRate, 0);
    {
        // Made after the first Apply and closed before the size change, so the negative check sees
        // the log of the second Apply alone.
        PNTest::LogCapture log;
        AudioHW::SetSampleRate(actualRate); // what it already runs at, though 0 was asked
        AudioHW::Apply(false, true);
        EXPECT_FALSE(log.Has(PN::LogLevel::Info, "new AudioStreamerImplPA")) << "the actual rate keeps the stream";
    }
    PNTest::LogCapture log;
    AudioHW::SetBufferSize(1024);
    AudioHW::Apply(false, true);
    EXPECT_TRUE(log.Has(PN::LogLevel::Info, "Requesting a different buffer size, resetting impl. 512 -> 1024"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Info, "new AudioStreamerImplPA"));
    ASSERT_NE(Backend(AudioHW::OutputStreamer()), nullptr);
    EXPECT_EQ(Backend(AudioHW::OutputStreamer())->BufferSize(), 1024);
}

// A missing output device is replaced by the default one, while a missing input device makes Apply
// throw.
TEST_F(AlsaNullStreams, MissingDevicesFallBackForOutputAndFailForInput)
{
    AudioHW::SetOutputDeviceName("ALSA / io / gone");
    EXPECT_TRUE(AudioHW::CurrentOutputDevice().IsValid()) << "the default output plays";
    EXPECT_FALSE(AudioHW::CurrentOutputDevice().DeviceUID().empty());
    AudioHW::SetInputDeviceName("ALSA / io / gone");
    try {
        AudioHW::Apply(true, false);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The selected input device is invalid.");
    }
}

TEST_F(AlsaNullStreams, ChannelMapsComeFromTheDevicesTableEntry)
{
    const PN::AudioDevice a = PN::FindAudioDevice(kDeviceA, false);
    ASSERT_TRUE(a.IsValid());
    // The tables are keyed by device name, inputs first and outputs second; false in ChannelMapFor
    // asks for the output side. An entry for B must leave A with its default channels.
    AudioHW::SetChannelMaps({}, {{kDeviceB, {1}}});
    EXPECT_EQ(AudioHW::ChannelMapFor(a, false), a.DefaultChannels(false)) << "another device's entry";
    AudioHW::SetChannelMaps({}, {{kDeviceA, {1, 0}}});
    EXPECT_EQ(AudioHW::ChannelMapFor(a, false), (std::vector<int>{1, 0}));
    AudioHW::Apply(false, true);
    EXPECT_EQ(AudioHW::OutputChannelMap(), (std::vector<int>{1, 0}));
    // A default-constructed device is not valid and has no channels to map, so the result is
    // empty.
    EXPECT_TRUE(AudioHW::ChannelMapFor(PN::AudioDevice(), false).empty());
}

// Steps through the inputs of the run decision: tokens, whether the application is active, and
// work. While inactive, a plain token needs a source beside it, but a forcing token is enough
// alone.
TEST_F(AlsaNullStreams, TokensAndActivationDecideWhetherStreamsRun)
{
    AudioHW::Apply(false, true);
    PN::AudioStreamer& output = AudioHW::OutputStreamer();
    EXPECT_FALSE(output.IsActive()) << "no token, no work";
    {
        AudioHW::SpinnerToken token;
        EXPECT_TRUE(output.IsActive()) << "a token keeps it running";
        PN::ApplicationActiveSignal()(false);
        EXPECT_FALSE(output.IsActive()) << "inactive, no work: stopped";
        auto source = std::make_shared<SilentSource>(output.SampleRate());
        output.AddSource(source, {}, {});
        // Adding or removing a source is followed by an explicit sync, so the check sees a
        // decision made with the new work.
        AudioHW::SyncRunningState(true);
        EXPECT_TRUE(output.IsActive()) << "inactive with work: running";
        output.RemoveSource(source);
        AudioHW::SyncRunningState(true);
        EXPECT_FALSE(output.IsActive());
        {
            AudioHW::SpinnerToken forcing(true);
            EXPECT_TRUE(output.IsActive()) << "a forcing token runs it while inactive";
        }
        EXPECT_FALSE(output.IsActive());
        // The signal is shared by the process, so the active state is put back here, which also
        // shows that the plain token counts again.
        PN::ApplicationActiveSignal()(true);
        EXPECT_TRUE(output.IsActive());
    }
    EXPECT_FALSE(output.IsActive());
}

TEST_F(AlsaNullStreams, IdleStreamsCloseOnlyWhereAllowedAndStayClosedAcrossDeviceChanges)
{
    PNTest::LogCapture log;
    AudioHW::Apply(false, true);
    AudioHW::SyncRunningState(true);
    EXPECT_FALSE(AudioHW::IdleCloseTimerRunning()) << "no ALSA stream is closed for idleness";

    // The predicate decides which back ends may be closed when idle. Accepting each one lets an
    // ALSA stream take the path that was refused just above.
    AudioHW::SetIdleClosePredicate([](PN::AudioStreamerImpl&) { return true; });
    AudioHW::SyncRunningState(true);
    EXPECT_TRUE(AudioHW::IdleCloseTimerRunning());
    // Read before closing, because the back end that knows its device number is gone afterwards.
    const int device = AudioHW::OutputStreamer().Impl() ? Backend(AudioHW::OutputStreamer())->Device() : -2;
    AudioHW::CloseIdleStreams();
    EXPECT_TRUE(AudioHW::ClosedForIdle());
    EXPECT_FALSE(AudioHW::OutputStreamer().HasImpl());
    EXPECT_TRUE(log.Has(PN::LogLevel::Info, "Closing idle ASIO stream, device: " + std::to_string(device)));

    // A device change normally re-applies the streams, as the next test shows; one closed for
    // idleness must wait for an explicit Apply.
    PN::UpdateDeviceList();
    EXPECT_FALSE(AudioHW::OutputStreamer().HasImpl()) << "a device change does not reopen it";
    AudioHW::Apply(false, true);
    EXPECT_TRUE(AudioHW::OutputStreamer().HasImpl()) << "the next apply does";
    EXPECT_FALSE(AudioHW::ClosedForIdle());
    AudioHW::ArmIdleCloseTimer(true);
    EXPECT_FALSE(AudioHW::IdleCloseTimerRunning());
    // The predicate is global too, so closing is refused again before other tests run.
    AudioHW::SetIdleClosePredicate([](PN::AudioStreamerImpl&) { return false; });
}

TEST_F(AlsaNullStreams, ADeviceChangeReopensTheStreamsWithTheirEntries)
{
    AudioHW::Apply(false, true);
    PN::AudioStreamer& output = AudioHW::OutputStreamer();
    auto source = std::make_shared<SilentSource>(output.SampleRate());
    output.AddSource(source, {}, {});
    // Taken after the stream is open, so the later comparison counts just the one change made
    // below.
    const int changes = PN::DeviceListChangeCount();

    // Rewriting the file has no effect by itself: UpdateDeviceList restarts PortAudio, and the
    // third PCM is found after that.
    config->SetPcms({"pn_null_a", "pn_null_b", "pn_null_c"});
    PN::UpdateDeviceList();

    EXPECT_EQ(PN::DeviceListChangeCount(), changes + 1);
    EXPECT_TRUE(output.HasImpl()) << "re-applied after PortAudio started afresh";
    EXPECT_TRUE(output.HasWork()) << "the source stayed";
    EXPECT_TRUE(PN::FindAudioDevice("ALSA / io / pn_null_c", false).IsValid());
    output.RemoveSource(source);
    // Restores the file for later tests; it is read when PortAudio is next initialised.
    config->SetPcms({"pn_null_a", "pn_null_b"});
}
