// The player at another speed on a streamer whose back end the test drives
// (each Pull is one audio callback), with a stand-in engine that the test can
// hold up like a busy machine would: output frame k is source frame
// floor(k × speed). A program of its own, since it registers the engine that
// the other player tests must not have.
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/PlayerHardware.h"
#include "AudioIO/SoundPlayer.h"
#include "AudioIO/support/FakeStreamerImpl.h"
#include "AudioIO/support/RampSound.h"
#include "SoundFile/PitchSpeedEngine.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using PNTest::RampSound;

namespace {

constexpr double kRate = 48000;

// How far the engine may render: it waits before output frames past `open`.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    PN::SampleTime open = LLONG_MAX;
    PN::SampleTime waitingAt = -1; // the output frame it waits before, or -1

    void Open(PN::SampleTime frames)
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = frames;
        changed.notify_all();
    }
    // Until the engine waits before `frames`.
    void AwaitWaitingAt(PN::SampleTime frames)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return waitingAt == frames; });
    }
    // Until the engine has rendered up to `frames` and asks for more.
    void AwaitAsked(PN::SampleTime frames)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return asked > frames; });
    }
    PN::SampleTime asked = 0; // output frames asked for so far
};

Gate& TheGate()
{
    static Gate gate;
    return gate;
}

class GatedEngine : public PN::PitchSpeedEngine {
public:
    explicit GatedEngine(const PN::SoundSourcePtr& input)
        : PitchSpeedEngine(input->FrameRate(), input->ChannelCount()), input_(input),
          frame_(size_t(input->ChannelCount()), 0.0f)
    {
    }
    // The source frame of the next output frame.
    PN::SampleTime InputFramesConsumed() const override { return PN::SampleTime(double(produced_) * speed_); }

protected:
    int DoGetSamples(float* out, PN::SampleTime frames) override
    {
        Gate& gate = TheGate();
        {
            std::unique_lock<std::mutex> lock(gate.mutex);
            gate.asked = produced_ + frames;
            gate.changed.notify_all();
            if (produced_ + frames > gate.open) {
                gate.waitingAt = produced_;
                gate.changed.notify_all();
                gate.changed.wait(lock, [&] { return produced_ + frames <= gate.open; });
                gate.waitingAt = -1;
            }
        }
        speed_ = 1 / Params()->time;
        const int channels = ChannelCount();
        PN::SampleTime k = 0;
        for (; k < frames; ++k) {
            const PN::SampleTime wanted = PN::SampleTime(double(produced_ + k) * speed_);
            while (read_ <= wanted) {
                if (input_->GetSamples(frame_.data(), 1) <= 0) {
                    produced_ += k;
                    return int(k);
                }
                ++read_;
            }
            std::copy(frame_.begin(), frame_.end(), out + k * channels);
        }
        produced_ += k;
        return int(k);
    }

private:
    PN::SoundSourcePtr input_;
    std::vector<float> frame_; // the last input frame read
    PN::SampleTime read_ = 0, produced_ = 0;
    double speed_ = 1.0;
};

// A stereo device that the test plays the audio thread of.
struct Rig {
    PN::AudioStreamer streamer;
    PNTest::FakeStreamerImpl* impl = nullptr;
    PNTest::TestMainLoopScope loop;

    Rig()
    {
        auto made = std::make_unique<PNTest::FakeStreamerImpl>(0, 2, kRate);
        impl = made.get();
        streamer.SetImpl(std::move(made));
        PN::PlayerHardware hw;
        hw.preferredBufferSize = [] { return 256L; };
        hw.setBufferSize = [](int) {};
        hw.setSampleRate = [](double) {};
        hw.inputHasDests = [] { return false; };
        hw.applyOutput = [] {};
        hw.syncRunningState = [] {};
        hw.trySyncRunningState = [] {};
        hw.outputStreamer = [this]() -> PN::AudioStreamer& { return streamer; };
        PN::SetPlayerHardware(hw);
        PN::RegisterPitchSpeedEngine(0, [](const PN::SoundSourcePtr& input, const PN::PitchSpeedParams& params, bool) {
            auto engine = std::make_unique<GatedEngine>(input);
            engine->SetParams(params);
            return engine;
        });
    }
    ~Rig() { PN::SetPlayerHardware({}); }

    // Source frames of channel 0 of `frames` output frames, in callbacks of
    // 256; -1 for silence.
    std::vector<PN::SampleTime> Pull(int frames)
    {
        std::vector<PN::SampleTime> played;
        std::vector<float> out(size_t(256) * 2);
        for (int done = 0; done < frames; done += 256) {
            impl->Callback(nullptr, out.data(), 256, 0);
            for (size_t i = 0; i < out.size(); i += 2)
                played.push_back(RampSound::FrameOf(out[i]));
        }
        played.resize(size_t(frames));
        return played;
    }
};

