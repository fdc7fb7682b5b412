// The streaming recogniser and the Zipformer and Nemotron engines over the
// tests' stand-in sherpa-onnx library, scripted per decoding step with a
// growing text and its timed tokens: which words are handed on when, the
// flush at the end, stopping, failures, and the recording tee feeding it from
// a reading thread. A program of its own: the library setting names the
// stand-in for the whole process.

#include "Speech/SherpaStreamingRecognizer.h"

#include "EffectStack/support/GraphTesting.h"
#include "Platform/Sherpa/SherpaLibrary.h"
#include "SoundFile/SoundDataSource.h"
#include "Speech/SherpaModels.h"
#include "Speech/SherpaOnlineEngines.h"
#include "Speech/SpeechRecognizerEngines.h"
#include "Speech/SpeechRecognizerSource.h"
#include "Speech/support/SpeechTesting.h"
#include "Support/Diagnostics.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

namespace fs = std::filesystem;

const std::string kStreamingMark = "\xE2\x96\x81"; // U+2581, the start of a word
const std::string kModel = "zipformer-rt-en";

class StreamingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv(SherpaLibrary::kPathSetting, PN_SHERPA_STANDIN, 1);
        std::string reason;
        ASSERT_TRUE(SherpaLibrary::Shared(&reason)) << reason;
        RegisterSpeechRecognizerEngines();
    }

    void SetUp() override
    {
        setenv("XDG_DATA_HOME", scratch_.Path().c_str(), 1);
        setenv("PN_SHERPA_STANDIN_SCRIPT", (scratch_ / "script").c_str(), 1);
        setenv("PN_SHERPA_STANDIN_RECORD", (scratch_ / "record").c_str(), 1);
        Install(kModel);
    }

    static void Install(const std::string& id)
    {
        fs::create_directories(SherpaModelFolder(id));
        for (const std::string& path :
             {SherpaEncoderPath(id), SherpaDecoderPath(id), SherpaJoinerPath(id), SherpaTokensPath(id)})
            WriteFile(path, "not really a model");
    }
    void Script(const std::string& steps) { WriteFile(scratch_ / "script", steps); }
    std::string Record() { return ReadFile(scratch_ / "record"); }

    // Polls the stand-in's record (bounded: a limit on a hang, not a timing).
    void AwaitLines(const std::string& prefix, int count)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (CountRecordLines(Record(), prefix) < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(CountRecordLines(Record(), prefix), count) << Record();
    }

    boost::shared_ptr<SpeechRecognizerSherpaOnlineStreaming> Make(Outcome& outcome, double rate,
                                                                  const std::string& model = kModel)
    {
        return boost::make_shared<SpeechRecognizerSherpaOnlineStreaming>(
            1, rate, model,
            [&outcome](const std::vector<SpeechSegment>& batch, bool final, bool tentative) {
                outcome.deliveries.push_back({batch, final, tentative});
            },
            [&outcome](const std::string& text) { outcome.errors.push_back(text); });
    }

    static void Feed(RealtimeSpeechRecognizer& recognizer, size_t count, float value = 0.25f)
    {
        const std::vector<float> samples(count, value);
        EXPECT_EQ(recognizer.AcceptSamples(samples.data(), PN::SampleTime(count)), int(count));
    }

    // Lets go of the recogniser and runs the main thread until every holder has.
    void Release(boost::shared_ptr<SpeechRecognizerSherpaOnlineStreaming>& recognizer)
    {
        boost::weak_ptr<SpeechRecognizerSherpaOnlineStreaming> weak = recognizer;
        recognizer.reset();
        ASSERT_TRUE(loop_->RunUntil([&] { return weak.expired(); })) << "the recogniser never let go";
        loop_->Settle();
    }

    ScratchFolder scratch_;
    TestMainLoopScope loop_;
};

