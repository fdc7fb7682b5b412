// The recorder on the process's input streamer with a back end the test
// drives: each Slice is one audio callback.
#include "AudioIO/AudioHW.h"
#include "AudioIO/SoundRecorder.h"
#include "AudioIO/support/FakeInput.h"
#include "SoundFile/LoudnessMeter.h"
#include "SoundFile/PlayThrough.h"
#include "SoundFile/RingBuffer.h"
#include "SoundFile/SoundDataSource.h"
#include "Support/CountingAllocator.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using PN::RecordingGlitch;
using PN::SoundRecorder;
using PNTest::FakeInput;

namespace {

constexpr double kRecorderRate = 48000;
// Slices are dropped whole: after four, 2048 frames are still short of 2400, so the fifth goes
// too. The first kept frame is therefore input frame 2560, which the positions below build on.
constexpr int kSkipSlices = 5; // 50 ms at 48 kHz is 2400 frames: five slices of 512

// Keeps what it accepts, up to a number of frames per call.
class Sink : public PN::SoundDestination {
public:
    // By default the sink accepts whatever it is offered. A smaller `perCall` makes it refuse the
    // rest of each slice, as a full destination would.
    explicit Sink(int channels = 1, int perCall = std::numeric_limits<int>::max())
        : SoundDestination(kRecorderRate, channels), perCall_(perCall)
    {
    }
    std::vector<float> samples;
    int perCall_;

protected:
    // Returning less than `frames` is how a destination refuses: the recorder counts only the
    // returned frames as recorded. The limit is per call, so at 300 two slices of 512 leave 600
    // frames.
    int DoAcceptSamples(const float* interleaved, PN::SampleTime frames) override
    {
        const PN::SampleTime n = std::min<PN::SampleTime>(frames, perCall_);
        samples.insert(samples.end(), interleaved, interleaved + n * ChannelCount());
        return int(n);
    }
};

// A recorder writing to a sink that the test can read at any time, since both share it. The test
// calls Record, gets past the start-up and then sends slices; each takes effect before Slice
// returns, apart from the meter, which has its own thread.
struct RecorderRig {
    PNTest::TestMainLoopScope loop;
    FakeInput input;
    std::shared_ptr<Sink> sink;
    // Declared after the input, because its constructor throws without a usable input stream, and
    // so also destroyed before it.
    SoundRecorder recorder;
    int updates = 0;

    explicit RecorderRig(int perCall = std::numeric_limits<int>::max()) : sink(std::make_shared<Sink>(1, perCall))
    {
        recorder.SetDestination(sink);
    }
    void Record(PN::SampleTime limit = 0)
    {
        // Counts the meter's announcements, which arrive when the main loop runs.
        recorder.Record([this] { ++updates; }, limit, {}, {});
    }
    void PastSkip()
    {
        for (int i = 0; i < kSkipSlices; ++i)
            input.Slice(512);
    }
    std::vector<RecordingGlitch> Glitches()
    {
        // A fresh vector for each call, so the result holds just the records made since the last
        // one.
        std::vector<RecordingGlitch> out;
        recorder.TakeGlitches(out);
        return out;
    }
};

// A stand-in monitor player: play-through's data is read by the test.
struct MonitorCapture {
    // Static because the player is made by the factory below and the test never gets hold of it.
    // This is the one place where the sound it was given can be found, so only one capture can be
    // in use at a time.
    static inline PN::SoundDataPtr data;
    class Player : public PN::PlayThroughPlayer {
    public:
        // Keeps the sound instead of playing it. Play reports success without starting anything,
        // so the data moves only when the test reads it.
        void SetData(PN::SoundDataPtr d) override { data = std::move(d); }
        void SetKeepDeviceRate(bool) override {}
        bool Play(PN::SampleTime, const PN::MCEnsemble&, bool, std::shared_ptr<PN::FeederThread>) override { return true; }
    };
    MonitorCapture()
    {
        // Has to be installed before SetupPlayThrough, which has the player made. Tests declare
        // the capture ahead of the rig, so the recorder is gone before the services are taken
        // away.
        PN::PlayThroughServices services;
        services.makePlayer = [] { return std::make_unique<Player>(); };
        services.preferredBufferSize = [] { return 512L; };
        PN::SetPlayThroughServices(services);
    }
    ~MonitorCapture()
    {
        PN::SetPlayThroughServices({});
        // The static would otherwise keep the last test's sound alive into the next.
        data.reset();
    }
    // What the monitor plays next, `frames` frames (the first read drops what
    // was queued before it).
    std::vector<float> Read(int frames)
    {
        // Interleaved, so frame f of channel c is at f × channels + c. SetupPlayThrough must have
        // run, or there is no `data` to ask.
        std::vector<float> out(size_t(frames) * data->ChannelCount());
        data->GetSamples(out.data(), position, frames);
        position += frames;
        return out;
    }
    // In frames. It moves on by what was asked for, so that each read continues where the one
    // before it ended.
    PN::SampleTime position = 0;
};

// The same value at each position and on each channel, so that a test can tell this sound from the
// live input by its value alone.
class RecorderConstantSound : public PN::SoundData {
public:
    RecorderConstantSound(int channels, PN::SampleTime frames, float value) : SoundData(kRecorderRate, channels, frames), value_(value) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime, PN::SampleTime count) override
    {
        std::fill(out, out + count * ChannelCount(), value_);
        return int(count);
    }

private:
    float value_;
};

} // namespace

