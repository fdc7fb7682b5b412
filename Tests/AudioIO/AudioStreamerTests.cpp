/*
 * Drives AudioStreamer with a fake back end, whose Callback a test calls by hand in place of a
 * sound device. The Streamer helper installs that back end; a test then adds sources and
 * destinations, passes buffers through Callback, and checks the samples, counters and log lines
 * that result. Errors and end reports reach their owners through the main loop, so the tests that
 * expect them create a TestMainLoopScope first and run it until the report has come. Two tests add
 * a second thread, to race error reports and to publish changes while callbacks run.
 */
#include "Support/CountingAllocator.h"

#include "AudioIO/AudioStreamer.h"
#include "AudioIO/GlobalPlayerGain.h"
#include "AudioIO/StreamErrorState.h"
#include "AudioIO/support/FakeStreamerImpl.h"
#include "Support/LogCapture.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace PNTest;

using PN::AudioStreamer;
using PNTest::FakeStreamerImpl;

namespace {

// A source of constant values per channel, or of nothing after `limit` frames.
class ConstantSource : public PN::SoundSource {
public:
    // The base class is initialised before values_, so the channel count is read while `values`
    // still holds its elements. A negative limit means the source does not run out.
    ConstantSource(double rate, std::vector<float> values, long limit = -1)
        : SoundSource(rate, int(values.size())), values_(std::move(values)), limit_(limit)
    {
    }
    // Counts calls, including those that give no frames. Atomic because a test may run the
    // callback on another thread.
    std::atomic<int> reads{0};

protected:
    // Returning fewer frames than asked marks the end. With a limit of 10, a request for 32 frames
    // gives 10 and the next gives 0, because given_ has reached the limit.
    int DoGetSamples(float* out, PN::SampleTime frames) override
    {
        ++reads;
        long n = frames;
        if (limit_ >= 0)
            n = std::min<long>(n, limit_ - given_);
        for (long f = 0; f < n; ++f)
            for (size_t c = 0; c < values_.size(); ++c)
                out[f * values_.size() + c] = values_[c];
        given_ += n;
        return int(n);
    }

private:
    std::vector<float> values_;
    long limit_;
    long given_ = 0;
};

// Fails on each read, with a text chosen by the test, to show what the streamer does with an
// exception from a source.
class ThrowingSource : public PN::SoundSource {
public:
    explicit ThrowingSource(std::string text) : SoundSource(48000, 1), text_(std::move(text)) {}

protected:
    int DoGetSamples(float*, PN::SampleTime) override { throw std::runtime_error(text_); }

private:
    std::string text_;
};

// The streamer owns the back end; `impl` is a plain pointer for calling it and is valid as long as
// the streamer keeps that back end.
struct Streamer {
    AudioStreamer streamer;
    FakeStreamerImpl* impl = nullptr;
    Streamer(int in, int out, double rate = 48000)
    {
        // The raw pointer is taken before the move, which leaves `made` empty.
        auto made = std::make_unique<FakeStreamerImpl>(in, out, rate);
        impl = made.get();
        streamer.SetImpl(std::move(made));
    }
};

} // namespace

