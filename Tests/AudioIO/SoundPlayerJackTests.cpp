// The player on a JACK server with its dummy driver (paced in real time), the
// test's own: the stream's first output is looped back to its first input, so
// what the player played comes back through a destination of the same duplex
// stream.
#include "AudioHardware/DeviceList.h"
#include "AudioHardware/support/AudioTestEnv.h"
#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/PlayerHardware.h"
#include "AudioIO/SoundPlayer.h"
#include "AudioIO/Streamers.h"
#include "SoundFile/PitchSpeedEngine.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace AudioHW = PN::AudioHW;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 48000;
constexpr PN::SampleTime kFrames = 96000; // 2.0 s

// Inharmonic tones with a strong first sample, so the loop's delay is found at
// once and no shift but the right one correlates.
class ToneSound : public PN::SoundData {
public:
    ToneSound() : SoundData(kRate, 2, kFrames) {}
    static float Value(PN::SampleTime f)
    {
        const double t = double(f) / kRate;
        return float(0.25 * std::cos(2 * std::numbers::pi * 441.3 * t) +
                     0.15 * std::cos(2 * std::numbers::pi * 1234.5 * t + 0.3) +
                     0.1 * std::cos(2 * std::numbers::pi * 97.1 * t + 1.1));
    }

protected:
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime f = 0; f < count; ++f)
            out[2 * f] = out[2 * f + 1] = Value(first + f);
        return int(count);
    }
};

// A stand-in varispeed engine: keeps one input frame of every 1 / time.
class DecimatingEngine : public PN::PitchSpeedEngine {
public:
    explicit DecimatingEngine(const PN::SoundSourcePtr& input)
        : PitchSpeedEngine(input->FrameRate(), input->ChannelCount()), input_(input),
          scratch_(size_t(64) * input->ChannelCount())
    {
    }
    PN::SampleTime InputFramesConsumed() const override { return consumed_; }

protected:
    int DoGetSamples(float* out, PN::SampleTime frames) override
    {
        const int step = std::clamp(int(std::lround(1 / Params()->time)), 1, 64);
        const int channels = ChannelCount();
        PN::SampleTime k = 0;
        for (; k < frames; ++k) {
            const int got = input_->GetSamples(scratch_.data(), step);
            consumed_ += got;
            if (got == 0)
                break;
            std::copy_n(scratch_.data(), channels, out + k * channels);
        }
        return int(k);
    }

private:
    PN::SoundSourcePtr input_;
    std::vector<float> scratch_;
    PN::SampleTime consumed_ = 0;
};

// A stand-in varispeed engine that reads its input far ahead of what it
// plays, as the real engines do with their windows: frame k of the output is
// input frame floor(k / time), and past the input's end it plays silence.
class LookAheadEngine : public PN::PitchSpeedEngine {
public:
    static constexpr PN::SampleTime kLead = 19200; // 0.4 s of input

    explicit LookAheadEngine(const PN::SoundSourcePtr& input)
        : PitchSpeedEngine(input->FrameRate(), input->ChannelCount()), input_(input),
          ahead_(size_t(kFrames + kLead) * input->ChannelCount())
    {
    }
    PN::SampleTime InputFramesConsumed() const override { return PN::SampleTime(position_); }

protected:
    int DoGetSamples(float* out, PN::SampleTime frames) override
    {
        const int channels = ChannelCount();
        const double step = 1 / Params()->time;
        for (PN::SampleTime k = 0; k < frames; ++k) {
            const PN::SampleTime at = PN::SampleTime(position_);
            while (!ended_ && read_ < at + kLead) {
                const PN::SampleTime room = PN::SampleTime(ahead_.size() / size_t(channels)) - read_;
                const int got = room > 0 ? input_->GetSamples(ahead_.data() + read_ * channels, std::min<PN::SampleTime>(room, 4096)) : 0;
                ended_ = got <= 0;
                read_ += std::max(got, 0);
            }
            for (int c = 0; c < channels; ++c)
                out[k * channels + c] = at < read_ ? ahead_[size_t(at * channels + c)] : 0.0f;
            position_ += step;
        }
        return int(frames);
    }

private:
    PN::SoundSourcePtr input_;
    std::vector<float> ahead_; // the whole input, read kLead frames ahead
    PN::SampleTime read_ = 0;
    bool ended_ = false;
    double position_ = 0;
};

// Keeps the first channel of what comes back, in storage allocated beforehand.
struct Capture {
    std::vector<float> samples = std::vector<float>(size_t(kRate) * 6);
    std::atomic<size_t> count{0};
    void Take(const float* frames, int frameCount)
    {
        size_t n = count.load();
        for (int f = 0; f < frameCount && n < samples.size(); ++f)
            samples[n++] = frames[f];
        count.store(n);
    }
    // The first sample above the noise floor at or after `from`.
    size_t Onset(size_t from) const
    {
        for (size_t i = from; i < count.load(); ++i)
            if (std::fabs(samples[i]) > 1e-3)
                return i;
        return SIZE_MAX;
    }
};

