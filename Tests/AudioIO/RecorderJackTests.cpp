// Recording on a JACK server with its dummy driver (paced in real time), the
// test's own, at 48 kHz into a 44.1 kHz document: the stream's first output is
// looped back to its first input, so what the output streamer plays is what
// the recorder records.
#include "AudioHardware/DeviceList.h"
#include "AudioHardware/support/AudioTestEnv.h"
#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/PlayerHardware.h"
#include "AudioIO/SoundRecorderSource.h"
#include "AudioIO/Streamers.h"
#include "SoundFile/LoudnessMeter.h"
#include "Support/TestMainLoop.h"
#include "Utils/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace AudioHW = PN::AudioHW;

namespace {

constexpr double kDeviceRate = 48000;
constexpr double kDocumentRate = 44100;
constexpr PN::SampleTime kLimit = 3 * 44100; // 3 s of the document
constexpr int kBlock = 2205;            // 50 ms of the document

// Inharmonic tones with a strong first sample: no shift but the right one correlates.
double Tone(double seconds)
{
    if (seconds < 0)
        return 0;
    return 0.25 * std::cos(2 * std::numbers::pi * 441.3 * seconds) +
           0.15 * std::cos(2 * std::numbers::pi * 1234.5 * seconds + 0.3) +
           0.1 * std::cos(2 * std::numbers::pi * 97.1 * seconds + 1.1);
}

class ToneSource : public PN::SoundSource {
public:
    ToneSource() : SoundSource(kDeviceRate, 1) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime frames) override
    {
        for (PN::SampleTime f = 0; f < frames; ++f, ++position_)
            out[f] = float(Tone(double(position_) / kDeviceRate));
        return int(frames);
    }

private:
    PN::SampleTime position_ = 0;
};

PNTest::JackDummyServer& Server()
{
    static PNTest::JackDummyServer server(int(kDeviceRate), 256);
    return server;
}

// The correlation of y[from, from + count) with the tone delayed by `onset`
// frames of the document.
double Correlation(const std::vector<float>& y, size_t from, size_t count, double onset)
{
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t n = from; n < from + count; ++n) {
        const double x = Tone((double(n) - onset) / kDocumentRate);
        sxy += x * y[n];
        sxx += x * x;
        syy += double(y[n]) * y[n];
    }
    return sxy / std::sqrt(sxx * syy);
}

} // namespace

TEST(RecorderOnJack, ALoopbackRecordingIsWhatWasPlayedAtTheDocumentRate)
{
    ASSERT_TRUE(Server().Running()) << "jackd did not start";
    PNTest::TestMainLoopScope loop;
    const std::string identifier = "JACK Audio Connection Kit / io / system";
    ASSERT_TRUE(Server().DeviceListed(identifier));
    AudioHW::Configure(identifier, identifier, 256, true);
    AudioHW::SetChannelMaps({{identifier, {0}}}, {{identifier, {0, 1}}});
    PN::PlayerHardware hw;
    hw.preferredBufferSize = [] { return 256L; };
    PN::SetPlayerHardware(hw);

    PN::SoundRecorderPtr recorder = PN::MakeSoundRecorder(kDocumentRate);
    ASSERT_EQ(recorder->FrameRate(), kDeviceRate) << "the server's rate";
    EXPECT_GT(AudioHW::InputChannelCount(), 0);
    auto source = std::make_shared<PN::SoundRecorderSource>(kDocumentRate, std::vector<int>{0}, false, nullptr,
                                                            recorder);
    recorder.reset();

    std::vector<int> reads;
    std::vector<float> recorded;
    std::thread reader([&] {
        std::vector<float> block(4096 * size_t(source->ChannelCount()));
        while (int n = source->GetSamples(block.data(), 4096)) {
            reads.push_back(n);
            for (int f = 0; f < n; ++f)
                recorded.push_back(block[size_t(f) * source->ChannelCount()]);
        }
    });

    int updates = 0;
    const double start = PN::NowSeconds();
    source->Record([&] { ++updates; }, kLimit, [](const std::string& message) { ADD_FAILURE() << message; });
    ASSERT_TRUE(Server().LoopFirstClientPorts()) << "the stream's ports are on the server";
    // The tone starts once the recording keeps frames, so that it is all there.
    EXPECT_TRUE(loop->RunUntil([&] { return source->SamplesRecorded() > 0; }));
    auto tone = std::make_shared<ToneSource>();
    AudioHW::OutputStreamer().AddSource(tone, {}, {});
    AudioHW::SyncRunningState(true);

    EXPECT_TRUE(loop->RunUntil([&] { return source->LimitReached(); }));
    const double elapsed = PN::NowSeconds() - start;
    EXPECT_GT(source->Meter().TakePeak(0), 0.3f) << "the tone's level reached the meter";
    source->Stop();
    reader.join();
    AudioHW::OutputStreamer().RemoveSource(tone);
    AudioHW::SyncRunningState(true);
    PN::SetPlayerHardware({});

    EXPECT_GE(updates, 1) << "levels reached the main thread";
    EXPECT_LE(updates, 60 * elapsed + 2) << "levels in " << elapsed << " s";
    ASSERT_FALSE(reads.empty());
    for (size_t i = 0; i + 1 < reads.size(); ++i)
        ASSERT_EQ(reads[i], kBlock) << "read " << i;
    EXPECT_NEAR(double(recorded.size()), double(kLimit), kBlock) << "the limit's length within one block";

    // The loop's delay is a fraction of a document frame: found coarsely from
    // the first sound, then to a hundredth of a frame.
    size_t first = 0;
    while (first < recorded.size() && std::fabs(recorded[first]) < 0.05f)
        ++first;
    ASSERT_LT(first + 100 + kDocumentRate, recorded.size()) << "at least a second of the tone came back";
    const size_t from = first + 100, count = recorded.size() - from - 100;
    double best = double(first), bestCorrelation = -1;
    for (double step : {0.25, 0.01}) {
        const double centre = best;
        for (double d = centre - 16 * step; d <= centre + 16 * step; d += step)
            if (const double r = Correlation(recorded, from, count, d); r > bestCorrelation) {
                bestCorrelation = r;
                best = d;
            }
    }
    EXPECT_GT(bestCorrelation, 0.999) << "at a delay of " << best << " frames";
}