// A callback of 10000 frames is handled as 4096 + 4096 + 1808. The 7 lost frames go with the first
// slice, so that a destination adding them up counts them once.
TEST(AudioStreamer, LongCallbacksArriveInSlicesWithLostFramesOnTheFirst)
{
    Streamer s(2, 2);
    std::vector<std::pair<int, int>> slices;
    std::vector<float> received;
    s.streamer.AddDest(
        [&](const float* frames, int count, int lost) {
            slices.push_back({count, lost});
            received.insert(received.end(), frames, frames + count);
        },
        1, 48000, {}, false, {});
    auto source = std::make_shared<ConstantSource>(48000, std::vector<float>{0.25f, -0.5f});
    s.streamer.AddSource(source, {}, {});

    const int frames = 10000;
    // The output starts at 9, a value no source gives, so a sample left unwritten would show up.
    std::vector<float> input(frames * 2), output(frames * 2, 9.0f);
    // The first channel carries the frame number, which a float holds exactly in this range. A
    // slice read from the wrong place would give wrong numbers.
    for (int f = 0; f < frames; ++f)
        input[f * 2] = float(f);
    s.impl->Callback(input.data(), output.data(), frames, 7);

    const std::vector<std::pair<int, int>> expected = {{4096, 7}, {4096, 0}, {1808, 0}};
    EXPECT_EQ(slices, expected);
    ASSERT_EQ(received.size(), size_t(frames));
    for (int f = 0; f < frames; ++f)
        ASSERT_EQ(received[f], float(f)) << "frame " << f << ": the input pointer moves on by slice";
    for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(output[f * 2], 0.25f) << "frame " << f;
        ASSERT_EQ(output[f * 2 + 1], -0.5f) << "frame " << f;
    }
}

// The map names the device channel for each source channel. With {9, 3, 2} on four channels, 9 is
// dropped, so source channel 0 goes to device channel 3 and channel 1 to 2. In the gain case the
// left side is 0.5 * 0.5 + 0.25 * 2 = 0.75 and the right 0.5 * 0.5 - 0.25 * 2 = -0.25.
TEST(AudioStreamer, SourcesAreMixedThroughTheOutputMap)
{
    const struct Case {
        const char* what;
        int deviceChannels;
        std::vector<int> outputMap;
        std::vector<std::vector<float>> sources; // one constant frame each
        std::vector<double> gains;
        std::vector<float> expected; // one device frame
    } cases[] = {
        {"mono source fills both channels of a stereo device", 2, {}, {{0.5f}}, {1}, {0.5f, 0.5f}},
        {"stereo source on a mono device sums into channel 0", 1, {}, {{0.25f, 0.5f}}, {1}, {0.75f}},
        {"a map swaps channels", 2, {1, 0}, {{0.25f, 0.5f}}, {1}, {0.5f, 0.25f}},
        {"a map naming no device channel falls back to all", 3, {5, 7}, {{0.1f, 0.2f, 0.3f}}, {1}, {0.1f, 0.2f, 0.3f}},
        {"out-of-range entries are dropped, the rest kept", 4, {9, 3, 2}, {{0.25f, 0.5f}}, {1}, {0, 0, 0.5f, 0.25f}},
        {"gains scale and sources sum", 2, {}, {{0.5f, 0.5f}, {0.25f, -0.25f}}, {0.5, 2}, {0.75f, -0.25f}},
        {"mono on a mapped stereo pair", 4, {2, 3}, {{0.5f}}, {1}, {0, 0, 0.5f, 0.5f}},
    };
    for (const auto& c : cases) {
        Streamer s(0, c.deviceChannels);
        s.streamer.SetChannelMaps({}, c.outputMap);
        std::vector<std::shared_ptr<ConstantSource>> sources;
        for (size_t i = 0; i < c.sources.size(); ++i) {
            sources.push_back(std::make_shared<ConstantSource>(48000, c.sources[i]));
            s.streamer.AddSource(sources.back(), {}, {});
            s.streamer.SetSourceGain(sources.back(), c.gains[i]);
        }
        // Filled with 9 so that device channels outside the map must be cleared to 0, not just
        // skipped.
        std::vector<float> output(16 * c.deviceChannels, 9.0f);
        s.impl->Callback(nullptr, output.data(), 16, 0);
        for (int f = 0; f < 16; ++f)
            for (int ch = 0; ch < c.deviceChannels; ++ch)
                ASSERT_FLOAT_EQ(output[f * c.deviceChannels + ch], c.expected[ch])
                    << c.what << ", frame " << f << " channel " << ch;
    }
}