TEST(SoundRecorder, TheFirstFiftyMillisecondsAreSeenAndMeteredButNotKept)
{
    RecorderRig rig;
    rig.Record();
    EXPECT_TRUE(rig.recorder.IsRecording());
    for (int i = 0; i < kSkipSlices; ++i)
        rig.input.Slice(512, 0.5f);
    EXPECT_EQ(rig.recorder.SeenFrames(), 2560);
    EXPECT_EQ(rig.recorder.RecordedFrames(), 0);
    EXPECT_TRUE(rig.sink->samples.empty());
    // Quieter than the dropped slices on purpose: a peak of 0.5 at the end can then only have come
    // from them.
    rig.input.Slice(512, 0.25f);
    EXPECT_EQ(rig.recorder.RecordedFrames(), 512);
    EXPECT_EQ(rig.sink->samples.size(), 512u);
    EXPECT_EQ(rig.sink->samples.front(), 0.25f);
    rig.recorder.Stop();
    // Stopping leaves the meter's thread running: it has had all six slices.
    EXPECT_TRUE(rig.loop->RunUntil([&] { return rig.recorder.Meter().TakePeak(0) == 0.5f; }))
        << "the skipped slices reach the meter";
}

TEST(SoundRecorder, ALimitKeepsWholeSlicesUntilItIsReached)
{
    RecorderRig rig;
    // The limit falls inside the second kept slice. 512 is below 1000; 1024 is past it, and that
    // slice is kept to its end. The third is still counted as seen, but no longer recorded.
    rig.Record(1000);
    rig.PastSkip();
    rig.input.Slice(512);
    EXPECT_FALSE(rig.recorder.LimitReached());
    rig.input.Slice(512);
    EXPECT_EQ(rig.recorder.RecordedFrames(), 1024);
    EXPECT_TRUE(rig.recorder.LimitReached());
    rig.input.Slice(512);
    EXPECT_EQ(rig.recorder.RecordedFrames(), 1024);
    EXPECT_EQ(rig.sink->samples.size(), 1024u);
    EXPECT_EQ(rig.recorder.SeenFrames(), 2560 + 3 * 512);
}

TEST(SoundRecorder, RefusedFramesAreLostAndLoggedAsAnOverflow)
{
    // The sink takes 300 of each 512 frames, so 212 are refused per slice.
    RecorderRig rig(300);
    rig.Record();
    rig.PastSkip();
    rig.input.Slice(512);
    EXPECT_EQ(rig.recorder.RecordedFrames(), 300);
    rig.input.Slice(512);
    EXPECT_EQ(rig.recorder.RecordedFrames(), 600);
    const std::vector<RecordingGlitch> glitches = rig.Glitches();
    ASSERT_EQ(glitches.size(), 2u);
    // `inputPos` is where the slice began, while `outputPos` already includes the 300 frames
    // accepted from it.
    EXPECT_EQ(glitches[0].inputPos, 2560);
    EXPECT_EQ(glitches[0].outputPos, 300);
    EXPECT_EQ(glitches[0].overflowedSamples, 212);
    EXPECT_EQ(glitches[0].delta, 0.0);
    EXPECT_TRUE(glitches[0].visible);
    EXPECT_EQ(glitches[1].inputPos, 2560 + 512);
    EXPECT_EQ(glitches[1].outputPos, 600);
}