// What the engine plays from output frame `from` on at `speed`.
std::vector<PN::SampleTime> Stretched(PN::SampleTime from, int count, double speed, PN::SampleTime start = 0)
{
    std::vector<PN::SampleTime> frames;
    for (PN::SampleTime k = from; k < from + count; ++k)
        frames.push_back(start + PN::SampleTime(double(k) * speed));
    return frames;
}

// Opens the gate when the test leaves, so that the player's worker can end.
struct OpenAtEnd {
    ~OpenAtEnd() { TheGate().Open(LLONG_MAX); }
};

} // namespace

// Rendering that falls behind plays silence, and then the sound goes on from
// the frame after the last one heard: the selection plays late, never in part.
TEST(SoundPlayerVarispeed, ALateRenderingPlaysSilenceAndSkipsNothing)
{
    const struct Case {
        double speed;
    } cases[] = {{2.0}, {0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Rig rig;
        PNTest::LogCapture log;
        // The worker renders 20 blocks and then waits, as on a busy machine.
        constexpr PN::SampleTime kRendered = 20 * 512;
        TheGate().Open(kRendered);
        auto sound = std::make_shared<RampSound>(kRate, 2, 100000);
        PN::SoundPlayer player(true);
        OpenAtEnd openAtEnd;
        player.SetData(sound);
        player.SetSpeedup(c.speed);
        player.Play(0, PN::MCEnsemble(2, PN::Ensemble::FromRanges({{0, 100000}})), false, nullptr);
        TheGate().AwaitWaitingAt(kRendered);

        EXPECT_EQ(rig.Pull(int(kRendered)), Stretched(0, int(kRendered), c.speed));
        const PN::SampleTime heard = player.PlayingPosition();
        EXPECT_EQ(heard, PN::SampleTime(double(kRendered) * c.speed));
        EXPECT_EQ(rig.Pull(512), std::vector<PN::SampleTime>(512, -1)) << "silence while the worker is late";
        EXPECT_EQ(player.PlayingPosition(), heard) << "the sound waits";
        EXPECT_TRUE(player.IsPlaying());

        TheGate().Open(LLONG_MAX);
        TheGate().AwaitAsked(kRendered + 512);
        EXPECT_EQ(rig.Pull(512), Stretched(kRendered, 512, c.speed)) << "on from where it was";
        player.Stop();
        bool reported = false;
        for (const auto& [level, line] : log.Lines())
            reported |= line.find("Varispeed rendering fell behind during playback: 512 frames") != std::string::npos;
        EXPECT_TRUE(reported);
    }
}

// A jump, or new ranges, while the rendered sound plays: what is heard next
// is the new place at the speed, from its first frame (new ranges empty the
// read-ahead's window, and the worker waits for it rather than rendering
// the frames it lacks as silence).
TEST(SoundPlayerVarispeed, AJumpOrNewRangesGoOnFromTheirPlace)
{
    const struct Case {
        const char* what;
        void (*change)(PN::SoundPlayer&);
        PN::SampleTime place; // the first frame of the new place
    } cases[] = {
        {"a jump", [](PN::SoundPlayer& p) { p.JumpTo(50000); }, 50000},
        {"new ranges", [](PN::SoundPlayer& p) { p.SetRanges(PN::MCEnsemble(2, PN::Ensemble::FromRanges({{60000, 90000}}))); },
         60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        auto sound = std::make_shared<RampSound>(kRate, 2, 100000);
        PN::SoundPlayer player(true);
        player.SetData(sound);
        player.SetSpeedup(2.0);
        player.Play(0, PN::MCEnsemble(2, PN::Ensemble::FromRanges({{0, 100000}})), false, nullptr);
        EXPECT_EQ(rig.Pull(1024), Stretched(0, 1024, 2.0));
        c.change(player);
        // What was rendered before the worker took the change may still
        // play, in order; then the new place, at the speed. The test pulls
        // faster than real time, so the worker's lateness shows as silence
        // in between, which is left out.
        std::vector<PN::SampleTime> after;
        PN::SampleTime last = 2046;
        for (int pulls = 0; pulls < 100000 && after.size() < 1024; ++pulls) {
            for (PN::SampleTime frame : rig.Pull(256)) {
                if (frame < 0)
                    continue;
                if (!after.empty() || frame >= c.place) {
                    after.push_back(frame);
                } else {
                    EXPECT_EQ(frame, last + 2) << "the old place in order";
                    last = frame;
                }
            }
            std::this_thread::yield();
        }
        ASSERT_GE(after.size(), 1024u) << "the new place was never heard";
        after.resize(1024);
        EXPECT_EQ(after, Stretched(0, 1024, 2.0, c.place));
        player.Stop();
    }
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