// A destination wider than the map goes round it again, so {2} gives 2, 2, 2. In device order the
// last channel is repeated instead, so two channels spread over four give 0, 1, 1, 1.
TEST(AudioStreamer, DestinationsTakeChannelsThroughTheInputMapOrInDeviceOrder)
{
    const struct Case {
        const char* what;
        int deviceChannels;
        std::vector<int> inputMap;
        bool deviceOrder;
        int destChannels;
        std::vector<float> expected; // device channel c carries the value c
    } cases[] = {
        {"all channels by default", 3, {}, false, 3, {0, 1, 2}},
        {"the map picks and orders", 4, {3, 1}, false, 2, {3, 1}},
        {"the map wraps for wider destinations", 4, {2}, false, 3, {2, 2, 2}},
        {"device order ignores the map", 4, {3, 1}, true, 2, {0, 1}},
        {"device order repeats the last channel", 2, {}, true, 4, {0, 1, 1, 1}},
        {"an unusable map falls back to all", 2, {8}, false, 2, {0, 1}},
    };
    for (const auto& c : cases) {
        Streamer s(c.deviceChannels, 0);
        s.streamer.SetChannelMaps(c.inputMap, {});
        std::vector<float> got;
        // Copies one frame, which is enough because each input frame is the same.
        s.streamer.AddDest([&](const float* frames, int, int) { got.assign(frames, frames + c.destChannels); },
                           c.destChannels, 0, {}, c.deviceOrder, {});
        std::vector<float> input(8 * c.deviceChannels);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = float(i % c.deviceChannels);
        s.impl->Callback(input.data(), nullptr, 8, 0);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(AudioStreamer, ARunningRateConverterKeepsItsStateWhenTheListChanges)
{
    // A converter built afresh would start again from silence (its filter's delay).
    Streamer s(0, 1, 48000);
    // A source at 44100 Hz on a 48000 Hz device has to go through a rate converter.
    auto tone = std::make_shared<ConstantSource>(44100, std::vector<float>{0.5f});
    s.streamer.AddSource(tone, {}, {});
    std::vector<float> output(2048);
    // Several blocks let the converter's filter get past its start-up, so that the output holds at
    // 0.5 before the list changes.
    for (int i = 0; i < 8; ++i)
        s.impl->Callback(nullptr, output.data(), 2048, 0);
    ASSERT_NEAR(output[0], 0.5f, 0.01f) << "converted and settled";

    // The newcomer is silent and adds nothing to the mix, so a dip in the output could come just
    // from the first source's converter starting over.
    s.streamer.AddSource(std::make_shared<ConstantSource>(44100, std::vector<float>{0.0f}), {}, {});
    s.impl->Callback(nullptr, output.data(), 2048, 0);
    for (int f = 0; f < 2048; f += 97)
        ASSERT_NEAR(output[f], 0.5f, 0.01f) << "frame " << f << " after another source joined";
}

// Covers a streamer with one direction missing, where the callback gets a null pointer for that
// side. The output must still be cleared to silence when no source plays.
TEST(AudioStreamer, DirectionsWithoutChannelsAreLeftAlone)
{
    Streamer outputOnly(0, 2);
    bool called = false;
    outputOnly.streamer.AddDest([&](const float*, int, int) { called = true; }, 2, 0, {}, false, {});
    std::vector<float> output(32, 9.0f);
    outputOnly.impl->Callback(nullptr, output.data(), 16, 0);
    EXPECT_FALSE(called) << "no input channels: destinations are not called";
    EXPECT_EQ(output[0], 0.0f);

    Streamer inputOnly(2, 0);
    auto source = std::make_shared<ConstantSource>(48000, std::vector<float>{1.0f});
    inputOnly.streamer.AddSource(source, {}, {});
    std::vector<float> input(32, 0.5f);
    inputOnly.impl->Callback(input.data(), nullptr, 16, 0);
    EXPECT_EQ(source->reads, 0) << "no output channels: sources are not read";
    EXPECT_FALSE(inputOnly.streamer.HasWork());
}

// The audio side works from a published snapshot, and a call that leaves its content the same must
// not publish another. The count is taken after the set-up calls, which do publish.
TEST(AudioStreamer, AnUnchangedSnapshotPublishesNothing)
{
    PNTest::LogCapture log;
    Streamer s(2, 2);
    auto source = std::make_shared<ConstantSource>(48000, std::vector<float>{1.0f});
    s.streamer.AddSource(source, {}, {});
    s.streamer.SetChannelMaps({0, 1}, {1});
    const int published = s.streamer.PublicationCount();

    s.streamer.SetChannelMaps({0, 1}, {1});   // the same maps
    // Channel 7 does not exist on a two-channel device, so this resolves to {0, 1} again. The
    // comparison is made on the resolved channels, not on the map as given.
    s.streamer.SetChannelMaps({0, 1, 7}, {1}); // resolves to the same channels
    s.streamer.SetSourceGain(source, 1.0);     // the same gain
    s.streamer.AddSource(source, {}, {});      // already present
    s.streamer.RemoveDest(12345);              // not present
    EXPECT_EQ(s.streamer.PublicationCount(), published);
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "Source already present"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "Dest not found"));

    s.streamer.SetSourceGain(source, 0.5);
    EXPECT_EQ(s.streamer.PublicationCount(), published + 1);
}