TEST_F(StreamingTest, HoldsTheLastWordBackUntilALaterWordOrTheEnd)
{
    const std::string hello = "0.5:" + kStreamingMark + "HE 0.6:LLO";
    Script("online HELLO|" + hello + "\n" +                                 // one word: held back
           "online HELLO WORLD|" + hello + " 1.0:" + kStreamingMark + "WORLD\n" +    // HELLO goes
           "online HELLO WORLD|" + hello + " 1.0:" + kStreamingMark + "WORLD\n" +    // unchanged
           "online HELLO WORD|" + hello + " 1.0:" + kStreamingMark + "WORD\n");      // only the held word changed
    Outcome outcome;
    auto recognizer = Make(outcome, 48000);
    recognizer->Start();
    for (int step = 1; step <= 4; ++step) {
        Feed(*recognizer, 4800);
        AwaitLines("online decode", step);
        loop_->Settle();
        if (step < 2) {
            EXPECT_TRUE(outcome.deliveries.empty()) << "after step " << step;
        }
    }
    recognizer->FinishInput();
    Feed(*recognizer, 4800); // after the end: acknowledged and dropped
    ASSERT_TRUE(loop_->RunUntil([&] { return outcome.Ended(); }));
    Release(recognizer);
    // 0.5f − 0.3f and 1.0f − 0.3f lie just below 0.2 and 0.7.
    const std::vector<Delivery> expected = {{{{9599, "HELLO"}}, false, false}, {{{33599, "WORD"}}, true, false}};
    EXPECT_EQ(outcome.deliveries, expected);
    EXPECT_TRUE(outcome.errors.empty());
    // 4 × 4800 samples at 48 kHz make 6400 at 16 kHz, then a second of silence.
    EXPECT_EQ(CountRecordLines(Record(), "online accept rate=16000 samples=1600 "), 4) << Record();
    EXPECT_EQ(CountRecordLines(Record(), "online accept rate=16000 samples=16000 sum=0"), 1) << Record();
    EXPECT_EQ(CountRecordLines(Record(), "online input finished"), 1);
    EXPECT_EQ(CountRecordLines(Record(), "destroy online stream"), 1);
    EXPECT_EQ(CountRecordLines(Record(), "destroy online recognizer"), 1);
}

TEST_F(StreamingTest, FinishingWithoutSamplesFeedsSilenceAndEndsWithAnEmptyBatch)
{
    struct Case {
        std::string model;
        std::string dim;
    } cases[] = {{"zipformer-rt-en", "80"}, {"nemotron-rt-160", "128"}};
    for (const Case& c : cases) {
        Install(c.model);
        fs::remove(scratch_ / "record");
        Outcome outcome;
        auto recognizer = Make(outcome, 44100, c.model);
        recognizer->Start();
        recognizer->FinishInput();
        ASSERT_TRUE(loop_->RunUntil([&] { return outcome.Ended(); })) << c.model;
        Release(recognizer);
        EXPECT_EQ(outcome.deliveries, (std::vector<Delivery>{{{}, true, false}})) << c.model;
        const std::string record = Record();
        EXPECT_EQ(CountRecordLines(record, "online accept "), 1) << record;
        EXPECT_EQ(CountRecordLines(record, "online accept rate=16000 samples=16000 sum=0"), 1) << record;
        const auto fields = RecordFields(record, "online recognizer");
        EXPECT_EQ(fields.at("rate"), "16000") << c.model;
        EXPECT_EQ(fields.at("dim"), c.dim) << c.model;
        EXPECT_EQ(fields.at("encoder"), SherpaEncoderPath(c.model));
        EXPECT_EQ(fields.at("joiner"), SherpaJoinerPath(c.model));
        EXPECT_EQ(fields.at("tokens"), SherpaTokensPath(c.model));
        EXPECT_EQ(fields.at("threads"), "3");
        EXPECT_EQ(fields.at("provider"), "cpu");
        EXPECT_EQ(fields.at("decoding"), "greedy_search");
        EXPECT_EQ(fields.at("endpoint"), "0");
        EXPECT_EQ(fields.at("type"), "(null)");
    }
}

TEST_F(StreamingTest, AStopDropsCallsAlreadyPosted)
{
    Script("online A B C|1.0:A 2.0:B 3.0:C\n");
    Outcome outcome;
    auto recognizer = Make(outcome, 16000);
    recognizer->Start();
    Feed(*recognizer, 1600);
    AwaitLines("online decode", 1);
    recognizer->FinishInput();
    AwaitLines("online input finished", 1);
    recognizer->Stop();
    Release(recognizer);
    EXPECT_TRUE(outcome.deliveries.empty());
    EXPECT_TRUE(outcome.errors.empty());
}

