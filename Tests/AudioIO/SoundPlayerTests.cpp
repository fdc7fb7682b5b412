// The player on a real streamer whose back end the test drives: each Pull is one
// audio callback. Samples name their source frame (RampSound), so the output
// shows which frames played where.
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/PlayThroughPlayer.h"
#include "AudioIO/PlayerHardware.h"
#include "AudioIO/Scrubber.h"
#include "AudioIO/SoundPlayer.h"
#include "AudioIO/support/FakeStreamerImpl.h"
#include "AudioIO/support/RampSound.h"
#include "SoundFile/FeederThread.h"
#include "SoundFile/LoudnessMeter.h"
#include "SoundFile/PlayThrough.h"
#include "Support/CountingAllocator.h"
#include "Support/TestMainLoop.h"
#include "Utils/GuileUtils/GuileSymbol.h"
#include "Utils/RTCaller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using PN::MCEnsemble;
using PN::SoundPlayer;
using PNTest::FakeStreamerImpl;
using PNTest::RampSound;
using PNTest::TestMainLoopScope;

namespace {

// The test device runs at this rate and the Player helper's sounds use it too, so one source frame
// fills one output frame and an expected slice can be written as source frame numbers.
constexpr double kPlayerRate = 48000;

PN::Ensemble Ranges(std::vector<PN::Range> ranges)
{
    return PN::Ensemble::FromRanges(std::move(ranges));
}

MCEnsemble Both(std::vector<PN::Range> ranges)
{
    return MCEnsemble(2, Ranges(std::move(ranges)));
}

// A stereo device that the test plays the audio thread of, installed as the
// player's hardware.
struct Rig {
    // Declared before the raw pointer into it: the streamer takes ownership of the fake back end,
    // and impl only borrows it so that tests can call the audio callback themselves.
    PN::AudioStreamer streamer;
    FakeStreamerImpl* impl = nullptr;
    // The -1 here and in rate means the hardware hook was not called. A test can then tell a
    // player that set a value from one that left the device alone.
    int applies = 0, syncs = 0, bufferSize = -1;
    double rate = -1;
    // Run inside the hardware hooks when set, after the call is counted. A test that makes one
    // throw imitates a device that fails to open or to start.
    std::function<void()> onApply, onSync;
    TestMainLoopScope loop;

    Rig()
    {
        // The plain pointer has to be taken before the move, since made is empty once the streamer
        // has it.
        auto made = std::make_unique<FakeStreamerImpl>(0, 2, kPlayerRate);
        impl = made.get();
        streamer.SetImpl(std::move(made));
        PN::PlayerHardware hw;
        hw.preferredBufferSize = [] { return 256L; };
        // These hooks capture this, so the Rig must stay where it was built for as long as they
        // are installed.
        hw.setBufferSize = [this](int frames) { bufferSize = frames; };
        hw.setSampleRate = [this](double r) { rate = r; };
        hw.inputHasDests = [] { return false; };
        hw.applyOutput = [this] {
            ++applies;
            if (onApply)
                onApply();
        };
        hw.syncRunningState = [this] {
            ++syncs;
            if (onSync)
                onSync();
        };
        hw.trySyncRunningState = [] {};
        hw.outputStreamer = [this]() -> PN::AudioStreamer& { return streamer; };
        PN::SetPlayerHardware(hw);
    }
    // Takes the hooks out of the global hardware before the members they refer to are destroyed.
    // Tests declare the Rig before the Player, so the player is destroyed first, with its hardware
    // still in place.
    ~Rig() { PN::SetPlayerHardware({}); }

    // One callback of `frames`; the device's two channels, interleaved.
    std::vector<float> Pull(int frames)
    {
        // Filled with 9 instead of 0, so that samples the callback leaves unwritten do not pass
        // for rendered silence.
        std::vector<float> out(size_t(frames) * 2, 9.0f);
        impl->Callback(nullptr, out.data(), frames, 0);
        return out;
    }