// The source has 10 frames for a callback of 32, so frame 9 is the last with sound and frame 10
// the first silent one. All six callbacks run before the main loop turns, and together they must
// give a single end report.
TEST(AudioStreamer, AnExhaustedSourceEndsOnceUntilReportedAndIsStillAsked)
{
    PNTest::TestMainLoopScope loop;
    Streamer s(0, 2);
    std::atomic<int> ends{0};
    auto source = std::make_shared<ConstantSource>(48000, std::vector<float>{0.5f}, 10);
    s.streamer.AddSource(source, {}, [&] { ++ends; });
    std::vector<float> output(64);
    s.impl->Callback(nullptr, output.data(), 32, 0);
    EXPECT_EQ(output[2 * 9], 0.5f);
    EXPECT_EQ(output[2 * 10], 0.0f) << "the rest of the slice is silence";
    for (int i = 0; i < 5; ++i)
        s.impl->Callback(nullptr, output.data(), 32, 0);
    // One read in the first callback and five in the loop: coming up short does not take the
    // source out of the list.
    EXPECT_EQ(source->reads, 6) << "still asked in later callbacks";
    ASSERT_TRUE(loop->RunUntil([&] { return ends > 0; }));
    // Lets the loop go on after the first report, so a second one would be counted too.
    loop->Settle();
    EXPECT_EQ(ends, 1) << "triggers before the report coalesce";
}

// An entry that throws is switched off after its first error, and its owner hears of it once. The
// 400-character text shows that a long message is cut to kMaxMessage.
TEST(AudioStreamer, ErrorsReportTheFirstMessageOnceAndSwitchTheEntryOff)
{
    PNTest::TestMainLoopScope loop;
    Streamer s(1, 1);
    std::vector<std::string> sourceErrors, destErrors;
    auto source = std::make_shared<ThrowingSource>(std::string(400, 'x'));
    s.streamer.AddSource(source, [&](const std::string& m) { sourceErrors.push_back(m); }, {});
    int destCalls = 0;
    s.streamer.AddDest(
        [&](const float*, int, int) {
            ++destCalls;
            // The second text would be seen if the destination were called again after its error.
            throw std::runtime_error(destCalls == 1 ? "disk full" : "second");
        },
        1, 0, [&](const std::string& m) { destErrors.push_back(m); }, false, {});
    std::vector<float> buffer(16);
    for (int i = 0; i < 3; ++i)
        s.impl->Callback(buffer.data(), buffer.data(), 16, 0);
    ASSERT_TRUE(loop->RunUntil([&] { return !sourceErrors.empty() && !destErrors.empty(); }));
    loop->Settle();
    EXPECT_EQ(destCalls, 1) << "an errored destination is skipped";
    ASSERT_EQ(sourceErrors.size(), 1u);
    EXPECT_EQ(sourceErrors[0], std::string(PN::StreamErrorState::kMaxMessage, 'x'));
    EXPECT_EQ(destErrors, std::vector<std::string>{"disk full"});
}

