// The real-time Whisper recogniser over the tests' stand-in library. The
// tests feed a 48 kHz ramp whose value is the time in seconds, so the
// stand-in knows where each window lies and finds the words scripted on the
// whole recording's timeline ("at" lines, in 10 ms units) that a window
// holds. A program of its own: the library setting names the stand-in.

#include "Speech/WhisperRealtimeRecognizer.h"

#include "Platform/Whisper/WhisperLibrary.h"
#include "Speech/WhisperEngine.h"
#include "Speech/WhisperModel.h"
#include "Speech/support/SpeechTesting.h"
#include "Support/Diagnostics.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

constexpr double kRealtimeRate = 48000;

class WhisperRealtimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv(WhisperLibrary::kPathSetting, PN_WHISPER_STANDIN, 1);
        std::string reason;
        ASSERT_TRUE(WhisperLibrary::Shared(&reason)) << reason;
    }

    void SetUp() override
    {
        setenv("XDG_DATA_HOME", scratch_.Path().c_str(), 1);
        setenv("PN_WHISPER_STANDIN_SCRIPT", (scratch_ / "script").c_str(), 1);
        setenv("PN_WHISPER_STANDIN_RECORD", (scratch_ / "record").c_str(), 1);
        std::filesystem::create_directories(WhisperModelsFolder());
        WriteFile(WhisperModelFile("whisper-base.en"), "not really a model");
    }

    void Script(const std::string& steps) { WriteFile(scratch_ / "script", steps); }
    std::string Record() { return ReadFile(scratch_ / "record"); }

    void AwaitInferences(int count)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (CountRecordLines(Record(), "full ") < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(CountRecordLines(Record(), "full "), count) << Record();
    }

    RealtimeSpeechRecognizerPtr Make(Outcome& outcome, const std::string& model = "whisper-base.en")
    {
        SpeechRecognitionParams params(model, false, "");
        params.language = "";
        params.segmentCallback = [&outcome](const std::vector<SpeechSegment>& batch, bool final, bool tentative) {
            outcome.deliveries.push_back({batch, final, tentative});
        };
        params.errorCallback = [&outcome](const std::string& text) { outcome.errors.push_back(text); };
        return WhisperEngine().CreateRealtimeRecognizer(1, kRealtimeRate, model, params);
    }

    // The ramp from `fed_` on, `seconds` long: each sample is its time in seconds.
    void Feed(RealtimeSpeechRecognizer& recognizer, double seconds)
    {
        std::vector<float> samples(size_t(seconds * kRealtimeRate));
        for (float& sample : samples)
            sample = float(double(fed_++) / kRealtimeRate);
        EXPECT_EQ(recognizer.AcceptSamples(samples.data(), PN::SampleTime(samples.size())), int(samples.size()));
    }

    // `rounds` feeds of `seconds` each, every one waited for until its inference ran.
    void FeedRounds(RealtimeSpeechRecognizer& recognizer, int rounds, double seconds)
    {
        for (int inference = 1; inference <= rounds; ++inference) {
            Feed(recognizer, seconds);
            AwaitInferences(inference);
        }
    }

    void Release(RealtimeSpeechRecognizerPtr& recognizer)
    {
        boost::weak_ptr<RealtimeSpeechRecognizer> weak = recognizer;
        recognizer.reset();
        ASSERT_TRUE(loop_->RunUntil([&] { return weak.expired(); })) << "the recogniser never let go";
        loop_->Settle();
    }

    ScratchFolder scratch_;
    TestMainLoopScope loop_;
    PN::SampleTime fed_ = 0;
};

// 10 ms units on the 16 kHz timeline, as frames of the 48 kHz recording.
PN::SampleTime Frame(int units) { return PN::SampleTime(units) * 160 * 3; }