    // Runs every real-time trigger pulled so far on the main thread.
    void Flush()
    {
        // The probe is triggered after everything the test has pulled, and the main loop is run
        // until it arrives. Reports and the stop at the end reach the test this way, so Flush
        // comes before checks on them. If the wait fails, ASSERT records it and leaves only this
        // helper; the calling test goes on.
        std::atomic<bool> ran{false};
        PN::RTCaller probe([&] { ran = true; });
        probe.Call();
        ASSERT_TRUE(loop->RunUntil([&] { return ran.load(); }));
    }
};

// Source frames of channel 0, one per output frame; -1 for silence.
std::vector<PN::SampleTime> Frames(const std::vector<float>& out, int channel = 0)
{
    std::vector<PN::SampleTime> frames;
    // Interleaved stereo: channel 1 of a four-sample buffer reads out[1] and out[3].
    for (size_t i = size_t(channel); i < out.size(); i += 2)
        frames.push_back(RampSound::FrameOf(out[i]));
    return frames;
}

// [from, from + count) with silence as -1.
std::vector<PN::SampleTime> Span(PN::SampleTime from, int count)
{
    std::vector<PN::SampleTime> v;
    for (int i = 0; i < count; ++i)
        v.push_back(from < 0 ? -1 : from + i);
    return v;
}

std::vector<PN::SampleTime> Cat(std::initializer_list<std::vector<PN::SampleTime>> parts)
{
    std::vector<PN::SampleTime> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Player {
    SoundPlayer player{true};
    std::shared_ptr<RampSound> sound;
    int reports = 0;
    // Starts out true, so a test that expects false passes only if a report really came after the
    // player had stopped.
    bool playingAtLastReport = true;
    explicit Player(PN::SampleTime frames = 1000, int channels = 2)
        : sound(std::make_shared<RampSound>(kPlayerRate, channels, frames))
    {
        player.SetData(sound);
        // This callback does not ask for PlayingPosition, which is what re-arms the reports. Tests
        // that need a series of them install a callback of their own.
        player.SetPositionCallback([this] {
            ++reports;
            playingAtLastReport = player.IsPlaying();
        });
    }
};

} // namespace

TEST(SoundPlayer, PlaysTheSelectionAsOneTimeline)
{
    // Each expected slice adds up to 256 frames. In the looping case that starts at 400, the first
    // range gives 90 frames from 10, the second 100, and the wrap the last 66 from 10 again.
    const struct Case {
        const char* what;
        std::vector<PN::Range> ranges;
        PN::SampleTime start;
        bool loops;
        std::vector<PN::SampleTime> expected; // channel 0 of one 256-frame slice
        bool stops;                       // at the end, with its notification
    } cases[] = {
        {"[0,100)+[200,300) play 200 frames, output frame 100 is source frame 200", {{0, 100}, {200, 300}}, 0,
         false, Cat({Span(0, 100), Span(200, 100), Span(-1, 56)}), true},
        {"a loop wraps inside one slice", {{0, 100}, {200, 300}}, 0, true,
         Cat({Span(0, 100), Span(200, 100), Span(0, 56)}), false},
        {"a start between ranges starts at the next one", {{0, 100}, {200, 300}}, 150, false,
         Cat({Span(200, 100), Span(-1, 156)}), true},
        {"a start after the last range with loops on begins at the first", {{10, 100}, {200, 300}}, 400, true,
         Cat({Span(10, 90), Span(200, 100), Span(10, 66)}), false},
        {"a start after the last range with loops off plays nothing", {{0, 100}, {200, 300}}, 400, false,
         Span(-1, 256), true},
    };
    for (const auto& c : cases) {
        Rig rig;
        Player p;
        p.player.Play(c.start, Both(c.ranges), c.loops, std::make_shared<PN::FeederThread>());
        // Holds even for the case that plays nothing: Play registers the source, and the end is
        // only met once the audio callback runs.
        ASSERT_TRUE(p.player.IsPlaying()) << c.what;
        EXPECT_EQ(Frames(rig.Pull(256)), c.expected) << c.what;
        // The slice after the first tells an end from a wrap: a stopped selection gives silence,
        // while the loop from 0 goes on at source frame 56 and the one from 10 at frame 76.
        EXPECT_EQ(Frames(rig.Pull(256), 0).front() == -1, c.stops) << c.what;
        // The callback meets the end, but the stop is completed on the main thread, so IsPlaying
        // is asked only after this.
        rig.Flush();
        EXPECT_EQ(p.player.IsPlaying(), !c.stops) << c.what;
        if (c.stops) {
            EXPECT_GE(p.reports, 1) << c.what;
            EXPECT_FALSE(p.playingAtLastReport) << c.what << ": the last report comes after the stop";
            // Every case that stops has 300 as the end of its last range, including the one whose
            // start at 400 lies beyond it.
            EXPECT_EQ(p.player.PlayingPosition(), 300) << c.what << ": after the end, the selection's end";
        }
        EXPECT_EQ(rig.bufferSize, 256) << c.what;
        EXPECT_EQ(rig.rate, kPlayerRate) << c.what;
    }
}

TEST(SoundPlayer, ChannelsPlayTheirOwnPartOfTheUnion)
{
    // Both channels share the union's timeline. In the first case channel 1 is silent from output
    // frame 50, and it stays silent through the 100 frames of [200,300) that channel 0 plays: 50
    // frames of sound and 206 of silence.
    const struct Case {
        const char* what;
        MCEnsemble ranges;
        std::vector<PN::SampleTime> channel0, channel1;
    } cases[] = {
        {"a channel whose selection ends earlier falls silent there",
         [] {
             MCEnsemble m(2);
             m.Channel(0) = Ranges({{0, 100}, {200, 300}});
             m.Channel(1) = Ranges({{0, 50}});
             return m;
         }(),
         Cat({Span(0, 100), Span(200, 100), Span(-1, 56)}), Cat({Span(0, 50), Span(-1, 206)})},
        {"a channel without a selection plays the whole union",
         [] {
             MCEnsemble m(2);
             m.Channel(0) = Ranges({{0, 100}, {200, 300}});
             return m;
         }(),
         Cat({Span(0, 100), Span(200, 100), Span(-1, 56)}), Cat({Span(0, 100), Span(200, 100), Span(-1, 56)})},
    };
    for (const auto& c : cases) {
        Rig rig;
        Player p;
        p.player.Play(0, c.ranges, false, std::make_shared<PN::FeederThread>());
        const std::vector<float> out = rig.Pull(256);
        EXPECT_EQ(Frames(out, 0), c.channel0) << c.what;
        EXPECT_EQ(Frames(out, 1), c.channel1) << c.what;
    }
}

TEST(SoundPlayer, RangeChangesAndJumpsTakeEffectAfterTheCurrentSlice)
{
    // The change is made when 100 frames have played, and it is applied to the position after the
    // second slice, source frame 200. With {0,150} and {400,1000} that falls in the gap and moves
    // to 400; with {30,150} it lies past the end and returns to 30, although loops are off.
    const struct Case {
        const char* what;
        std::function<void(SoundPlayer&)> change;
        std::vector<PN::SampleTime> third; // the slice after the one that takes the change
    } cases[] = {
        {"a position in a gap of the new ranges goes to the next range",
         [](SoundPlayer& p) { p.SetRanges(Both({{0, 150}, {400, 1000}})); }, Span(400, 100)},
        {"a position still selected stays", [](SoundPlayer& p) { p.SetRanges(Both({{100, 900}})); },
         Span(200, 100)},
        {"mapped to the new end: back to the first range", [](SoundPlayer& p) { p.SetRanges(Both({{30, 150}})); },
         Span(30, 100)},
        {"a jump", [](SoundPlayer& p) { p.JumpTo(700); }, Span(700, 100)},
    };
    for (const auto& c : cases) {
        Rig rig;
        Player p;
        p.player.Play(0, Both({{0, 1000}}), false, std::make_shared<PN::FeederThread>());
        EXPECT_EQ(Frames(rig.Pull(100)), Span(0, 100)) << c.what;
        c.change(p.player);
        EXPECT_EQ(Frames(rig.Pull(100)), Span(100, 100)) << c.what << ": the slice under way is not changed";
        EXPECT_EQ(Frames(rig.Pull(100)), c.third) << c.what;
    }
}

TEST(SoundPlayer, ReadsAheadItselfWithoutAGivenFeeder)
{
    Rig rig;
    Player p(100000);
    // With no feeder given the player runs its own read-ahead. The samples must be the right ones
    // from the very first callback, even at a start deep in the sound.
    p.player.Play(5000, Both({{5000, 6000}}), false, nullptr);
    EXPECT_EQ(Frames(rig.Pull(512)), Span(5000, 512));
    // The selection holds 1000 frames: 512 went out in the first slice, 488 are left, and the
    // remaining 24 are silence.
    EXPECT_EQ(Frames(rig.Pull(512)), Cat({Span(5512, 488), Span(-1, 24)}));
    p.player.Stop();
    EXPECT_EQ(p.player.PlayingPosition(), 6000);
}

TEST(SoundPlayer, ReportsAtMostOnePositionUntilReArmed)
{
    Rig rig;
    Player p(48000);
    std::vector<PN::SampleTime> positions;
    bool rearm = false;
    p.player.SetPositionCallback([&] {
        ++p.reports;
        if (rearm)
            positions.push_back(p.player.PlayingPosition());
    });
    p.player.Play(0, Both({{0, 48000}}), false, std::make_shared<PN::FeederThread>());
    // 2560 frames are more than three report intervals of 800, yet only the first report may come,
    // as nothing has read the position since.
    for (int i = 0; i < 10; ++i)
        rig.Pull(256);
    rig.Flush();
    EXPECT_EQ(p.reports, 1) << "not re-armed: no second report";

    // Re-armed: the next report needs 800 frames (48000 / 60) of audio.
    EXPECT_EQ(p.player.PlayingPosition(), 2560);
    // From here the callback reads the position itself, so each report re-arms the next.
    rearm = true;
    for (int i = 0; i < 3; ++i)
        rig.Pull(256);
    rig.Flush();
    EXPECT_EQ(p.reports, 1) << "768 frames are not enough";
    // The fourth period makes 1024 frames since the re-arm, the first whole number of periods to
    // pass 800.
    rig.Pull(256);
    rig.Flush();
    EXPECT_EQ(p.reports, 2);

    // Flushing after each slice lets the callback re-arm before more audio is pulled. The 10240
    // frames give a report about every 1024.
    for (int i = 0; i < 40; ++i) {
        rig.Pull(256);
        rig.Flush();
    }
    ASSERT_GE(positions.size(), 2u);
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_GE(positions[i] - positions[i - 1], 800) << "report " << i;
    // Only a stop at the end of the selection reports itself; one the caller asks for does not.
    const int before = p.reports;
    p.player.Stop();
    EXPECT_EQ(p.reports, before) << "Stop does not notify";
}

// Opening or starting the output fails: the caller hears of it and the player
// is left stopped, with nothing registered and no read-ahead running.
TEST(SoundPlayer, AFailedStartLeavesThePlayerStopped)
{
    const struct Case {
        const char* what;
        bool inApply;
    } cases[] = {{"applying the settings throws", true}, {"starting the stream throws", false}};
    for (const auto& c : cases) {
        Rig rig;
        Player p;
        auto fail = [] { throw std::runtime_error("The selected output device is invalid."); };
        (c.inApply ? rig.onApply : rig.onSync) = fail;
        // No feeder is passed, so the player has a read-ahead of its own that the failed start
        // must shut down again.
        EXPECT_THROW(p.player.Play(0, Both({{0, 1000}}), false, nullptr), std::runtime_error) << c.what;
        EXPECT_FALSE(p.player.IsPlaying()) << c.what;
        EXPECT_FALSE(rig.streamer.HasWork()) << c.what << ": no source stays registered";
        EXPECT_EQ(p.reports, 0) << c.what << ": no notification";
        // A read-ahead still running would go on asking the sound for frames, so the count of
        // reads must stand still over the wait.
        const int reads = p.sound->reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(p.sound->reads, reads) << c.what << ": the read-ahead is stopped";

        // A later start works.
        (c.inApply ? rig.onApply : rig.onSync) = nullptr;
        p.player.Play(0, Both({{0, 1000}}), false, std::make_shared<PN::FeederThread>());
        EXPECT_EQ(Frames(rig.Pull(10)), Span(0, 10)) << c.what;
    }
}

TEST(SoundPlayer, SmallThings)
{
    Rig rig;
    Player p;

    // Empty ranges stop and play nothing.
    p.player.Play(0, Both({{0, 1000}}), false, std::make_shared<PN::FeederThread>());
    // Play on a running player first ends what was playing, so an empty selection leaves nothing
    // registered.
    p.player.Play(0, MCEnsemble(2), false, std::make_shared<PN::FeederThread>());
    EXPECT_FALSE(p.player.IsPlaying());
    EXPECT_FALSE(rig.streamer.HasWork());

    // Gain before Play has no effect; during playback it scales the source.
    p.player.SetGain(0.0);
    p.player.Play(0, Both({{0, 1000}}), false, std::make_shared<PN::FeederThread>());
    // A gain of 0 carried into Play would make these frames silent; full values show that Play
    // starts at unity gain.
    EXPECT_EQ(Frames(rig.Pull(4)), Span(0, 4));
    p.player.SetGain(0.5);
    const std::vector<float> half = rig.Pull(1);
    EXPECT_FLOAT_EQ(half[0], RampSound::Value(4, 0) / 2);

    // The meter hears what played.
    EXPECT_FLOAT_EQ(p.player.Meter().TakePeak(0), RampSound::Value(4, 0));

    // No pitch and speed engine is registered here: the speed stays 1.
    p.player.SetGain(1.0);
    p.player.SetSpeedup(2.0);
    // Five frames have played, so the next is 5. At double speed the frames would skip instead of
    // following one another.
    EXPECT_EQ(Frames(rig.Pull(4)), Span(5, 4));

    // Stop on a stopped player does nothing.
    p.player.Stop();
    p.player.Stop();
    EXPECT_EQ(p.reports, 0);
    SoundPlayer quiet(false);
    EXPECT_EQ(quiet.Meter().TakePeak(0), 0.0f);
}

TEST(SoundPlayer, AScrubThatReachesTheEndStopsPlayback)
{
    // The scrubbing mode is global and not the player's, so the test sets it back to repeat at its
    // end for the tests that follow.
    PN::SetScrubbingMode(PN::GuileSymbol("velocity"));
    Rig rig;
    Player p;
    p.player.Play(0, Both({{0, 1000}}), false, std::make_shared<PN::FeederThread>());
    p.player.GetScrubber().Update(true, 900, 0);
    p.player.GetScrubber().Update(true, 900, 400); // two frames per output frame
    rig.Pull(40);
    // 900 plus 40 output frames at two source frames each.
    EXPECT_EQ(p.player.PlayingPosition(), 980) << "the scrub's source position";
    // Only 20 source frames are left after 980, enough for 10 output frames, so the scrub meets
    // the end inside this slice.
    rig.Pull(256);
    EXPECT_EQ(Frames(rig.Pull(16)), Span(-1, 16)) << "the slice after the end renders nothing";
    rig.Flush();
    EXPECT_FALSE(p.player.IsPlaying());
    EXPECT_FALSE(p.playingAtLastReport) << "the stop's notification";
    p.player.GetScrubber().Update(false, 0, 0);
    PN::SetScrubbingMode(PN::GuileSymbol("repeat"));
}

TEST(SoundPlayer, MonitorsTheInputThroughAPlayerWithoutAMeterTheTestInstalls)
{
    Rig rig;
    PN::InstallPlayThroughServices();
    {
        // The inner scope destroys the monitor before the check that the streamer has no work
        // left, and before the services it uses are removed.
        PN::PlayThrough monitor;
        ASSERT_TRUE(PN::StartPlayThrough(monitor, 2, {1}, kPlayerRate, true));
        EXPECT_EQ(rig.bufferSize, 256) << "the preferred size reaches the hardware";
        EXPECT_EQ(rig.rate, -1) << "the device keeps its rate";
        rig.Pull(256); // input queued before playback began is dropped
        std::vector<float> block(512);
        // Channel 0 stays zero, so 0.25 on both outputs can only come from input channel 1.
        for (size_t f = 0; f < 256; ++f)
            block[2 * f + 1] = 0.25f;
        ASSERT_EQ(monitor.AcceptInput(block.data(), 256), 256);
        const std::vector<float> out = rig.Pull(256);
        EXPECT_EQ(out[0], 0.25f) << "input channel 1 on both output channels";
        // Sample 511 is the right channel of frame 255, the last of the slice.
        EXPECT_EQ(out[511], 0.25f);
    }
    EXPECT_FALSE(rig.streamer.HasWork()) << "the monitor's player is gone";
    PN::SetPlayThroughServices({});
}

// The audio thread's part, once running: no allocation in a direct read, a
// loop's wrap, a scrub or its start.
TEST(SoundPlayer, SlicesAllocateNothing)
{
#if !PN_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizers own malloc";
#else
    Rig rig;
    Player p(48000);
    p.player.Play(0, Both({{0, 1000}, {2000, 3000}}), true, std::make_shared<PN::FeederThread>());
    // Allocated up front and handed straight to the callback, because Pull makes a new vector each
    // time and would be counted.
    std::vector<float> out(size_t(4096) * 2);
    rig.impl->Callback(nullptr, out.data(), 512, 0);
    PN::Scrubber& scrubber = p.player.GetScrubber();
    scrubber.Update(true, 2500, 0);
    rig.impl->Callback(nullptr, out.data(), 512, 0); // the scrub's window buffer is sized here
    scrubber.Update(false, 0, 0);
    long allocations = 0;
    for (const char* mode : {"repeat", "tape", "velocity"}) {
        PN::SetScrubbingMode(PN::GuileSymbol(mode));
        scrubber.Update(true, 2500, 0);
        // The scrub is set up before counting begins, but no callback has seen it yet, so the
        // first counted slice is the one that starts it.
        scrubber.Update(true, 2900, 300);
        {
            PNTest::CountAllocations count;
            // 32768 frames for each half. Once the scrub is released, that takes the 2000-frame
            // selection through its loop more than 16 times, so direct reads and wraps are both
            // counted.
            for (int i = 0; i < 8; ++i)
                rig.impl->Callback(nullptr, out.data(), 4096, 0);
            // Released inside the counted block, so the way back from the scrub to normal playback
            // must not allocate either.
            scrubber.Update(false, 0, 0);
            for (int i = 0; i < 8; ++i)
                rig.impl->Callback(nullptr, out.data(), 4096, 0);
            allocations += count.Allocations();
        }
        scrubber.Update(false, 0, 0);
    }
    PN::SetScrubbingMode(PN::GuileSymbol("repeat"));
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(p.player.IsPlaying());
#endif
}