// The destination is added at 44100 Hz before there is a back end, so the mismatch appears when
// SetImpl brings 48000 Hz. No audio callback is needed for the report, and the ordinary error
// callback must stay quiet.
TEST(AudioStreamer, ADestinationAtAnotherRateIsSwitchedOffThroughItsRateCallback)
{
    PNTest::TestMainLoopScope loop;
    AudioStreamer streamer;
    std::vector<std::string> rateErrors, errors;
    streamer.AddDest([](const float*, int, int) {}, 2, 44100, [&](const std::string& m) { errors.push_back(m); },
                     false, [&](const std::string& m) { rateErrors.push_back(m); });
    streamer.SetImpl(std::make_unique<FakeStreamerImpl>(2, 0, 48000));
    ASSERT_TRUE(loop->RunUntil([&] { return !rateErrors.empty(); }));
    EXPECT_EQ(rateErrors, std::vector<std::string>{"The input sample rate changed from 44100 to 48000 Hz."});
    EXPECT_TRUE(errors.empty());
}

TEST(StreamErrorState, TheFirstOfTwoThreadsWinsWhole)
{
    // The rate check on the main thread and a failing callback on the audio thread
    // may report at once: exactly one whole message must survive.
    PNTest::TestMainLoopScope loop;
    // Equal lengths and different letters, so a message mixed from both would match neither.
    const std::string a(200, 'a'), b(200, 'b');
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> reports{0};
        std::string got;
        // Both report callbacks write to the same place, so the winner is counted whichever way it
        // is reported.
        auto state = std::make_shared<PN::StreamErrorState>([&](const std::string& m) { got = m; ++reports; },
                                                            boost::function<void()>(),
                                                            [&](const std::string& m) { got = m; ++reports; });
        std::atomic<bool> go{false};
        std::thread audio([&] {
            // Spins instead of sleeping, so that the two SetError calls come as close together as
            // possible.
            while (!go) {
            }
            state->SetError(a);
        });
        go = true;
        state->SetError(b, true);
        // Both attempts are over before the loop runs, so a wrongly accepted second error would
        // have its chance to be reported.
        audio.join();
        ASSERT_TRUE(loop->RunUntil([&] { return reports > 0; }));
        loop->Settle();
        ASSERT_EQ(reports, 1) << "round " << round;
        ASSERT_TRUE(got == a || got == b) << "round " << round << ": " << got.substr(0, 20);
    }
}

// The figures come from the callbacks: 22 * 4096 = 90112 frames, and one gap of 300 lost frames in
// the sixth. A peak of zero is minus infinity in decibels.
TEST(AudioStreamer, SourceStatisticsAreReportedOnRemoval)
{
    PNTest::LogCapture log;
    Streamer s(0, 1);
    auto silent = std::make_shared<ConstantSource>(48000, std::vector<float>{0.0f});
    s.streamer.AddSource(silent, {}, {});
    std::vector<float> output(4096);
    for (int i = 0; i < 22; ++i)
        s.impl->Callback(nullptr, output.data(), 4096, i == 5 ? 300 : 0);
    s.streamer.RemoveSource(silent);
    EXPECT_TRUE(log.Has(PN::LogLevel::Info, "Source stopped after 90112 frames, peak -inf dB"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "The source rendered only silence"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "Device timeline gaps during playback: 1, 300 frames"));
}