TEST_F(WhisperRealtimeTest, CommitsSettledWordsAndSendsTheRestAsTentative)
{
    Script("at 50 100 ONE\n"
           "at 200 270 TWO\n"
           "at 280 300 THREE\n" // ends on the commit limit: not before it
           "at 400 450 FOUR\n"
           "at 850 900 FIVE\n");
    Outcome outcome;
    RealtimeSpeechRecognizerPtr recognizer = Make(outcome);
    ASSERT_TRUE(recognizer);
    recognizer->Start();
    FeedRounds(*recognizer, 4, 3);
    recognizer->FinishInput();
    ASSERT_TRUE(loop_->RunUntil([&] { return outcome.Ended(); }));
    Release(recognizer);
    const SpeechSegment one{Frame(50), "ONE"}, two{Frame(200), "TWO"}, three{Frame(280), "THREE"},
        four{Frame(400), "FOUR"}, five{Frame(850), "FIVE"};
    ASSERT_EQ(two.first, 96000); // 16 kHz sample 32,000
    const std::vector<Delivery> expected = {
        {{one, two}, false, false},       // window 0–3 s
        {{three}, false, true},           //
        {{three, four}, false, true},     // 0–6 s: the limit stays at 3 s
        {{three, four, five}, false, true}, // 0–9 s
        {{three, four}, false, false},    // 2–12 s: TWO is not sent again
        {{five}, false, true},            //
        {{five}, true, false},            // the last window commits everything
    };
    EXPECT_EQ(outcome.deliveries, expected);
    EXPECT_TRUE(outcome.errors.empty());
    std::vector<std::pair<std::string, std::string>> windows;
    std::istringstream lines(Record());
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("full ", 0) == 0) {
            const auto fields = RecordFields(line, "full");
            windows.emplace_back(fields.at("start"), fields.at("end"));
            EXPECT_EQ(fields.at("language"), "auto");
            EXPECT_EQ(fields.at("token_timestamps"), "1");
            EXPECT_EQ(fields.at("max_len"), "1");
            EXPECT_EQ(fields.at("no_context"), "1");
            EXPECT_EQ(fields.at("vad"), "0");
        }
    EXPECT_EQ(windows, (std::vector<std::pair<std::string, std::string>>{
                           {"0", "300"}, {"0", "600"}, {"0", "900"}, {"200", "1200"}, {"200", "1200"}}));
}

TEST_F(WhisperRealtimeTest, AnInferenceThatFallsBehindLosesNoWord)
{
    // A word in every half second for 20 s; window edges fall between words.
    std::string script = "wait-call 4 " + (scratch_ / "go") + "\n";
    std::vector<std::string> words;
    for (int k = 0; k < 40; ++k) {
        words.push_back("W" + std::to_string(k));
        script += "at " + std::to_string(50 * k + 5) + " " + std::to_string(50 * k + 40) + " " + words.back() + "\n";
    }
    Script(script);
    Outcome outcome;
    RealtimeSpeechRecognizerPtr recognizer = Make(outcome);
    recognizer->Start();
    FeedRounds(*recognizer, 4, 3);
    Feed(*recognizer, 8); // while the fourth inference is held
    WriteFile(scratch_ / "go", "");
    recognizer->FinishInput();
    ASSERT_TRUE(loop_->RunUntil([&] { return outcome.Ended(); }));
    Release(recognizer);
    std::vector<std::string> committed;
    for (const Delivery& delivery : outcome.deliveries)
        if (!delivery.tentative)
            for (const SpeechSegment& segment : delivery.batch)
                committed.push_back(segment.second);
    EXPECT_EQ(committed, words);
    EXPECT_TRUE(outcome.errors.empty());
}