TEST(SoundRecorder, WhilePausedOnlyTheInputCountAndTheMeterGoOn)
{
    RecorderRig rig;
    // Paused before recording starts, so the start-up passes during the pause. That is why the
    // first slice after resuming is kept whole.
    rig.recorder.SetPaused(true);
    rig.Record();
    rig.PastSkip();
    rig.input.Slice(512, 0.5f, 64);
    EXPECT_TRUE(rig.recorder.IsPaused());
    EXPECT_EQ(rig.recorder.RecordedFrames(), 0);
    EXPECT_EQ(rig.recorder.SeenFrames(), 3072);
    EXPECT_TRUE(rig.sink->samples.empty());
    const std::vector<RecordingGlitch> glitches = rig.Glitches();
    ASSERT_EQ(glitches.size(), 1u);
    EXPECT_EQ(glitches[0].delta, 64.0);
    // The lost frames are still recorded as a glitch, but nothing was being kept, so there is no
    // place in the recording to show it at.
    EXPECT_FALSE(glitches[0].visible);
    EXPECT_EQ(glitches[0].inputPos, 2560);
    EXPECT_EQ(glitches[0].outputPos, 0);

    rig.recorder.SetPaused(false);
    rig.input.Slice(512, 0.5f, 32);
    const std::vector<RecordingGlitch> later = rig.Glitches();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_TRUE(later[0].visible) << "a lost-frame glitch in kept audio";
    EXPECT_EQ(rig.recorder.RecordedFrames(), 512);
}

// The ring keeps the newest records when the reader falls behind, however far.
TEST(SoundRecorder, AnOverrunGlitchRingKeepsTheNewestRecords)
{
    // The ring holds 1024 records. The cases lie at and just past that size, and at two full laps,
    // where positions compared modulo 1024 would look like an empty ring.
    const struct Case {
        int written;
        int expected;
    } cases[] = {{0, 0}, {5, 5}, {1024, 1024}, {1025, 1024}, {2048, 1024}, {3 * 1024 + 7, 1024}};
    for (const Case& c : cases) {
        RecorderRig rig;
        rig.Record();
        // Slices of one frame, each with lost frames, so that record i has input position i.
        // Records are made during the start-up as well.
        for (int i = 0; i < c.written; ++i)
            rig.input.Slice(1, 0.5f, 1);
        std::vector<RecordingGlitch> out(1); // kept: records are appended
        EXPECT_EQ(rig.recorder.TakeGlitches(out), c.expected > 0) << c.written << " written";
        ASSERT_EQ(int(out.size()) - 1, c.expected) << c.written << " written";
        // The oldest survivor is the written count less the kept one: of 3079 records, the first
        // one left is 3079 − 1024 = 2055.
        for (int k = 0; k < c.expected; ++k)
            ASSERT_EQ(out[size_t(k) + 1].inputPos, c.written - c.expected + k) << c.written << " written, record " << k;
        EXPECT_FALSE(rig.recorder.TakeGlitches(out)) << "nothing new";
        EXPECT_EQ(int(out.size()) - 1, c.expected) << "out is left as it was";
    }
}

TEST(SoundRecorder, RecordingAgainCountsOnAndReplacesTheMeter)
{
    RecorderRig rig;
    rig.Record();
    rig.PastSkip();
    rig.input.Slice(512, 0.5f);
    rig.recorder.Stop();
    EXPECT_FALSE(rig.recorder.IsRecording());
    // Kept for comparing addresses only; it is not used as a meter after the second Record.
    PN::LoudnessMeter* first = &rig.recorder.Meter();
    rig.Record();
    EXPECT_NE(&rig.recorder.Meter(), first) << "a new meter";
    rig.PastSkip();
    rig.input.Slice(512, 0.125f);
    EXPECT_EQ(rig.recorder.RecordedFrames(), 1024);
    // The start-up is dropped again on the second Record, so each run adds 2560 + 512 frames to
    // the seen count but only 512 to the recorded one.
    EXPECT_EQ(rig.recorder.SeenFrames(), 2 * (2560 + 512));
    EXPECT_TRUE(rig.loop->RunUntil([&] { return rig.updates > 0; })) << "the new meter announces its values";
}