TEST_F(StreamingTest, FailuresReportOnceAndKeepNoSamples)
{
    struct Case {
        const char* name;
        std::string script;
        bool deleteModel;
        std::string error;
    } cases[] = {
        {"model deleted before the start", "", true, "Streaming model not installed: " + kModel},
        {"no stream", "nostream 1\n", false, "Couldn't create sherpa-onnx online stream."},
    };
    for (const Case& c : cases) {
        Install(kModel);
        Script(c.script);
        Outcome outcome;
        SpeechRecognitionParams params(kModel, false, "");
        params.segmentCallback = [&outcome](const std::vector<SpeechSegment>& batch, bool final, bool tentative) {
            outcome.deliveries.push_back({batch, final, tentative});
        };
        params.errorCallback = [&outcome](const std::string& text) { outcome.errors.push_back(text); };
        RealtimeSpeechRecognizerPtr made = ZipformerEngine().CreateRealtimeRecognizer(1, 16000, kModel, params);
        auto recognizer = boost::dynamic_pointer_cast<SpeechRecognizerSherpaOnlineStreaming>(made);
        made.reset();
        ASSERT_TRUE(recognizer) << c.name;
        if (c.deleteModel) {
            ASSERT_TRUE(DeleteSherpaModel(kModel));
        }
        recognizer->Start();
        ASSERT_TRUE(loop_->RunUntil([&] { return outcome.Ended(); })) << c.name;
        for (int i = 0; i < 100; ++i)
            Feed(*recognizer, 4096);
        EXPECT_EQ(recognizer->PendingSampleCount(), 0u) << c.name;
        Release(recognizer);
        EXPECT_EQ(outcome.errors, std::vector<std::string>{c.error}) << c.name;
        EXPECT_TRUE(outcome.deliveries.empty()) << c.name;
    }
    // The engine makes no recogniser for a model that is not installed.
    ASSERT_TRUE(DeleteSherpaModel(kModel));
    EXPECT_FALSE(ZipformerEngine().CreateRealtimeRecognizer(1, 16000, kModel, {}));
    EXPECT_FALSE(ZipformerEngine().CreateRealtimeRecognizer(1, 16000, "parakeet-v2", {}));
}

// The recording side pulls the tee in slices on a thread of its own while the
// main thread finishes or stops recognition (run it under ThreadSanitizer).
TEST_F(StreamingTest, FedThroughTheRecordingTee)
{
    for (const bool stop : {false, true}) {
        // One result line: how many decoding steps the stand-in makes depends on
        // how the reader's slices meet the worker, and the words must not.
        Script("online ONE TWO|0.5:ONE 0.9:TWO\n");
        fs::remove(scratch_ / "record");
        std::vector<std::vector<float>> channels(2, std::vector<float>(48000 * 3, 0.1f));
        auto data = std::make_shared<MemoryData>(48000.0, std::move(channels));
        std::vector<SpeechSegment> firm;
        bool flushed = false;
        auto tee = std::make_shared<SpeechRecognizerSource>(
            std::make_shared<SoundDataSource>(data, false, 0), 1, kModel, false, "",
            [&firm](const std::vector<SpeechSegment>& batch) { firm.insert(firm.end(), batch.begin(), batch.end()); },
            [](const std::vector<SpeechSegment>&) {});
        ASSERT_TRUE(tee->IsRecognizing());
        std::thread reader([tee] {
            std::vector<float> slice(4096 * 2);
            while (tee->GetSamples(slice.data(), 4096) > 0) {
            }
        });
        if (stop) {
            tee.reset(); // stops the recogniser while the reader may still pull
            reader.join();
            loop_->Settle();
            // The stopped worker lets go on its own; the process must outlive it.
            AwaitLines("destroy online recognizer", 1);
            continue;
        }
        reader.join();
        tee->FinishInput([&flushed] { flushed = true; });
        ASSERT_TRUE(loop_->RunUntil([&] { return flushed; }));
        EXPECT_EQ(firm, (std::vector<SpeechSegment>{{9599, "ONE"}, {28799, "TWO"}}));
        tee.reset();
        loop_->Settle();
    }
}

} // namespace
