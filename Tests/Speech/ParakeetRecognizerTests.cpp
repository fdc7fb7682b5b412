// The Parakeet recogniser and engine over the tests' stand-in sherpa-onnx
// library, loaded through the program's own loader: what the library is
// given, how its tokens become timed words, batches with and without
// voice-activity detection, stopping, failures and languages. A program of
// its own: the library setting names the stand-in for the whole process.

#include "Speech/ParakeetRecognizer.h"

#include "Effects/Speech/SpeechRecognitionEffect.h"
#include "EffectStack/support/GraphTesting.h"
#include "Platform/Sherpa/SherpaLibrary.h"
#include "Speech/ParakeetEngine.h"
#include "Speech/SherpaModels.h"
#include "Speech/SpeechRecognizerEngines.h"
#include "Speech/support/SpeechTesting.h"
#include "Support/Diagnostics.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"
#include "Utils/DelayedCall.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

namespace fs = std::filesystem;

// Runs the recogniser against a scripted library and checks both ends: what reaches the callbacks
// and what the library wrote to its record file. A test writes a script, makes a recogniser,
// starts it and runs the main loop until a weak pointer shows that it is gone; only then are the
// outcome and the record compared. The script and record files live in the fixture's scratch
// folder and are found through environment variables. Record lines are counted by how they begin,
// so "destroy recognizer" does not count as "recognizer".
int CountLines(const std::string& record, const std::string& prefix)
{
    int count = 0;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);)
        count += line.rfind(prefix, 0) == 0;
    return count;
}

class ParakeetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The path has to be set before Shared() loads the library, and a failed load ends the
        // set-up with the loader's reason.
        setenv(SherpaLibrary::kPathSetting, PN_SHERPA_STANDIN, 1);
        std::string reason;
        ASSERT_TRUE(SherpaLibrary::Shared(&reason)) << reason;
        RegisterSpeechRecognizerEngines();
        RegisterSpeechRecognitionEffect();
    }

    void SetUp() override
    {
        // The data folder is set before the model folders are asked for below, so their paths are
        // worked out with this test's scratch folder in force.
        setenv("XDG_DATA_HOME", scratch_.Path().c_str(), 1);
        setenv("PN_SHERPA_STANDIN_SCRIPT", (scratch_ / "script").c_str(), 1);
        setenv("PN_SHERPA_STANDIN_RECORD", (scratch_ / "record").c_str(), 1);
        InstallModelFiles("parakeet-v2");
        fs::create_directories(SherpaModelsFolder() + "/vad");
        WriteFile(SherpaModelsFolder() + "/vad/silero_vad.onnx", "not really a model");
    }

    // Writes the four files that make up a model. Their content is a placeholder, enough for a
    // model to count as installed here; a test of a missing model names an id that was not passed
    // to this function.
    static void InstallModelFiles(const std::string& id)
    {
        fs::create_directories(SherpaModelFolder(id));
        for (const std::string& path :
             {SherpaEncoderPath(id), SherpaDecoderPath(id), SherpaJoinerPath(id), SherpaTokensPath(id)})
            WriteFile(path, "not really a model");
    }
    void Script(const std::string& steps) { WriteFile(scratch_ / "script", steps); }
    std::string Record() { return ReadFile(scratch_ / "record"); }

    // Makes a 440 Hz sine at half amplitude, the same in each channel. It isn't silence, so a sum
    // over the samples can show whether the right stretch was handed on.
    static SoundDataPtr Sound(double rate, PN::SampleTime frames, int channels = 1)
    {
        std::vector<std::vector<float>> data(size_t(channels), std::vector<float>(size_t(frames), 0.0f));

        for (auto& channel : data)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / rate));
        return std::make_shared<MemoryData>(rate, std::move(data));
    }

    // The callbacks keep a reference to the outcome, so the outcome must outlive the recogniser.
    // That is why the tests wait for the recogniser to go before their outcome leaves scope. Each
    // delivery is also checked here for not being tentative.
    boost::shared_ptr<SpeechRecognizerParakeetSherpa> Make(Outcome& outcome, SoundDataPtr data, PN::SampleTime start,
                                                           bool useVad, const std::string& model = "parakeet-v2")
    {
        return boost::make_shared<SpeechRecognizerParakeetSherpa>(
            data, model,
            [&outcome](const std::vector<SpeechSegment>& batch, bool final, bool tentative) {
                EXPECT_FALSE(tentative);
                outcome.deliveries.push_back({batch, final, tentative});
            },
            [&outcome](const std::string& text) { outcome.errors.push_back(text); }, start, useVad);
    }

    // Starts a recogniser and runs the main thread until it has ended and let go.
    void Run(Outcome& outcome, SoundDataPtr data, PN::SampleTime start, bool useVad,
             const std::string& model = "parakeet-v2")
    {
        // The only strong pointer held here ends with the inner block. From then on the recogniser
        // lives by whatever its own work holds, and the weak pointer expires once that work has
        // let go.
        boost::weak_ptr<SpeechRecognizerParakeetSherpa> weak;
        {
            auto recognizer = Make(outcome, std::move(data), start, useVad, model);
            weak = recognizer;
            recognizer->Start();
        }
        ASSERT_TRUE(loop_->RunUntil([&] { return weak.expired(); })) << "the recogniser never let go";
        // Run once more after the recogniser has gone, so that a late call would show up in the
        // outcome before the caller compares it.
        loop_->Settle();
    }

    ScratchFolder scratch_;
    TestMainLoopScope loop_;
};