PNTest::JackDummyServer& Server()
{
    static PNTest::JackDummyServer server;
    return server;
}

// The duplex stream with its loop, and the capture destination.
class PlayerOnJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Server().Running()) << "jackd did not start";
        const std::string identifier = "JACK Audio Connection Kit / io / system";
        ASSERT_TRUE(Server().DeviceListed(identifier));
        AudioHW::Configure(identifier, identifier, 256, true);
        AudioHW::SetSampleRate(kRate);
        AudioHW::SetChannelMaps({{identifier, {0}}}, {{identifier, {0, 1}}});
        AudioHW::Apply(true, true);
        PN::PlayerHardware hw;
        hw.preferredBufferSize = [] { return 256L; };
        PN::SetPlayerHardware(hw);

        destId_ = AudioHW::InputStreamer().AddDest(
            [this](const float* frames, int count, int) { capture_.Take(frames, count); }, 1, kRate, {}, false, {});
        AudioHW::SyncRunningState(true);
        ASSERT_TRUE(Server().LoopFirstClientPorts()) << "the stream's ports are on the server";
        // Let the connection settle before anything plays.
        const size_t start = capture_.count.load();
        ASSERT_TRUE(loop_->RunUntil([&] { return capture_.count.load() > start + size_t(kRate / 10); }));
    }

    void TearDown() override
    {
        AudioHW::InputStreamer().RemoveDest(destId_);
        AudioHW::SyncRunningState(true);
        PN::SetPlayerHardware({});
    }

    // Plays the whole sound once; returns the wall time from Play's return to the
    // stop's notification, in seconds, and checks the reports on the way (at
    // `speed`, the player's varispeed, which they count played frames at).
    double PlayOnce(PN::SoundPlayer& player, size_t& playedAt, double speed = 1.0)
    {
        auto sound = std::make_shared<ToneSound>();
        player.SetData(sound);
        std::vector<PN::SampleTime> positions;
        bool armed = true, stopped = false, twoOutstanding = false;
        Clock::time_point stopTime;
        player.SetPositionCallback([&] {
            if (!armed)
                twoOutstanding = true;
            if (!player.IsPlaying()) {
                stopped = true;
                stopTime = Clock::now();
                return;
            }
            armed = false;
            positions.push_back(player.PlayingPosition());
            armed = true;
        });
        playedAt = capture_.count.load();
        PNTest::LogCapture log;
        player.Play(0, PN::MCEnsemble(2, PN::Ensemble::FromRanges({{0, kFrames}})), false, nullptr);
        // Play returns once its source is registered (after the read-ahead's
        // pre-roll, which a busy machine may make slow): the sound starts here.
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(loop_->RunUntil([&] { return stopped; }, std::chrono::seconds(20)));
        player.SetPositionCallback({});
        EXPECT_FALSE(twoOutstanding);
        EXPECT_GE(positions.size(), 2u);
        // Each report comes at least rate / 60 frames of audio after the re-arm
        // before it; the read-ahead thread or the machine may delay it, never
        // hasten it.
        // The report at the end comes however few frames are left.
        for (size_t i = 1; i + 1 < positions.size(); ++i)
            EXPECT_GE(positions[i] - positions[i - 1], PN::SampleTime(kRate / 60 * std::min(speed, 1.0)))
                << "report " << i;
        reports_ = positions.size();
        // A dummy driver woken late on a busy machine skips cycles: that time
        // passes without playing. The streamer logs it when the source leaves.
        skipped_ = 0;
        const std::string gaps = "Device timeline gaps during playback: ";
        for (const auto& [level, line] : log.Lines())
            if (const size_t at = line.find(gaps); at != std::string::npos)
                skipped_ = std::stod(line.substr(line.find(", ", at + gaps.size()) + 2)) / kRate;
        return std::chrono::duration<double>(stopTime - start).count();
    }

    PNTest::TestMainLoopScope loop_;
    Capture capture_;
    int destId_ = 0;
    size_t reports_ = 0;
    double skipped_ = 0; // seconds the device reported skipping during the last play

    // Never faster than real time; slower only by what the device skipped.
    void ExpectDuration(double seconds, double expected)
    {
        EXPECT_GE(seconds, expected - 0.05) << "wall time to the stop's notification";
        EXPECT_LE(seconds, expected + 0.05 + skipped_)
            << "wall time to the stop's notification, " << skipped_ << " s skipped by the device";
    }
};

} // namespace

