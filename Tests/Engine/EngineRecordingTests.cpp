// Recording into a document on a JACK dummy server whose output comes back as
// its input: which channels receive the input, the pre-roll sound, the
// length limit, the silent-input warning, a recorder's failure, the time
// reference, and a malformed speech-locale reply.

#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/Streamers.h"
#include "EffectStack/support/GraphTesting.h"
#include "Effects/SoundInserterEffect.h"
#include "Engine/EffectsEngine.h"
#include "Engine/support/ToneOnJack.h"
#include "MetaData/ImportedFormat.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <boost/make_shared.hpp>

#include <cmath>
#include <ctime>
#include <numbers>

using namespace PN::Testing;
using Calls = std::vector<std::string>;
namespace AudioHW = PN::AudioHW;

namespace {

constexpr PN::SampleTime kDocument = 96000; // 2 s
// Keys both the input map and the output map in SetChannelMaps, because the same JACK device plays
// the tone and records it.
const std::string kDevice = "JACK Audio Connection Kit / io / system";

using PNTest::Channel;
using PNTest::ToneSource;

// Takes the largest magnitude, so a negative swing counts like a positive one; no samples give 0.
float Peak(const std::vector<float>& samples)
{
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

// Keeps a tone playing for the whole test, so an output port wired to an input port gives the
// recorder a signal it can recognise. MakeDocument does the wiring and RecordAndFinish a complete
// take. A test that needs to step in while the recording runs calls StartRecording itself.
class EngineRecording : public PNTest::EngineOnJack {
protected:
    void SetUp() override
    {
        // The base fixture comes up first and goes down last, so the tone is added and removed
        // while the JACK side is in place.
        PNTest::EngineOnJack::SetUp();
        tone_ = std::make_shared<ToneSource>(441.0);
        AudioHW::OutputStreamer().AddSource(tone_, {}, {});
        AudioHW::SyncRunningState(true);
    }
    void TearDown() override
    {
        // The engine is null when a test ended before making one, for example when a check in
        // MakeDocument failed ahead of that step.
        if (engine_)
            engine_->StopRecording();
        engine_.reset();
        // The tone goes only after the engine is destroyed, so the output keeps its source for as
        // long as a recording could still be stopping.
        AudioHW::OutputStreamer().RemoveSource(tone_);
        PNTest::EngineOnJack::TearDown();
    }

    // A document of `channels` ramps, the input map, and the loop from the first output to input `loopInto`.
    void MakeDocument(int channels, std::vector<int> inputMap, int loopInto)
    {
        // The size of `inputMap` sets how many inputs there are: {0} gives one, {0, 1} gives two.
        // The two outputs stay the same for each test.
        AudioHW::SetChannelMaps({{kDevice, inputMap}}, {{kDevice, {0, 1}}});
        // The maps must be in force before the ports are listed below, since the loop is made
        // between ports of the stream that uses them.
        AudioHW::Apply(true, true);
        AudioHW::SyncRunningState(true);
        std::vector<std::string> ins;
        std::string out;
        for (const std::string& port : PNTest::EngineJackServer().Ports()) {
            // The server's own ports are passed over, so the names left are those of its clients.
            if (port.rfind("system:", 0) == 0)
                continue;
            // Only the first output found is kept, while the inputs are collected in the server's
            // order, so `loopInto` is an index into that order.
            if (out.empty() && port.find(":out_") != std::string::npos)
                out = port;
            if (port.find(":in_") != std::string::npos)
                ins.push_back(port);
        }
        // Guards the index below: looping into input 1 needs at least two input ports.
        ASSERT_GT(int(ins.size()), loopInto);
        // Connections outlive a test while the stream stays open: start from none.
        for (const std::string& in : ins)
            PNTest::RunToolQuietly({"jack_disconnect", out, in});
        ASSERT_TRUE(PNTest::EngineJackServer().Connect(out, ins[size_t(loopInto)]));
        // Kept apart from the stack's current effect, so a test can compare the recorded node with
        // the audio it started from.
        original_ = boost::make_shared<SourceNode>(channels, PNTest::kJackRate, kDocument, 0.0f);
        engine_ = std::make_unique<PN::EffectsEngine>(1);
        engine_->AddEffect(original_, false);
        // Drops the script calls made while the document was set up, so a test sees just those its
        // recording causes.
        scheme_.Clear();
    }

    // Records `limit` frames and waits until the recording has stopped and its node is processed.
    void RecordAndFinish(PN::SampleTime limit)
    {
        engine_->StartRecording(engine_->Stack().CurrentEffect(), 0, limit, true, false, "");
        ASSERT_TRUE(engine_->IsRecording());
        // The recording ends from within the main loop, so the loop has to be run here; a plain
        // wait would never see it stop.
        ASSERT_TRUE(loop_->RunUntil([&] { return !engine_->IsRecording(); }, std::chrono::seconds(30)))
            << "the limit stops the recording";
        // Fetched after the stop and waited for separately, since the end of the recording does
        // not mean that its node has been processed.
        const PN::SoundEffectPtr node = engine_->Stack().CurrentEffect();
        ASSERT_TRUE(loop_->RunUntil([&] { return node->IsProcessed(); }, std::chrono::seconds(30)));
        loop_->Settle();
    }

    std::shared_ptr<ToneSource> tone_;
    PN::SoundEffectPtr original_;
    std::unique_ptr<PN::EffectsEngine> engine_;
};

} // namespace

// With the cursor at 48000 and a length of 96000 there are only 48000 frames to play before it, so
// the first half is silence and the node's frames 0 to 47999 follow.
TEST(PreRoll, IsTheFramesBeforeTheCursorAfterSilence)
{
    auto node = boost::make_shared<SourceNode>(2, 48000, 5 * 48000, 0.0f);
    node->GetPreviewCache();
    const PN::SoundDataPtr preroll = PN::PreRollSound(node, 48000, 96000);
    ASSERT_EQ(preroll->MaxFrameCount(), 96000);
    for (int c = 0; c < 2; ++c) {
        std::vector<float> samples(96000);
        preroll->GetSamplesForChannel(c, samples.data(), 0, 96000);
        // Steps of 997 frames avoid landing on round block sizes. Frame 47856 is the last one
        // tested in the silence; the next, 48853, must be the node's frame 853.
        for (PN::SampleTime f = 0; f < 96000; f += 997)
            EXPECT_EQ(samples[size_t(f)], f < 48000 ? 0.0f : Ramp(c, f - 48000)) << "channel " << c << " frame " << f;
    }
}

// The cursor's channels, or all channels if it has none, are numbered in order and each takes
// input (its number modulo the input count). With four channels and two inputs this gives 0, 1, 0,
// 1.
TEST(RecordingChannels, CursorChannelsTakeTheInputsInTurn)
{
    struct Case {
        const char* name;
        int nodeChannels;
        std::vector<int> cursor;
        int inputs;
        // `map` has one entry per document channel, with -1 for a channel that is not recorded.
        // `recorded` has one entry per receiving channel, so {0, 2} out of three channels gives
        // {0, -1, 1} and {0, 1}.
        std::vector<int> map, recorded;
    } cases[] = {
        {"channel 1 of stereo", 2, {1}, 2, {-1, 0}, {0}},
        {"mono input, stereo document", 2, {0, 1}, 1, {0, 0}, {0, 0}},
        {"no cursor channels: all", 2, {}, 2, {0, 1}, {0, 1}},
        {"four channels from two inputs", 4, {0, 1, 2, 3}, 2, {0, 1, 0, 1}, {0, 1, 0, 1}},
        {"channels 0 and 2", 3, {0, 2}, 4, {0, -1, 1}, {0, 1}},
    };
    for (const Case& c : cases) {
        // Starts with a stray value to show that the function replaces the list instead of adding
        // to it.
        std::vector<int> recorded{99};
        EXPECT_EQ(PN::RecordingChannelMap(c.nodeChannels, c.cursor, c.inputs, recorded), c.map) << c.name;
        EXPECT_EQ(recorded, c.recorded) << c.name;
    }
}

TEST_F(EngineRecording, ChannelOneReceivesTheInputAndChannelZeroStaysAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(2, {0}, 0));
    // Recording 96000 frames from 48000 ends at 144000, past the document's end at 96000, so this
    // covers both replacing and extending channel 1.
    engine_->Cursor().Set(PN::CursorPosition(48000, {1}));
    RecordAndFinish(96000);
    const PN::SoundEffectPtr node = engine_->Stack().CurrentEffect();
    EXPECT_EQ(engine_->RecordedChannels(), std::vector<int>{0});
    // Reads frames 72000 to 120000, well inside the recording, so a delay in the loop at its start
    // or end does not affect the peak.
    EXPECT_GT(Peak(Channel(node, 1, 48000 + 24000, 48000)), 0.2f) << "the tone came back";
    // Compared sample by sample: a channel outside the cursor must not change at all.
    EXPECT_EQ(Channel(node, 0, 0, kDocument), Channel(original_, 0, 0, kDocument));
    // Channel 0 also keeps its length of 96000, though the recording runs on to 144000.
    EXPECT_EQ(MCCacheFrameCounts(node->GetPreviewCache())[0], kDocument);
    // The processor's last report of the node may still be on its way.
    EXPECT_TRUE(loop_->RunUntil([&] { return engine_->Cursor()->Position() == 48000 + 96000; },
                                std::chrono::seconds(20)))
        << "the cursor follows the recording, at " << engine_->Cursor()->Position();
}