const std::string kParakeetMark = "\xE2\x96\x81"; // U+2581, the start of a word

} // namespace

TEST_F(ParakeetTest, TokensBecomeTimedWords)
{
    struct Case {
        const char* name;
        double rate;
        PN::SampleTime frames;
        // The first frame to read, which is also added to each position: at 44.1 kHz a token at
        // 0.5 s with start 4410 lands on 4410 + 22050 = 26460.
        PN::SampleTime start;
        bool useVad;
        // One instruction per line. A "decode" line lists the tokens of one decoding as time:text,
        // a "segment" line gives a speech segment's start and length in 16 kHz samples, and
        // "nostream 1" makes the first stream fail.
        std::string script;
        // Without VAD there is one batch, marked final. With VAD each segment that has words gives
        // a batch that isn't final, and an empty final one closes the run. Times count from the
        // segment: a segment at 16000 with a token at 0.1 s gives 16000 + 1600 = 17600. At 44.1
        // kHz the segment start is converted first: 16000 is 1 s, plus 0.5 s makes 66150 frames,
        // plus the start of 441.
        std::vector<Delivery> expected;
        // A run that fails reports one message and delivers no batch, not even an empty final one.
        std::vector<std::string> errors;
        int channels = 1;
        // False takes the voice-activity model away, which is an error with VAD on and makes no
        // difference with it off.
        bool vadModel = true;
        std::string model = "parakeet-v2";
    } cases[] = {
        {"a start at the end", 16000, 16000, 16000, false, "decode 0.1:" + kParakeetMark + "x\n", {{{}, true}}, {}},
        {"a start beyond the end, with VAD", 16000, 16000, 20000, true, "", {{{}, true}}, {}},
        {"16 kHz: pieces join into words", 16000, 32000, 0, false,
         "decode 0.5:" + kParakeetMark + "the 0.6:re 1.0:" + kParakeetMark + "cat\n", {{{{8000, "there"}, {16000, "cat"}}, true}}, {}},
        {"44.1 kHz: positions at the data's rate, start included", 44100, 88200, 4410, false,
         "decode 0.5:" + kParakeetMark + "hello\n", {{{{4410 + 22050, "hello"}}, true}}, {}},
        {"no timestamps: every token at 0", 16000, 16000, 1000, false,
         "decode-untimed " + kParakeetMark + "a " + kParakeetMark + "b\n", {{{{1000, "a"}, {1160, "b"}}, true}}, {}},
        {"null and empty tokens are left out", 16000, 16000, 0, false, "decode 0.1:NULL 0.2:" + kParakeetMark + "x\n",
         {{{{3200, "x"}}, true}}, {}},
        {"nothing recognised", 16000, 16000, 0, false, "", {{{}, true}}, {}},
        {"VAD: one batch per segment, then an empty final one", 16000, 64000, 0, true,
         "segment 16000 8000\nsegment 40000 8000\ndecode 0.1:" + kParakeetMark + "one\ndecode 0.2:" + kParakeetMark + "two 0.3:s\n",
         {{{{17600, "one"}}, false}, {{{43200, "twos"}}, false}, {{}, true}}, {}},
        {"VAD at 44.1 kHz: segment starts count at 16 kHz, positions at 44.1", 44100, 88200, 441, true,
         "segment 16000 8000\ndecode 0.5:" + kParakeetMark + "late\n", {{{{441 + 66150, "late"}}, false}, {{}, true}}, {}},
        {"VAD: a segment without words gives no batch", 16000, 32000, 0, true, "segment 0 8000\n", {{{}, true}}, {}},
        {"VAD: a segment without a stream is skipped", 16000, 64000, 0, true,
         "nostream 1\nsegment 0 8000\nsegment 32000 8000\ndecode 0.1:" + kParakeetMark + "kept\n",
         {{{{33600, "kept"}}, false}, {{}, true}}, {}},
        {"VAD: a segment still open at the end comes with the flush", 16000, 16000, 0, true,
         "segment 8000 16000\ndecode 0:" + kParakeetMark + "tail\n", {{{{8000, "tail"}}, false}, {{}, true}}, {}},
        {"no stream without VAD", 16000, 16000, 0, false, "nostream 1\n", {},
         {"Couldn't create sherpa-onnx offline stream."}},
        {"no voice-activity model", 16000, 16000, 0, true, "", {},
         {"Couldn't create sherpa-onnx VAD. Is silero_vad.onnx installed?"}, 1, false},
        {"no voice-activity model does not matter without VAD", 16000, 16000, 0, false,
         "decode 0:" + kParakeetMark + "fine\n", {{{{0, "fine"}}, true}}, {}, 1, false},
        {"model files missing", 16000, 16000, 0, false, "", {}, {"Couldn't create sherpa-onnx Parakeet recognizer."},
         1, true, "parakeet-v3"},
        {"two channels", 16000, 16000, 0, false, "", {},
         {"Parakeet (sherpa-onnx) speech recognition failed: the sound must have one channel."}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed so that the counts below cover this case alone.
        fs::remove(scratch_ / "record");
        Script(c.script);
        const std::string vad = SherpaModelsFolder() + "/vad/silero_vad.onnx";
        // Written again for each case that wants it, because an earlier case may have removed it.
        if (c.vadModel)
            WriteFile(vad, "not really a model");
        else
            fs::remove(vad);
        Outcome outcome;
        Run(outcome, Sound(c.rate, c.frames, c.channels), c.start, c.useVad, c.model);
        EXPECT_EQ(outcome.deliveries, c.expected);
        EXPECT_EQ(outcome.errors, c.errors);
        const std::string record = Record();
        EXPECT_EQ(CountLines(record, "vad chunk too long"), 0) << record;
        // Two cases come here, with starts of 16000 and 20000 in a sound of 16000 frames. Both
        // still deliver an empty final batch.
        if (c.start >= c.frames) { // nothing to read: no recogniser at all
            EXPECT_EQ(CountLines(record, "recognizer"), 0) << record;
        }
        if (c.errors.empty()) {
            // The last owner lets go before the destructor has run.
            EXPECT_TRUE(WaitFor([&] {
                // Creation and destruction are counted from a fresh read of the record on each
                // try, since the destroy line may be written after the wait has begun.
                return CountLines(Record(), "recognizer ") == CountLines(Record(), "destroy recognizer");
            })) << "every recogniser made is destroyed: " << Record();
        }
    }
}

TEST_F(ParakeetTest, WhatTheLibraryIsGiven)
{
    struct Case {
        double rate;
        PN::SampleTime frames, start;
        // The length from the start to the end, converted: (24000 - 8000) at 16 kHz stays 16000,
        // 88200 frames at 44.1 kHz are 2 s or 32000 samples, and the second half of 96000 frames
        // at 48 kHz is 1 s or 16000.
        int samples; // at 16 kHz
    } cases[] = {{16000, 24000, 8000, 16000}, {44100, 88200, 0, 32000}, {48000, 96000, 48000, 16000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        fs::remove(scratch_ / "record");
        Script("");
        Outcome outcome;
        SoundDataPtr data = Sound(c.rate, c.frames);
        Run(outcome, data, c.start, false);
        const std::string record = Record();
        const auto accept = RecordFields(record, "accept");
        EXPECT_EQ(accept.at("rate"), "16000");
        // The count may be off by two samples, which leaves room for rounding at the ends when the
        // rate is converted.
        EXPECT_NEAR(std::stoi(accept.at("samples")), c.samples, 2);
        if (c.rate == 16000) { // read as it is: the same samples
            std::vector<float> samples(size_t(c.frames));
            data->GetSamples(samples.data(), 0, c.frames);
            double sum = 0;
            // Only the samples from the start onwards belong in the sum; a recogniser that read
            // from frame 0 would pass on 8000 samples too many.
            for (size_t i = size_t(c.start); i < samples.size(); ++i)
                sum += samples[i];
            EXPECT_NEAR(std::stod(accept.at("sum")), sum, 1e-3);
        }
    }

    const std::string folder = SherpaModelFolder("parakeet-v2");
    // Compared as a whole map, so a field that is missing, added or changed fails the test. The
    // values come from the last case of the loop above, whose record is still in place.
    const std::map<std::string, std::string> recognizer = {
        {"rate", "16000"},
        {"dim", "80"},
        {"encoder", folder + "/encoder.int8.onnx"},
        {"decoder", folder + "/decoder.int8.onnx"},
        {"joiner", folder + "/joiner.int8.onnx"},
        {"tokens", folder + "/tokens.txt"},
        {"threads", "2"},
        {"provider", "cpu"},
        {"type", "nemo_transducer"},
        {"decoding", "greedy_search"},
        // Everything else stays zero: the library's defaults.
        {"paraformer", "(null)"},
        {"hotwords", "(null)"},
        {"lm", "(null)"},
        {"max_active_paths", "0"},
        {"rule_fars", "(null)"},
        {"hr", "(null)"},
        {"qwen3", "(null)"},
        {"cohere", "(null)"},
    };
    EXPECT_EQ(RecordFields(Record(), "recognizer"), recognizer);

    // Cleared before the run with VAD, so that the single flush and the single destroyed detector
    // counted below are this run's.
    fs::remove(scratch_ / "record");
    Outcome outcome;
    Run(outcome, Sound(16000, 16000), 0, true);
    const std::map<std::string, std::string> vad = {
        {"model", SherpaModelsFolder() + "/vad/silero_vad.onnx"},
        {"threshold", "0.5"},
        {"min_silence", "1"},
        {"min_speech", "0.15"},
        {"window", "512"},
        {"max_speech", "60"},
        {"rate", "16000"},
        {"threads", "1"},
        {"provider", "cpu"},
        {"debug", "0"},
        {"ten", "(null)"},
        {"buffer", "60"},
    };
    EXPECT_EQ(RecordFields(Record(), "vad"), vad);
    EXPECT_EQ(CountLines(Record(), "flush"), 1);
    // Waited for rather than checked at once, because the detector may be destroyed a little after
    // the weak pointer has expired.
    EXPECT_TRUE(WaitFor([&] { return CountLines(Record(), "destroy vad") == 1; })) << Record();
}

TEST_F(ParakeetTest, StoppingDropsWhatIsLeft)
{
    // During the read: nothing is recognised and nothing reported.
    {
        Script("decode 0:" + kParakeetMark + "never\n");
        fs::remove(scratch_ / "record");
        Outcome outcome;
        boost::weak_ptr<SpeechRecognizerParakeetSherpa> weak;
        {
            // Ten minutes of sound, 26,460,000 frames, make the read long enough for Stop to
            // arrive before it is over.
            auto recognizer = Make(outcome, Sound(44100, 44100 * 600), 0, false);
            weak = recognizer;
            recognizer->Start();
            recognizer->Stop();
        }
        ASSERT_TRUE(loop_->RunUntil([&] { return weak.expired(); }));
        loop_->Settle();
        EXPECT_TRUE(outcome.deliveries.empty());
        EXPECT_TRUE(outcome.errors.empty());
        // The recogniser in the library is made only after the read, so a stop during the read
        // leaves no line about it in the record.
        EXPECT_EQ(CountLines(Record(), "recognizer"), 0) << Record();
    }
    // After decoding, before the main thread runs the posted batch.
    {
        Script("decode 0:" + kParakeetMark + "late\n");
        Outcome outcome;
        boost::weak_ptr<SpeechRecognizerParakeetSherpa> weak;
        {
            auto recognizer = Make(outcome, Sound(16000, 16000), 0, false);
            weak = recognizer;
            recognizer->Start();
            // Waits without running the main loop, so the batch is queued but can't be delivered
            // yet. Stop then has to keep a call that is already posted from reaching the callback.
            ASSERT_TRUE(WaitFor([] { return MainThreadCaller().QueuedCalls() > 0; }));
            recognizer->Stop();
        }
        ASSERT_TRUE(loop_->RunUntil([&] { return weak.expired(); }));
        loop_->Settle();
        EXPECT_TRUE(outcome.deliveries.empty());
        EXPECT_TRUE(outcome.errors.empty());
    }
    // While decoding: the decoding ends, nothing follows it.
    {
        // A file that doesn't exist yet. The script's "wait" holds the decoding until it appears,
        // which fixes the moment of the stop without relying on timing.
        const std::string gate = scratch_ / "gate";
        Script("wait " + gate + "\ndecode 0:" + kParakeetMark + "late\n");
        fs::remove(scratch_ / "record");
        Outcome outcome;
        boost::weak_ptr<SpeechRecognizerParakeetSherpa> weak;
        {
            auto recognizer = Make(outcome, Sound(16000, 16000), 0, true);
            // Two segments, so that there is still work left after the decoding that is held up.
            // It has to be in place before Start.
            Script("segment 0 8000\nsegment 8000 4000\nwait " + gate + "\ndecode 0:" + kParakeetMark + "late\n");
            weak = recognizer;
            recognizer->Start();
            // The "decode" line in the record shows that the worker is inside the library before
            // Stop is called.
            ASSERT_TRUE(WaitFor([&] { return CountLines(Record(), "decode") > 0; }));
            recognizer->Stop();
            // Opened only after Stop. If it came first, the decoding could finish and post its
            // batch before the stop was seen.
            WriteFile(gate, "");
        }
        ASSERT_TRUE(loop_->RunUntil([&] { return weak.expired(); }));
        loop_->Settle();
        EXPECT_TRUE(outcome.deliveries.empty());
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_EQ(CountLines(Record(), "decode"), 1) << "the second segment is never decoded";
    }
}

TEST_F(ParakeetTest, TheEngine)
{
    SpeechRecognizerEngine& engine = ParakeetEngine();
    EXPECT_TRUE(engine.IsAvailable());
    EXPECT_EQ(engine.UnavailableReason(), "");
    // Languages and VAD support go by the exact id, case included, so "parakeet-v4" and
    // "parakeet-V3" get neither. HandlesModel is wider and still claims both, but not an id of
    // another family.
    struct Case {
        std::string model;
        SpeechRecognizerEngine::Languages languages;
        std::string defaultLanguage;
        bool vad;
        bool handled;
    } cases[] = {
        {"parakeet-v2", {{"en", "English"}}, "en", true, true},
        {"parakeet-v3", {{"auto", "Automatic"}}, "auto", true, true},
        {"parakeet-v4", {}, "", false, true},
        {"parakeet-V3", {}, "", false, true},
        {"zipformer-rt-en", {}, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(engine.ModelLanguages(c.model), c.languages);
        EXPECT_EQ(engine.ModelDefaultLanguage(c.model), c.defaultLanguage);
        // A model's language counts as configurable exactly when it has a list of languages, even
        // if that list has one entry.
        EXPECT_EQ(engine.ModelLanguageConfigurable(c.model), !c.languages.empty());
        EXPECT_EQ(engine.ModelSupportsVad(c.model), c.vad);
        EXPECT_EQ(engine.HandlesModel(c.model), c.handled);
        // This engine works on whole sounds only, so it gives no realtime recogniser for any of
        // these ids, known or not.
        EXPECT_FALSE(engine.CreateRealtimeRecognizer(1, 16000, c.model, SpeechRecognitionParams(c.model, false, "")));
    }

    // The request's language is not the recogniser's business; an installed model gives one.
    SpeechRecognitionParams params("parakeet-v2", true, "de");
    auto sound = Sound(16000, 16000);
    // SetUp installs only parakeet-v2, so the same call with parakeet-v3 gives null although the
    // engine knows that id.
    EXPECT_TRUE(engine.CreateRecognizer(sound, "parakeet-v2", params, 0));
    EXPECT_FALSE(engine.CreateRecognizer(sound, "parakeet-v3", params, 0)) << "not installed";
    EXPECT_FALSE(engine.CreateRecognizer(sound, "zipformer-rt-en", params, 0)) << "not offline";

    // The edit node reports a model whose files are missing.
    EXPECT_EQ(RecognitionNodeError(*loop_, "parakeet-v3"),
              "Speech recognition is not available for the selected model or locale.");
}

TEST_F(ParakeetTest, TheLoaderRefusesOtherVersions)
{
    // Set before the copy is opened, so that it reports this version when the loader asks.
    setenv("PN_SHERPA_STANDIN_VERSION", "1.12.0", 1);
    const std::string copy = scratch_ / "libsherpa-other.so";
    fs::copy_file(PN_SHERPA_STANDIN, copy);
    std::string reason;
    EXPECT_EQ(SherpaLibrary::Open(copy, &reason), nullptr);
    EXPECT_NE(reason.find("is version \"1.12.0\""), std::string::npos) << reason;
    EXPECT_NE(reason.find(copy), std::string::npos) << reason;
    // Taken back because the environment belongs to the whole process and would reach tests that
    // run later.
    unsetenv("PN_SHERPA_STANDIN_VERSION");
    EXPECT_EQ(SherpaLibrary::Open(scratch_ / "absent.so", &reason), nullptr);
    EXPECT_NE(reason.find("could not be loaded from \"" + scratch_ / "absent.so" + "\""), std::string::npos) << reason;
}