// Rounds of 3.1 s, as a recording's blocks seldom add up to exactly 3 s:
// each round runs one inference, its window a little longer than 10 s, and a
// word that began before a commit point and was still tentative there is
// read whole by the next window, once, at its own place.
TEST_F(WhisperRealtimeTest, AWordAcrossTheCommitPointIsReadWholeByTheNextWindow)
{
    Script("at 100 150 EARLY\n"
           "at 530 550 ACROSS\n" // across the fourth window's limit, 5.4 s
           "at 845 855 LATE\n"   // across the fifth's, 8.5 s
           "at 1400 1450 LAST\n");
    Outcome outcome;
    RealtimeSpeechRecognizerPtr recognizer = Make(outcome);
    recognizer->Start();
    FeedRounds(*recognizer, 5, 3.1);
    recognizer->FinishInput();
    ASSERT_TRUE(loop_->RunUntil([&] { return outcome.Ended(); }));
    Release(recognizer);
    std::vector<SpeechSegment> committed;
    for (const Delivery& delivery : outcome.deliveries)
        if (!delivery.tentative)
            committed.insert(committed.end(), delivery.batch.begin(), delivery.batch.end());
    EXPECT_EQ(committed, (std::vector<SpeechSegment>{
                             {Frame(100), "EARLY"}, {Frame(530), "ACROSS"}, {Frame(845), "LATE"}, {Frame(1400), "LAST"}}));
    EXPECT_EQ(CountRecordLines(Record(), "full "), 6) << "five rounds and the last window:\n" << Record();
    EXPECT_TRUE(outcome.errors.empty());
}

TEST_F(WhisperRealtimeTest, EndsWithOneBatchOrOneError)
{
    struct Case {
        const char* name;
        std::string model;
        std::string script;
        int seconds; // fed before the input is finished
        std::vector<Delivery> deliveries;
        std::vector<std::string> errors;
    } cases[] = {
        {"finished before any sample", "whisper-base.en", "", 0, {{{}, true, false}}, {}},
        {"no model file", "whisper-tiny", "", 0, {}, {"Couldn't init Whisper."}},
        {"inference fails", "whisper-base.en", "result -1\n", 3, {}, {"Whisper failed to process the audio."}},
    };
    for (const Case& c : cases) {
        Script(c.script);
        std::filesystem::remove(scratch_ / "record");
        Outcome outcome;
        RealtimeSpeechRecognizerPtr recognizer = Make(outcome, c.model);
        auto* whisper = dynamic_cast<SpeechRecognizerWhisperRealtime*>(recognizer.get());
        ASSERT_TRUE(whisper) << c.name;
        recognizer->Start();
        if (c.seconds)
            Feed(*recognizer, c.seconds);
        else
            recognizer->FinishInput();
        ASSERT_TRUE(loop_->RunUntil([&] { return outcome.Ended(); })) << c.name;
        // The worker has ended: nothing keeps what is fed from now on.
        for (int i = 0; i < 3; ++i)
            Feed(*recognizer, 1);
        EXPECT_EQ(whisper->PendingSampleCount(), 0u) << c.name;
        Release(recognizer);
        EXPECT_EQ(outcome.deliveries, c.deliveries) << c.name;
        EXPECT_EQ(outcome.errors, c.errors) << c.name;
    }
}

// A word that the end of the input cuts short: the model times its end past
// the last sample (the stand-in gives each onset 50 ms), and the last window
// commits it all the same.
TEST_F(WhisperRealtimeTest, TheLastWindowCommitsAWordCutShortByTheEnd)
{
    Script("onsets 0.5 CUT\n"); // the ramp passes 0.5 at 0.5 s
    Outcome outcome;
    RealtimeSpeechRecognizerPtr recognizer = Make(outcome);
    recognizer->Start();
    Feed(*recognizer, 0.52);
    recognizer->FinishInput();
    ASSERT_TRUE(loop_->RunUntil([&] { return outcome.Ended(); }));
    Release(recognizer);
    EXPECT_EQ(outcome.deliveries, (std::vector<Delivery>{{{{Frame(50), "CUT"}}, true, false}}));
    EXPECT_TRUE(outcome.errors.empty());
}

TEST_F(WhisperRealtimeTest, AStopDeliversNothingMore)
{
    Script("wait " + (scratch_ / "go") + "\nat 50 100 ONE\n");
    Outcome outcome;
    RealtimeSpeechRecognizerPtr recognizer = Make(outcome);
    recognizer->Start();
    Feed(*recognizer, 3);
    AwaitInferences(1);
    recognizer->Stop();
    WriteFile(scratch_ / "go", "");
    Release(recognizer);
    EXPECT_TRUE(outcome.deliveries.empty());
    EXPECT_TRUE(outcome.errors.empty());
}

} // namespace