TEST_F(EngineRecording, ASilentRecordedInputBesideOneWithSignalIsReportedOnce)
{
    // The single document channel takes input 0, while the tone is looped into input 1: the
    // recorded input is silent and its neighbour is not.
    ASSERT_NO_FATAL_FAILURE(MakeDocument(1, {0, 1}, 1));
    engine_->SetMeterValuesHook([](const std::vector<float>&, const std::vector<float>&, PN::LoudnessMode) {});
    engine_->StartRecording(engine_->Stack().CurrentEffect(), 0, PN::SampleTime(PNTest::kJackRate * 3.5), true, false, "");
    ASSERT_TRUE(loop_->RunUntil([&] { return !engine_->IsRecording(); }, std::chrono::seconds(30)));
    loop_->Settle();
    // The whole list of calls is compared, so a repeated warning during the 3.5 seconds fails the
    // test just as a missing one does.
    EXPECT_EQ(scheme_.CallsOf("input-channel-silent"), Calls{"input-channel-silent 1 0 1"});
}

TEST_F(EngineRecording, ARecorderErrorStopsAndSaysWhatWasKept)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(2, {0}, 0));
    engine_->Cursor().Set(PN::CursorPosition(1000, {0, 1}));
    // With 0 in the limit's place the recording runs on until something ends it, here
    // RecorderFailed.
    engine_->StartRecording(engine_->Stack().CurrentEffect(), 0, 0, true, false, "");
    auto* target = engine_->RecordingTarget();
    ASSERT_TRUE(target);
    // Waits for frames to arrive before the failure, so that there is recorded audio to keep.
    ASSERT_TRUE(loop_->RunUntil([&] { return target->InsertedFrameCount() > 0; }, std::chrono::seconds(30)));
    std::string hookMessage;
    engine_->SetRecordingErrorHook([&](const std::string& m) { hookMessage = m; });
    engine_->RecorderFailed("The input device went away.");
    // Checked before the loop runs again: the failure stops the recording within the call.
    EXPECT_FALSE(engine_->IsRecording());
    EXPECT_EQ(hookMessage, "The input device went away.");
    loop_->Settle();
    // The hook gets the recorder's bare message, while the report to the scripts adds that the
    // audio was kept and recording can start again.
    EXPECT_EQ(scheme_.CallsOf("report-error"),
              Calls{"report-error 1 \"Recording Stopped\" \"The input device went away.\\nThe audio recorded so far "
                    "has been kept. You can start recording again.\""});
}