TEST(SoundRecorder, AnInputThatDoesNotStartLeavesNothingRegistered)
{
    PNTest::TestMainLoopScope loop;
    // One channel at a valid rate lets the recorder be constructed; the `false` keeps the input
    // from starting, so it is Record that throws.
    FakeInput input(1, kRecorderRate, false);
    SoundRecorder recorder;
    recorder.SetDestination(std::make_shared<Sink>());
    try {
        recorder.Record({}, 0, {}, {});
        FAIL() << "Record returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The audio input could not be started.");
    }
    EXPECT_FALSE(recorder.IsRecording());
    // A destination left behind would still be registered with the process's streamer after the
    // recorder had reported failure.
    EXPECT_FALSE(PN::AudioHW::InputStreamer().HasDests());
}

TEST(SoundRecorder, NoInputStreamMeansNoRecorder)
{
    // Either a missing channel or a missing rate is enough on its own.
    const struct Case {
        int channels;
        double rate;
    } cases[] = {{0, kRecorderRate}, {2, 0}};
    for (const Case& c : cases) {
        FakeInput input(c.channels, c.rate);
        PNTest::LogCapture log;
        try {
            SoundRecorder recorder;
            // Unlike FAIL, this does not return from the test, so the second case still runs.
            ADD_FAILURE() << c.channels << " channels at " << c.rate << " Hz made a recorder";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The selected input device is not available for recording.");
        }
        // The log line gives the channel count in both cases, so with a rate of 0 it reads 2.
        EXPECT_TRUE(log.Has(PN::LogLevel::Error, "Can't record, input channels: " + std::to_string(c.channels)))
            << c.channels << " channels";
        EXPECT_EQ(PN::AudioHW::InputChannelCount(), c.channels);
    }
}

TEST(SoundRecorder, AMonitorSourcePlaysInStepThenTheLiveInputOnEveryChannel)
{
    MonitorCapture monitor;
    RecorderRig rig;
    // 700 frames do not divide into slices of 512, so the source ends inside the second kept
    // slice.
    auto preRoll = std::make_shared<PN::SoundDataSource>(std::make_shared<RecorderConstantSound>(2, 700, -0.25f), false, 0);
    rig.recorder.SetupPlayThrough(true, {0, 1}, preRoll, false);
    ASSERT_TRUE(monitor.data) << "the monitor player was made";
    EXPECT_EQ(monitor.data->ChannelCount(), 2);
    rig.Record();
    // Uses up the first read, which drops what was queued, so that the reads below line up with
    // the slices.
    monitor.Read(1);
    // One read of 512 follows each slice of 512. Reading more or less would shift the frames
    // checked below.
    for (int i = 0; i < kSkipSlices; ++i) {
        rig.input.Slice(512, 0.5f); // not kept: the source stands still and the input is heard
        const std::vector<float> skipped = monitor.Read(512);
        ASSERT_EQ(skipped[0], 0.5f) << "skipped slice " << i;
        ASSERT_EQ(skipped[1], 0.5f) << "skipped slice " << i;
    }
    rig.input.Slice(512, 0.75f);
    const std::vector<float> first = monitor.Read(512);
    EXPECT_EQ(first[0], -0.25f) << "the source's first 512 frames";
    // The second channel of the last frame: 2 × 511 + 1 = 1023, the end of the block.
    EXPECT_EQ(first[2 * 511 + 1], -0.25f);
    rig.input.Slice(512, 0.75f);
    const std::vector<float> second = monitor.Read(512);
    // 700 − 512 = 188 frames are left, numbers 0 to 187, and from frame 188 on the live input
    // fills the same block.
    EXPECT_EQ(second[2 * 187 + 1], -0.25f) << "its last 188";
    EXPECT_EQ(second[2 * 188], 0.75f) << "the input once the source is exhausted";
    EXPECT_EQ(second[2 * 188 + 1], 0.75f) << "on both monitor channels";

    rig.recorder.SetPlayThrough(false);
    rig.input.Slice(512, 0.75f);
    // The monitor's data can still be read after monitoring is turned off; it just holds zeros.
    EXPECT_EQ(monitor.Read(512)[1], 0.0f) << "silence with monitoring off";
}