// Without a back end, Start must throw, while the queries still answer with no work and a rate of
// 0.
TEST(AudioStreamer, StartNeedsABackEnd)
{
    AudioStreamer streamer;
    try {
        streamer.Start(true);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No audio streamer impl.");
    }
    EXPECT_FALSE(streamer.HasWork());
    EXPECT_EQ(streamer.SampleRate(), 0);
}

TEST(AudioStreamer, TheGlobalPlayerGainScalesTheOutput)
{
    Streamer s(0, 1);
    s.streamer.AddSource(std::make_shared<ConstantSource>(48000, std::vector<float>{0.5f}), {}, {});
    PN::SetGlobalPlayerGain(0.5);
    std::vector<float> output(8);
    s.impl->Callback(nullptr, output.data(), 8, 0);
    // The gain is global to the process, so it goes back to 1 before the check, and a failure here
    // can't change later tests.
    PN::SetGlobalPlayerGain(1.0);
    EXPECT_EQ(output[7], 0.25f);
}

// One thread keeps reading snapshots while this one replaces them. A snapshot freed too early
// would show as a crash or a sanitizer report; the checks at the end just confirm the amount of
// publishing.
TEST(AudioStreamer, PublishingWhileCallbacksRunFreesNoSnapshotInUse)
{
    Streamer s(2, 2);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> input(512 * 2), output(512 * 2);
        while (!stop)
            s.impl->Callback(input.data(), output.data(), 512, 0);
    });
    for (int i = 0; i < 300; ++i) {
        auto source = std::make_shared<ConstantSource>(48000, std::vector<float>{0.1f, 0.1f});
        s.streamer.AddSource(source, {}, {});
        const int id = s.streamer.AddDest([](const float*, int, int) {}, 2, 0, {}, false, {});
        s.streamer.RemoveDest(id);
        s.streamer.RemoveSource(source);
    }
    stop = true;
    // The thread uses the streamer by reference, so it must have ended before the streamer goes
    // out of scope.
    audio.join();
    // Each of the 300 rounds makes four changes, adding and removing a source and a destination,
    // which gives 1200.
    EXPECT_GE(s.streamer.PublicationCount(), 1200);
}

// An allocation may block, which a real-time audio callback can't afford. The calls counted here
// cover short and sliced callbacks, lost frames, and a source that has already run out.
TEST(AudioStreamer, TheProcessCallAllocatesNothing)
{
#ifndef PN_COUNTING_ALLOCATOR
    GTEST_SKIP() << "the sanitizer owns malloc";
#else
    Streamer s(2, 2);
    std::vector<std::shared_ptr<ConstantSource>> sources;
    for (int i = 0; i < 8; ++i) {
        sources.push_back(std::make_shared<ConstantSource>(48000, std::vector<float>{0.01f, 0.02f}));
        s.streamer.AddSource(sources.back(), {}, {});
    }
    // Its 100 frames are used up in the 256-frame warm-up, so the counted calls meet an exhausted
    // source with an end callback.
    s.streamer.AddSource(std::make_shared<ConstantSource>(48000, std::vector<float>{0.01f}, 100), {}, [] {});
    long received = 0;
    s.streamer.AddDest([&](const float*, int frames, int) { received += frames; }, 2, 48000, {}, false, {});
    std::vector<float> input(10000 * 2, 0.5f), output(10000 * 2);
    s.impl->Callback(input.data(), output.data(), 256, 0); // warm up
    {
        PNTest::CountAllocations count;
        for (int i = 0; i < 20; ++i)
            s.impl->Callback(input.data(), output.data(), i % 2 ? 10000 : 256, 3);
        EXPECT_EQ(count.Allocations(), 0);
    }
    // The warm-up gives 256 frames, then ten short and ten long callbacks follow: 102816 in all,
    // which shows that the counted calls really did the work.
    EXPECT_EQ(received, 256 + 10 * 256 + 10 * 10000);
    {
        // Counting works at all.
        PNTest::CountAllocations count;
        delete new std::vector<int>(8);
        EXPECT_GT(count.Allocations(), 0);
    }
#endif
}