TEST_F(EngineRecording, ARecordingIntoAnEmptyDocumentSetsTheTimeReferenceInFrames)
{
    // MakeDocument is not used, since it makes a document with audio in it and this test needs one
    // of zero frames. No loop is needed either, as the recorded sound is not looked at.
    AudioHW::SetChannelMaps({{kDevice, {0}}}, {{kDevice, {0, 1}}});
    AudioHW::Apply(true, true);
    engine_ = std::make_unique<PN::EffectsEngine>(1);
    engine_->AddEffect(boost::make_shared<SourceNode>(2, PNTest::kJackRate, 0, 0.0f), false);
    scheme_.SetSetting("recording-sets-time-reference", true);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Seconds since local midnight, so 01:02:03 gives 3723 and an expected reference of 3723 times
    // the sample rate.
    const double midnight = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    engine_->StartRecording(engine_->Stack().CurrentEffect(), 0, 4800, true, false, "Dummy device");
    ASSERT_TRUE(engine_->IsRecording());
    const PN::SoundEffectPtr node = engine_->Stack().CurrentEffect();
    // Read while the recording still runs: the reference is set at the start, not when it stops.
    const int64_t reference = node->ImportedFormat().metadata.TimeReference();
    // One second of frames is allowed, because the clock was read in whole seconds and a little
    // earlier than the recording began.
    EXPECT_NEAR(double(reference), midnight * PNTest::kJackRate, PNTest::kJackRate);
    engine_->StopRecording();
}

