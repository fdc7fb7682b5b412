// A duplex stream on a JACK server with its dummy driver, the test's own: output
// looped back to input through jack_connect comes back as it was played.
#include "AudioHardware/DeviceList.h"
#include "AudioHardware/support/AudioTestEnv.h"
#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/AudioStreamerImplPA.h"
#include "AudioIO/Streamers.h"

#include <gtest/gtest.h>

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace AudioHW = PN::AudioHW;

namespace {

constexpr double kRate = 48000;
constexpr double kAmplitude = 0.5;
constexpr double kFrequency = 1000; // 48 frames a period at 48 kHz

class SineSource : public PN::SoundSource {
public:
    SineSource() : SoundSource(kRate, 1) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime frames) override
    {
        for (PN::SampleTime f = 0; f < frames; ++f, ++position_)
            out[f] = float(kAmplitude * std::sin(2 * std::numbers::pi * kFrequency * double(position_) / kRate));
        return int(frames);
    }

private:
    long position_ = 0;
};

// Keeps the first channel of what the destination receives, in storage
// allocated beforehand.
struct Capture {
    std::vector<float> samples = std::vector<float>(size_t(kRate) * 4);
    std::atomic<size_t> count{0};
    void Take(const float* frames, int frameCount, int channels)
    {
        size_t n = count.load();
        for (int f = 0; f < frameCount && n < samples.size(); ++f)
            samples[n++] = frames[size_t(f) * channels];
        count.store(n);
    }
};

// Made before PortAudio is first used, so that it is stopped only after
// PortAudio has let go of it at exit: a JACK client closed on a vanished server
// makes PortAudio assert.
PNTest::JackDummyServer& Server()
{
    static PNTest::JackDummyServer server;
    return server;
}

} // namespace

TEST(JackLoopback, ADuplexStreamReturnsTheSineItPlays)
{
    PNTest::JackDummyServer& server = Server();
    ASSERT_TRUE(server.Running()) << "jackd did not start";

    const std::string identifier = "JACK Audio Connection Kit / io / system";
    ASSERT_TRUE(server.DeviceListed(identifier)) << "the JACK device is listed";
    const PN::AudioDevice device = PN::FindAudioDevice(identifier, false);
    ASSERT_TRUE(device.IsValid()) << "the JACK device is listed";
    EXPECT_EQ(device.HostApiType(), paJACK);
    EXPECT_TRUE(PN::DefaultOutputDevice().SameDevice(device)) << "a running JACK server is the preferred host API";

    AudioHW::Configure(identifier, identifier, 256, true);
    AudioHW::SetSampleRate(kRate);
    AudioHW::SetChannelMaps({{identifier, {0}}}, {{identifier, {0, 1}}});
    AudioHW::Apply(true, true);
    PN::AudioStreamer& streamer = AudioHW::OutputStreamer();
    ASSERT_EQ(&AudioHW::InputStreamer(), &streamer) << "one streamer serves both";
    auto* backend = dynamic_cast<AudioHW::AudioStreamerImplPA*>(streamer.Impl());
    ASSERT_NE(backend, nullptr);
    EXPECT_TRUE(backend->HasInput() && backend->HasOutput()) << "one duplex stream";
    EXPECT_EQ(streamer.SampleRate(), kRate);

    auto sine = std::make_shared<SineSource>();
    streamer.AddSource(sine, {}, {});
    Capture capture;
    const int id = AudioHW::InputStreamer().AddDest(
        [&](const float* frames, int count, int) { capture.Take(frames, count, 1); }, 1, kRate, {}, false, {});
    AudioHW::SyncRunningState(true);
    ASSERT_TRUE(streamer.IsActive());

    // PortAudio connects its ports to the system's; the loop makes the input
    // carry the output alone.
    ASSERT_TRUE(server.LoopFirstClientPorts()) << "the stream's ports are on the server";
    const size_t connectedAt = capture.count.load();

    // A bound against hanging; the dummy driver runs in real time.
    const size_t settle = size_t(kRate / 4), window = size_t(kRate / 2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (capture.count.load() < connectedAt + settle + window && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    streamer.RemoveDest(id);
    streamer.RemoveSource(sine);
    AudioHW::SyncRunningState(true);
    EXPECT_FALSE(streamer.IsActive());
    ASSERT_GE(capture.count.load(), connectedAt + settle + window) << "not enough audio came back";

    // A whole number of periods, so the RMS of the sine is exact.
    double sum = 0;
    for (size_t i = connectedAt + settle; i < connectedAt + settle + window; ++i)
        sum += double(capture.samples[i]) * capture.samples[i];
    const double rms = std::sqrt(sum / double(window));
    EXPECT_NEAR(rms, kAmplitude / std::sqrt(2.0), 1e-4);
}
