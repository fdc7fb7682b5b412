// The Whisper recogniser and engine over the tests' stand-in library, loaded
// through the program's own loader: how whisper's segments become timed
// words, what whisper is given, batches while it runs, stopping, failures and
// the log hook. A program of its own: the library setting names the stand-in
// for the whole process.

#include "Speech/WhisperRecognizer.h"

#include "EffectStack/support/GraphTesting.h"
#include "Platform/Whisper/WhisperLibrary.h"
#include "Speech/WhisperEngine.h"
#include "Speech/WhisperModel.h"
#include "Speech/support/SpeechTesting.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

class WhisperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv(WhisperLibrary::kPathSetting, PN_WHISPER_STANDIN, 1);
        std::string reason;
        ASSERT_TRUE(WhisperLibrary::Shared(&reason)) << reason;
    }

    // XDG_DATA_HOME has to point at the scratch folder before the models folder is asked for, or
    // the folder and the fake model would be created outside it. Only whisper-base.en is
    // installed; a test that names another model must install it or expect the initialisation to
    // fail.
    void SetUp() override
    {
        setenv("XDG_DATA_HOME", scratch_.Path().c_str(), 1);
        setenv("PN_WHISPER_STANDIN_SCRIPT", (scratch_ / "script").c_str(), 1);
        setenv("PN_WHISPER_STANDIN_RECORD", (scratch_ / "record").c_str(), 1);
        std::filesystem::create_directories(WhisperModelsFolder());
        InstallModelFile("whisper-base.en");
    }

    void InstallModelFile(const std::string& model) { WriteFile(WhisperModelFile(model), "not really a model"); }
    void Script(const std::string& steps) { WriteFile(scratch_ / "script", steps); }
    std::string Record() { return ReadFile(scratch_ / "record"); }

    // One channel of a 440 Hz sine at half amplitude, `frames` long at `rate`. At rate 0 the
    // division makes every sample NaN, which is fine for the one case that uses it: there the rate
    // itself is to be refused.
    static SoundDataPtr Sound(double rate, PN::SampleTime frames)
    {
        std::vector<std::vector<float>> channels(1, std::vector<float>(size_t(frames)));
        for (size_t i = 0; i < channels[0].size(); ++i)
            channels[0][i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / rate));
        return std::make_shared<MemoryData>(rate, std::move(channels));
    }

    // Returns the recogniser unstarted, so that a test can hold it and choose when to start or
    // stop it.
    boost::shared_ptr<SpeechRecognizerWhisper> Make(Outcome& outcome, SoundDataPtr data,
                                                    const std::string& model = "whisper-base.en",
                                                    PN::SampleTime start = 0, bool useVad = false,
                                                    const std::string& language = "")
    {
        return boost::make_shared<SpeechRecognizerWhisper>(
            data, model,
            [&outcome](const std::vector<SpeechSegment>& batch, bool final, bool tentative) {
                // All three values are kept. The expected lists in this file mostly write just the
                // batch and the final flag, which leaves `tentative` at its default.
                outcome.deliveries.push_back({batch, final, tentative});
            },
            [&outcome](const std::string& text) { outcome.errors.push_back(text); }, start, useVad, language);
    }

    // Starts a recogniser and runs the main thread until it has ended and let go.
    void Run(Outcome& outcome, SoundDataPtr data, const std::string& model = "whisper-base.en", PN::SampleTime start = 0,
             bool useVad = false, const std::string& language = "")
    {
        // The weak pointer watches the recogniser without keeping it alive. The only strong
        // reference held here goes at the end of the inner block, so from then on the recogniser
        // lives only as long as its own work holds it, and expiry means that it has finished and
        // been released.
        boost::weak_ptr<SpeechRecognizerWhisper> weak;
        {
            auto recognizer = Make(outcome, std::move(data), model, start, useVad, language);
            weak = recognizer;
            recognizer->Start();
        }
        ASSERT_TRUE(loop_->RunUntil([&] { return weak.expired(); })) << "the recogniser never let go";
        // Lets work still queued on the main loop run, so that a late or surplus delivery is in
        // the outcome before the caller checks it.
        loop_->Settle();
    }

    // Declared before loop_ and so destroyed after it: the folder is still there while the loop is
    // taken down.
    ScratchFolder scratch_;
    TestMainLoopScope loop_;
};

} // namespace