TEST_F(EngineRecording, AMalformedSpeechLocaleIsLoggedAndRecordingGoesOnWithoutIt)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(2, {0}, 0));
    // The replies are Scheme source and go wrong in three ways: not a list, a list that is too
    // short, and a list holding numbers only.
    struct Case {
        const char* name;
        const char* reply;
    } cases[] = {{"a number", "42"}, {"a short list", "'(\"model\" #t)"}, {"wrong types", "'(1 2 3)"}};
    for (const Case& c : cases) {
        // The previous case's recording may still be finishing, and a new one can start only once
        // the engine allows it.
        ASSERT_TRUE(loop_->RunUntil([&] { return engine_->CanRecord(); }, std::chrono::seconds(30))) << c.name;
        scheme_.SetReply("locale-for-real-time-speech-recognition", c.reply);
        // A fresh capture for each case, so a line logged for an earlier reply cannot satisfy a
        // later one.
        PNTest::LogCapture log;
        engine_->StartRecording(engine_->Stack().CurrentEffect(), 0, 4800, true, false, "");
        EXPECT_TRUE(engine_->IsRecording()) << c.name;
        engine_->StopRecording();
        EXPECT_FALSE(AudioHW::InputStreamer().HasDests()) << c.name << ": no stream left recording";
        bool logged = false;
        for (const auto& [level, line] : log.Lines())
            logged = logged || line.find("locale-for-real-time-speech-recognition") != std::string::npos;
        EXPECT_TRUE(logged) << c.name;
    }
}

TEST_F(EngineRecording, AnEditWithOtherAudioStopsTheRecordingBeforeItIsAdded)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(2, {0}, 0));
    std::vector<std::string> events;
    // Both hooks write to one list, which makes the order of stopping and installing visible.
    engine_->SetTransportStoppedHook([&] { events.push_back("stopped"); });
    engine_->SetEffectInstalledHook([&](const PN::SoundEffectPtr&, const PN::SoundEffectPtr&, bool, bool changed) {
        events.push_back(changed ? "installed" : "installed, same audio");
    });
    engine_->StartRecording(engine_->Stack().CurrentEffect(), 0, 0, true, false, "");
    ASSERT_TRUE(engine_->IsRecording());
    // Starting the recording may report events of its own; only those caused by the edit are to be
    // compared.
    events.clear();
    engine_->Undo(); // undo stops first, too
    EXPECT_FALSE(engine_->IsRecording());
    EXPECT_EQ(events, (std::vector<std::string>{"stopped", "installed"}));

    ASSERT_TRUE(loop_->RunUntil([&] { return engine_->CanRecord(); }, std::chrono::seconds(30)));
    engine_->StartRecording(engine_->Stack().CurrentEffect(), 0, 0, true, false, "");
    ASSERT_TRUE(engine_->IsRecording());
    events.clear();
    // A different source node of 1000 frames, so the engine reports the installed effect as
    // changed audio.
    engine_->AddEffect(boost::make_shared<SourceNode>(2, PNTest::kJackRate, 1000, 0.0f), false);
    EXPECT_FALSE(engine_->IsRecording());
    // The stop has to come first and just once, so that the recording no longer writes when the
    // new effect is put in.
    EXPECT_EQ(events, (std::vector<std::string>{"stopped", "installed"}));
}