// The audio thread's part, once recording: keeping, refusing, glitch records,
// monitoring and the meter's queue.
TEST(SoundRecorder, TheInputCallbackAllocatesNothingAndTakesNoLock)
{
#if !PN_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizers own malloc";
#else
    MonitorCapture monitor;
    RecorderRig rig;
    // Takes the place of the sink, whose vector would allocate as it grows. Nobody reads from the
    // ring, so it fills up at 4096 frames.
    rig.recorder.SetDestination(std::make_shared<PN::RingBuffer>(kRecorderRate, 1, 4096, true, false));
    rig.recorder.SetupPlayThrough(true, {0}, nullptr, false);
    rig.Record();
    const std::vector<float> block(512, 0.5f);
    // The start-up and one kept slice come before the counting, which is to cover the steady state
    // only. They leave 512 frames in the ring.
    for (int i = 0; i < kSkipSlices + 1; ++i)
        rig.input.Impl().Callback(block.data(), nullptr, 512, 0);
    {
        PNTest::CountAllocations count;
        // 4096 − 512 = 3584 free frames take seven slices, and the other 13 are refused. Of the
        // seven, numbers 0, 3 and 6 have lost frames.
        for (int i = 0; i < 20; ++i) // the ring fills after seven more: then frames are refused
            rig.input.Impl().Callback(block.data(), nullptr, 512, i % 3 == 0 ? 64 : 0);
        EXPECT_EQ(count.Allocations(), 0);
        EXPECT_EQ(count.Locks(), 0);
    }
    EXPECT_EQ(rig.recorder.RecordedFrames(), 4096);
    // A slice makes one record at most: those that both lost frames and were refused, such as
    // number 9, count once among the 13.
    EXPECT_EQ(rig.Glitches().size(), 3u + 13u) << "lost frames on three slices kept whole, refused frames on 13";
#endif
}

TEST(RecordingGlitch, OnlyLostOrRefusedFramesMakeAGlitch)
{
    // Positions and visibility alone do not make a glitch. A NaN `delta` does, which a test such
    // as `delta > 0` would miss, as comparisons with NaN are false.
    const struct Case {
        RecordingGlitch glitch;
        bool expected;
    } cases[] = {
        {{}, false},
        {{.inputPos = 5, .outputPos = 7, .visible = true}, false},
        {{.overflowedSamples = 1}, true},
        {{.delta = 64}, true},
        {{.delta = std::nan("")}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].glitch.IsGlitch(), cases[i].expected) << "case " << i;
}

TEST(RecordingGlitch, TheScriptsGetAnAssociationListInNameOrder)
{
    // The big position does not fit in 32 bits, so it would show a narrowing on the way to Scheme.
    // A whole `delta` is still written as a real, 0.0, while positions stay exact integers.
    const struct Case {
        RecordingGlitch glitch;
        const char* written;
    } cases[] = {
        {{}, "((delta . 0.0) (htdelta . 0.0) (input-pos . 0) (output-pos . 0) (overflowed-samples . 0) (visible . #f))"},
        {{.inputPos = 6000000000, .outputPos = 2860, .delta = 0, .visible = true, .overflowedSamples = 212},
         "((delta . 0.0) (htdelta . 0.0) (input-pos . 6000000000) (output-pos . 2860) (overflowed-samples . 212) "
         "(visible . #t))"},
        {{.inputPos = 2560, .delta = 64.5},
         "((delta . 64.5) (htdelta . 0.0) (input-pos . 2560) (output-pos . 0) (overflowed-samples . 0) "
         "(visible . #f))"},
    };
    for (const Case& c : cases) {
        std::string text;
        // The Scheme value is made and written out inside the Guile call; only the finished text
        // leaves it.
        PN::WithGuile([&] { text = PN::WriteText(PN::GlitchesToSCM(c.glitch)); });
        EXPECT_EQ(text, c.written);
    }
}