// A scripted segment gives its start, end and DTW time in 10 ms units, then its text. At 16 kHz a
// unit is 160 frames, so DTW time 60 becomes frame 9600. A word not later than the one before it
// is moved to 160 frames after it: times 100, 100 and 90 give 16000, 16160 and 16320. Without a
// "progress" step the words come in the final batch; with one they come at once, and the final
// batch is empty.
TEST_F(WhisperTest, SegmentsBecomeTimedWords)
{
    struct Case {
        const char* name;
        double rate;
        PN::SampleTime start;
        std::string script;
        std::vector<Delivery> expected;
    } cases[] = {
        {"blank audio gives nothing, one leading space goes", 16000, 0,
         "segment 0 50 20  [BLANK_AUDIO]\nsegment 50 90 60   word\nsegment 90 99 95 \n",
         {{{{9600, " word"}}, true}}},
        {"two words on one frame come 10 ms apart", 16000, 0,
         "segment 100 120 100 one\nsegment 100 120 100 two\nsegment 100 120 90 three\n",
         {{{{16000, "one"}, {16160, "two"}, {16320, "three"}}, true}}},
        {"no correction after a word at frame 0", 16000, 0, "segment 0 10 0 a\nsegment 0 10 0 b\n",
         {{{{0, "a"}, {0, "b"}}, true}}},
        {"a negative DTW time takes the segment start", 16000, 0, "segment 30 40 -1 late\n",
         {{{{4800, "late"}}, true}}},
        {"start 48000 at 48 kHz puts t = 100 at frame 96000", 48000, 48000, "segment 100 110 100 second\n",
         {{{{96000, "second"}}, true}}},
        {"the correction restarts with every batch", 16000, 0,
         "segment 100 120 100 one\nprogress\nsegment 100 120 100 two\nprogress\n",
         {{{{16000, "one"}}, false}, {{{16000, "two"}}, false}, {{}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        Outcome outcome;
        // Two seconds of sound, so that the case starting at frame 48000 still has a second left.
        // Its word at t = 100 lies one second after the start: 48000 + 48000 = 96000.
        Run(outcome, Sound(c.rate, PN::SampleTime(c.rate) * 2), "whisper-base.en", c.start);
        EXPECT_EQ(outcome.deliveries, c.expected);
        // The message is evaluated only when the check fails, so front() is never called on an
        // empty list.
        EXPECT_TRUE(outcome.errors.empty()) << outcome.errors.front();
    }
}

// The expected count is (frames - start) * 16000 / rate: for the last case (96000 - 48000) / 3 =
// 16000. The check allows two samples either way, as resampling need not end on an exact count.
TEST_F(WhisperTest, WhisperHearsTheSoundAt16kHz)
{
    struct Case {
        double rate;
        PN::SampleTime frames;
        PN::SampleTime start;
        int expectedSamples;
    } cases[] = {
        {16000, 16000, 0, 16000},
        {16000, 24000, 8000, 16000},
        {44100, 44100, 0, 16000},
        {48000, 96000, 48000, 16000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz from frame " << c.start);
        // The record is cleared for each case, so that the "full" line read below belongs to this
        // run and not to an earlier one.
        std::filesystem::remove(scratch_ / "record");
        Script("");
        Outcome outcome;
        SoundDataPtr data = Sound(c.rate, c.frames);
        Run(outcome, data, "whisper-base.en", c.start);
        const auto full = RecordFields(Record(), "full");
        const int seen = std::stoi(full.at("samples"));
        EXPECT_NEAR(seen, c.expectedSamples, 2);
        // Only at 16 kHz can the sums be compared, since resampling changes the values. The sum
        // starts at c.start because whisper is given nothing from before it.
        if (c.rate == 16000) { // read as it is: the same samples
            std::vector<float> samples(size_t(c.frames));
            data->GetSamples(samples.data(), 0, c.frames);
            double sum = 0;
            for (size_t i = size_t(c.start); i < samples.size(); ++i)
                sum += samples[i];
            EXPECT_NEAR(std::stod(full.at("sum")), sum, 1e-3);
        }
        // Calling ReadInput directly must give as many samples as whisper received in the run,
        // which ties the function to what the recogniser really passes on.
        const std::vector<float> input = SpeechRecognizerWhisper::ReadInput(data, c.start);
        EXPECT_EQ(int(input.size()), seen);
    }
}

// max_len 1 together with split_on_word makes whisper end a segment after each word, and token
// timestamps are what that splitting works from. The recogniser's one word per segment rests on
// these three, so they are checked for every model, while each case lists only the fields that
// depend on its model, language or VAD choice. An empty language must arrive as "auto".
TEST_F(WhisperTest, WhisperIsAskedForOneTimedWordASegment)
{
    struct Case {
        std::string model;
        bool useVad;
        std::string language;
        std::string preset; // what the context was made with
        std::map<std::string, std::string> full;
    } cases[] = {
        {"whisper-base.en", false, "", "5", {{"language", "auto"}, {"vad", "0"}}},
        {"whisper-large", true, "fr", "12",
         {{"language", "fr"}, {"vad", "1"}, {"threshold", "0.5"}, {"min_speech", "150"}, {"min_silence", "1000"},
          {"max_speech", "60"}, {"pad", "30"}, {"overlap", "0.1"}}},
        {"whisper-large-v3-turbo", false, "de", "14", {{"language", "de"}}},
        // Not "whisper-" and longer: the whole id is the short name, without a preset.
        {"custom", false, "", "0", {{"language", "auto"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        std::filesystem::remove(scratch_ / "record");
        InstallModelFile(c.model);
        Script("");
        Outcome outcome;
        Run(outcome, Sound(16000, 1600), c.model, 0, c.useVad, c.language);
        const auto init = RecordFields(Record(), "init");
        EXPECT_EQ(init.at("path"), WhisperModelFile(c.model));
        EXPECT_EQ(init.at("dtw"), "1");
        EXPECT_EQ(init.at("preset"), c.preset);
        // Not const, because the loop below uses operator[]: a field missing from the record then
        // reads as an empty string and fails the comparison by name, where at() would throw and
        // end the test.
        auto full = RecordFields(Record(), "full");
        EXPECT_EQ(full.at("strategy"), "0");
        EXPECT_EQ(full.at("threads"), "4"); // the library's default stays
        EXPECT_EQ(full.at("print_progress"), "0");
        EXPECT_EQ(full.at("token_timestamps"), "1");
        EXPECT_EQ(full.at("max_len"), "1");
        EXPECT_EQ(full.at("split_on_word"), "1");
        for (const auto& [key, value] : c.full)
            EXPECT_EQ(full[key], value) << key;
        if (c.useVad) { // passed on as it is, though no file lies there
            // The VAD model is expected beside the running executable, whose path Linux gives
            // through /proc/self/exe.
            EXPECT_EQ(full.at("vad_model"), (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                             "ggml-silero-v6.2.0.bin")
                                                .string());
        }
        // Run returns only after the recogniser is gone, so by now the whisper context must have
        // been freed.
        EXPECT_NE(Record().find("\nfree\n"), std::string::npos);
    }
}

// The script halts at "wait" until the gate file exists. That holds the inference open between its
// two words, so the first batch can be seen to arrive before whisper has finished.
TEST_F(WhisperTest, BatchesArriveWhileWhisperRuns)
{
    const std::string gate = scratch_ / "gate";
    Script("segment 10 20 10 early\nprogress\nwait " + gate + "\nsegment 30 40 30 late\nprogress\n");
    Outcome outcome;
    auto recognizer = Make(outcome, Sound(16000, 16000));
    recognizer->Start();
    ASSERT_TRUE(loop_->RunUntil([&] { return !outcome.deliveries.empty(); }));
    // whisper_full is still waiting at the gate.
    EXPECT_EQ(RecordFields(Record(), "end").size(), 0u);
    // DTW time 10 is 10 * 160 = frame 1600, in a batch that is not final.
    EXPECT_EQ(outcome.deliveries, (std::vector<Delivery>{{{{1600, "early"}}, false}}));
    // Creating the file opens the gate. The second word follows in its own batch, and the empty
    // final batch then marks the end.
    WriteFile(gate, "");
    ASSERT_TRUE(loop_->RunUntil([&] { return outcome.Ended(); }));
    EXPECT_EQ(outcome.deliveries, (std::vector<Delivery>{
                                      {{{1600, "early"}}, false}, {{{4800, "late"}}, false}, {{}, true}}));
}

// The first batch proves that the inference is running, and the closed gate keeps it there while
// Stop is called. Opening the gate earlier would let "late" race with the stop.
TEST_F(WhisperTest, AStopDuringTheInferenceEndsItSilently)
{
    const std::string gate = scratch_ / "gate";
    Script("segment 10 20 10 early\nprogress\nwait " + gate + "\nsegment 30 40 30 late\nencoder\nprogress\n");
    Outcome outcome;
    boost::weak_ptr<SpeechRecognizerWhisper> weak;
    {
        auto recognizer = Make(outcome, Sound(16000, 16000));
        weak = recognizer;
        recognizer->Start();
        ASSERT_TRUE(loop_->RunUntil([&] { return !outcome.deliveries.empty(); }));
        // The last strong reference held here goes right after this call, with the inference still
        // waiting, so the recogniser has to keep itself alive until whisper has returned.
        recognizer->Stop();
    }
    WriteFile(gate, "");
    ASSERT_TRUE(loop_->RunUntil([&] { return weak.expired(); }));
    loop_->Settle();
    // The three lines must follow one another: the encoder step is answered with 0, the call ends
    // with -6 and the context is freed, so an aborted run releases it too.
    EXPECT_NE(Record().find("encoder 0\nend -6\nfree\n"), std::string::npos) << Record();
    // The aborted inference's failure is not reported either.
    EXPECT_EQ(outcome.deliveries, (std::vector<Delivery>{{{{1600, "early"}}, false}}));
    EXPECT_TRUE(outcome.errors.empty());
}

// The first two cases script a word as well, to show that a failure delivers nothing of what was
// recognised, not even an empty final batch. Exactly one error is expected each time.
// "whisper-tiny" fails because SetUp never installs it.
TEST_F(WhisperTest, FailuresReachTheErrorCallbackAlone)
{
    struct Case {
        const char* name;
        std::string model;
        double rate;
        std::string script;
        std::string error;
    } cases[] = {
        {"missing model", "whisper-tiny", 16000, "segment 0 1 0 x\n", "Couldn't init Whisper."},
        {"whisper fails", "whisper-base.en", 16000, "segment 0 1 0 x\nresult 3\n",
         "Whisper failed to process the audio."},
        {"refused rate", "whisper-base.en", 0, "", "Whisper speech recognition failed: Bad sample rate."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        Outcome outcome;
        Run(outcome, Sound(c.rate, 1000), c.model);
        EXPECT_EQ(outcome.errors, std::vector<std::string>{c.error});
        EXPECT_TRUE(outcome.deliveries.empty());
    }
}

// Text is gathered over several calls until a newline ends the line, and comes out once with the
// "[whisper]" mark. In these cases levels 2, 3 and 4 are kept, 0 and 5 are logged as 2, and a line
// of level 1 is dropped. The doubled backslash puts a literal \n into the script as part of the
// logged text, while a plain newline ends a script step.
TEST_F(WhisperTest, WhisperLogLinesReachTheLog)
{
    struct Case {
        std::string steps;
        int level; // -1: nothing logged
        std::string line;
    } cases[] = {
        {"log 3 careful\\n", 3, "[whisper] careful"},
        {"log 4 broken\\n", 4, "[whisper] broken"},
        {"log 2 plain\\n", 2, "[whisper] plain"},
        {"log 0 unmarked\\n", 2, "[whisper] unmarked"},
        {"log 1 chatter\\n", -1, "chatter"},
        // The call that ends the line decides its level.
        {"log 4 first half, \nlog 5 second half\\n", 2, "[whisper] first half, second half"},
        {"log 2 opened \nlog 3 closed\\n", 3, "[whisper] opened closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        Script(c.steps + "\n");
        // Made before the run so that it catches everything logged in it. Lines without the mark
        // are skipped below, since other code may log too.
        LogCapture log;
        Outcome outcome;
        Run(outcome, Sound(16000, 1600));
        std::vector<std::pair<int, std::string>> whisperLines;
        for (const auto& [level, line] : log.Lines())
            if (line.find("[whisper]") != std::string::npos)
                whisperLines.emplace_back(static_cast<int>(level), line);
        if (c.level < 0) {
            EXPECT_TRUE(whisperLines.empty()) << whisperLines.front().second;
        } else {
            // Fatal, because the lines after it index the first element.
            ASSERT_EQ(whisperLines.size(), 1u);
            EXPECT_EQ(whisperLines[0].first, c.level);
            EXPECT_NE(whisperLines[0].second.find(c.line), std::string::npos) << whisperLines[0].second;
        }
    }
}

// Three rules: a model whose name ends in ".en" offers English alone, another whisper model offers
// the library's languages after an "auto" entry, and a name without the whisper prefix offers
// none. The expected list goes by English name and not by code, which puts "ht" before "es".
TEST_F(WhisperTest, TheEngineOffersTheLibrarysLanguages)
{
    SpeechRecognizerEngine& engine = WhisperEngine();
    ASSERT_EQ(engine.IsAvailable(), __builtin_cpu_supports("avx") != 0);
    using Languages = SpeechRecognizerEngine::Languages;
    struct Case {
        std::string model;
        Languages languages;
    } cases[] = {
        {"whisper-small.en", {{"en", "English"}}},
        {"whisper-small",
         {{"auto", "Automatic"}, {"en", "English"}, {"de", "German"}, {"ht", "Haitian Creole"}, {"es", "Spanish"}}},
        {"sherpa-small", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine.ModelLanguages(c.model), c.languages) << c.model;
}

TEST_F(WhisperTest, TheEngineMakesRecognizersForNamedModels)
{
    if (!__builtin_cpu_supports("avx")) {
        GTEST_SKIP() << "no AVX: the engine is unavailable here";
    }
    SpeechRecognizerEngine& engine = WhisperEngine();
    SpeechRecognitionParams params("whisper-base.en", false, "");
    // Sound and start are valid here, so the empty model name alone must be what yields no
    // recogniser.
    EXPECT_FALSE(engine.CreateRecognizer(Sound(16000, 1600), "", params, 0));
    Outcome outcome;
    params.segmentCallback = [&outcome](const std::vector<SpeechSegment>& batch, bool final, bool tentative) {
        outcome.deliveries.push_back({batch, final, tentative});
    };
    Script("segment 10 20 10 hello\n");
    // Starting at frame 160 shows that the engine passes the start on: the word's own time is 10 *
    // 160 = 1600, and it is delivered at 1760.
    SpeechRecognizerPtr recognizer = engine.CreateRecognizer(Sound(16000, 16000), "whisper-base.en", params, 160);
    ASSERT_TRUE(recognizer);
    recognizer->Start();
    ASSERT_TRUE(loop_->RunUntil([&] { return outcome.Ended(); }));
    EXPECT_EQ(outcome.deliveries, (std::vector<Delivery>{{{{1760, "hello"}}, true}}));
}

// Needs no fixture, as it opens libraries by path and does not use the shared one. A refusal must
// return null and also give a reason that names the path or the version, so each case lists the
// parts to look for.
TEST(WhisperLibrary, OnlyLibrariesItCanUseAreOpened)
{
    struct Case {
        const char* name;
        std::string path;
        const char* version; // what the stand-in says it is
        std::vector<std::string> reasonHas;
    } cases[] = {
        {"absent", "/nonexistent/libwhisper.so", nullptr,
         {"\"/nonexistent/libwhisper.so\"", WhisperLibrary::kPathSetting}},
        {"too old", PN_WHISPER_STANDIN, "1.8.0", {"version \"1.8.0\"", "1.8.1 to 1.9.3"}},
        {"too new", PN_WHISPER_STANDIN, "1.10.0", {"version \"1.10.0\""}},
        {"not a library", "/proc/self/status", nullptr, {"\"/proc/self/status\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.version)
            setenv("PN_WHISPER_STANDIN_VERSION", c.version, 1);
        std::string reason;
        // A fresh path each time, so that no earlier success is handed back.
        const std::filesystem::path given(c.path);
        // Slipping in "." spells the same file differently, as in /dir/./lib.so for /dir/lib.so,
        // so the path differs from the one that was loaded for the other tests.
        const std::string path = c.version ? (given.parent_path() / "." / given.filename()).string() : c.path;
        EXPECT_EQ(WhisperLibrary::Open(path, &reason), nullptr);
        for (const std::string& part : c.reasonHas)
            EXPECT_NE(reason.find(part), std::string::npos) << reason;
        unsetenv("PN_WHISPER_STANDIN_VERSION");
    }
    // Both ends of the range count as supported, and so does a release between them such as 1.8.7.
    const char* versions[] = {"1.8.1", "1.8.7", "1.9.0", "1.9.3"};
    for (const char* version : versions)
        EXPECT_TRUE(WhisperLibrary::IsSupportedVersion(version)) << version;
    // 1.8.0 and 1.9.4 lie one step outside the range. A version with only two numbers, an empty
    // one and one with a suffix are refused as well, even where the numbers alone would fit, as in
    // "1.9.3-dirty".
    const char* refused[] = {"1.7.6", "1.8.0", "1.9.4", "2.0.0", "1.9", "", "1.9.3-dirty"};
    for (const char* version : refused)
        EXPECT_FALSE(WhisperLibrary::IsSupportedVersion(version)) << version;
}