TEST_F(PlayerOnJack, PlaysTwoSecondsInTwoSecondsAndTheSoundComesBack)
{
    PN::SoundPlayer player(true);
    size_t playedAt = 0;
    const double seconds = PlayOnce(player, playedAt);
    ExpectDuration(seconds, 2.0);
    // A report needs 800 frames after its re-arm, counted in whole 256-frame
    // periods: about 47 reports a second here, never more than 60.
    EXPECT_GE(reports_, 80u);
    EXPECT_LE(reports_, 121u);
    EXPECT_EQ(player.PlayingPosition(), kFrames);

    // Find the loop's delay from the first sound, then correlate the whole.
    const size_t onset = capture_.Onset(playedAt);
    ASSERT_NE(onset, SIZE_MAX) << "nothing came back";
    ASSERT_TRUE(loop_->RunUntil([&] { return capture_.count.load() >= onset + kFrames; }));
    double sxy = 0, sxx = 0, syy = 0;
    for (PN::SampleTime f = 0; f < kFrames; ++f) {
        const double x = ToneSound::Value(f), y = capture_.samples[onset + size_t(f)];
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    EXPECT_GT(sxy / std::sqrt(sxx * syy), 0.999);
    EXPECT_EQ(capture_.Onset(onset + kFrames + 16), SIZE_MAX) << "silence after the end";
}

TEST_F(PlayerOnJack, VarispeedTwoPlaysInHalfTheTime)
{
    PN::RegisterPitchSpeedEngine(0, [](const PN::SoundSourcePtr& input, const PN::PitchSpeedParams& params, bool) {
        auto engine = std::make_unique<DecimatingEngine>(input);
        engine->SetParams(params);
        return engine;
    });
    PN::SoundPlayer player(true);
    player.SetSpeedup(2.0);
    size_t playedAt = 0;
    PlayOnce(player, playedAt);
    EXPECT_EQ(player.PlayingPosition(), kFrames);

    // Half the time on the device's own clock: the sound that comes back
    // lasts half the source's frames. The wall clock would count the
    // machine's delays in too.
    const size_t onset = capture_.Onset(playedAt);
    ASSERT_NE(onset, SIZE_MAX) << "nothing came back";
    ASSERT_TRUE(loop_->RunUntil([&] { return capture_.count.load() >= onset + kFrames / 2 + 256; }));
    EXPECT_LT(capture_.Onset(onset + kFrames / 2 - 16), onset + size_t(kFrames / 2)) << "sound to the last frames";
    EXPECT_EQ(capture_.Onset(onset + kFrames / 2 + 16), SIZE_MAX) << "silence after half the frames";
    // Every other source frame, with the same delay.
    for (PN::SampleTime f = 0; f < kFrames / 2 - 256; f += 997)
        EXPECT_NEAR(capture_.samples[onset + size_t(f)], ToneSound::Value(2 * f), 1e-4) << "output frame " << f;
}

// An engine that reads ahead of what it plays still plays the selection to
// its end: the playback lasts the selection's length over the speed, and its
// last frames are the sound's last.
class ReadAheadVarispeed : public PlayerOnJack, public ::testing::WithParamInterface<double> {};

TEST_P(ReadAheadVarispeed, PlaysTheWholeSelection)
{
    const double speed = GetParam();
    PN::RegisterPitchSpeedEngine(0, [](const PN::SoundSourcePtr& input, const PN::PitchSpeedParams& params, bool) {
        auto engine = std::make_unique<LookAheadEngine>(input);
        engine->SetParams(params);
        return engine;
    });
    PN::SoundPlayer player(true);
    player.SetSpeedup(speed);
    size_t playedAt = 0;
    const double seconds = PlayOnce(player, playedAt, speed);
    ExpectDuration(seconds, double(kFrames) / kRate / speed);
    EXPECT_EQ(player.PlayingPosition(), kFrames);

    const size_t onset = capture_.Onset(playedAt);
    ASSERT_NE(onset, SIZE_MAX) << "nothing came back";
    const PN::SampleTime length = PN::SampleTime(double(kFrames) / speed);
    ASSERT_TRUE(loop_->RunUntil([&] { return capture_.count.load() >= onset + size_t(length) + 256; }));
    // The last tenth of a second before the end: the sound's last frames.
    for (PN::SampleTime k = length - 4800; k < length - 16; k += 331)
        EXPECT_NEAR(capture_.samples[onset + size_t(k)], ToneSound::Value(PN::SampleTime(double(k) * speed)), 1e-4)
            << "output frame " << k;
    EXPECT_EQ(capture_.Onset(onset + size_t(length) + 16), SIZE_MAX) << "silence after the end";
}

INSTANTIATE_TEST_SUITE_P(Speeds, ReadAheadVarispeed, ::testing::Values(2.0, 0.5));
