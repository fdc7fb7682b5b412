// The Whisper engine without the whisper library (the usual state of a machine
// that has not installed it): its catalogue, languages and defaults, what it
// says about being unavailable, a transcription request, and model
// installation from a loopback server. A program of its own: the library
// setting names a path where nothing lies, for the whole process.

#include "Speech/WhisperEngine.h"

#include "Effects/Speech/SpeechRecognitionEffect.h"
#include "EffectStack/EffectProcessor.h"
#include "EffectStack/EffectStack.h"
#include "EffectStack/support/GraphTesting.h"
#include "Platform/Whisper/WhisperLibrary.h"
#include "Speech/SpeechModelServer.h"
#include "Speech/SpeechRecognizerEngines.h"
#include "Speech/WhisperModel.h"
#include "Utils/CacheFolder.h"
#include "Support/LogCapture.h"
#include "Support/LoopbackServer.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <filesystem>

using namespace PN;
using namespace PN::Testing;
using namespace PNTest;

namespace {

// Exercises the Whisper engine through its public interface while its library cannot be loaded.
// The fixture points the library setting at a missing path, then gives each test its own data
// folder and no model server. The installation tests serve files from a local HTTP server, put its
// address in the environment before starting, and run the main loop until the callbacks have
// filled an Install record. The other tests ask the engine directly or pass a request through the
// effect stack.
constexpr const char* kNoWhisperLibrary = "/nonexistent/peltrane-test/libwhisper.so";

// Compared byte for byte with the tag the first successful installation writes, so a change of
// wording in the engine has to be made here as well.
const char kTag[] = "Signature: 8a477f597d28d172789f06886806bc55\n"
                    "# This directory holds cached Whisper models that can be\n"
                    "# re-downloaded from the Peltrane servers.\n"
                    "# For information about cache directory tags, see:\n"
                    "#\thttps://bford.info/cachedir/\n";

class WhisperEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Comes before the registrations and before any test uses the engine. The last argument
        // overwrites a path already set in the environment the program was started from.
        setenv(WhisperLibrary::kPathSetting, kNoWhisperLibrary, 1);
        RegisterSpeechRecognizerEngines();
        RegisterSpeechRecognitionEffect();
    }

    void SetUp() override
    {
        // The models folder lies below this one, so each test starts with no models installed and
        // cannot touch the user's own.
        setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
        // The installation tests set this variable and do not clear it. Without this line the test
        // that expects no server would depend on the order in which tests run.
        unsetenv(kModelServerSetting);
        PN::SetCacheFolder(scratch_.Path());
    }
    // The cache folder is process-wide while scratch_ ends with the fixture, so it must not go on
    // pointing there.
    void TearDown() override { PN::SetCacheFolder(PN::TempPath()); }

    // What the callbacks reported. The completion is counted rather than flagged, so that a second
    // call for the same installation would show.
    struct Install {
        std::vector<std::pair<double, std::string>> progress;
        int done = 0;
        bool ok = false;
        std::string message;
    };

    // Starts an installation whose progress answers `keepGoing`.
    void StartInstall(const std::string& model, Install& install, bool keepGoing = true)
    {
        // Both callbacks hold a reference to the caller's record, which therefore has to outlive
        // the installation. They may also run before this call returns, as they do when no server
        // is set.
        engine_.InstallModel(
            model,
            [&install, keepGoing](double fraction, const std::string& text) {
                install.progress.emplace_back(fraction, text);
                // Answering false cancels the installation.
                return keepGoing;
            },
            [&install](bool ok, const std::string& message) {
                ++install.done;
                install.ok = ok;
                install.message = message;
            });
    }

    SpeechRecognizerEngine& engine_ = WhisperEngine();
    ScratchFolder scratch_;
    TestMainLoopScope loop_;
};

} // namespace

TEST_F(WhisperEngineTest, ListsItsTwelveModels)
{
    const std::vector<SpeechModelInfo> expected = {
        {"whisper-tiny.en", "Tiny English Only", "75M", true, true},
        {"whisper-tiny", "Tiny", "75M", true, true},
        {"whisper-base.en", "Base English Only", "141M", true, true},
        {"whisper-base", "Base", "141M", true, true},
        {"whisper-small.en", "Small English Only", "461M", true, true},
        {"whisper-small", "Small", "461M", true, true},
        {"whisper-medium.en", "Medium English Only", "1.4G", true, true},
        {"whisper-medium", "Medium", "1.4G", true, true},
        {"whisper-large-v1", "Large V1", "2.9G", true, true},
        {"whisper-large-v2", "Large V2", "2.9G", true, true},
        {"whisper-large-v3", "Large V3", "2.9G", true, true},
        {"whisper-large-v3-turbo", "Large V3 Turbo", "1.5G", true, true},
    };
    const std::vector<SpeechModelInfo> models = engine_.Models();
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists. Comparing by index also fixes the order of the models.
    ASSERT_EQ(models.size(), expected.size());
    for (size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(models[i].id, expected[i].id);
        EXPECT_EQ(models[i].displayName, expected[i].displayName);
        EXPECT_EQ(models[i].sizeText, expected[i].sizeText);
        EXPECT_TRUE(models[i].offline);
        EXPECT_TRUE(models[i].realTime);
    }
    EXPECT_EQ(engine_.DisplayName(), "Whisper");
    EXPECT_EQ(engine_.Id(), "whisper");
    EXPECT_EQ(SpeechRecognizerEngines().front(), &engine_);
    EXPECT_EQ(FindListedEngine("Whisper"), &engine_);
    EXPECT_EQ(engine_.ModelsFolder(), scratch_ / "data/Peltrane/Whisper");
}

TEST_F(WhisperEngineTest, LanguagesAndDefaults)
{
    // The two rules are independent. An ".en" ending makes English the default even for
    // "sherpa-x.en", which the engine does not handle, but it needs a model name before it: ".en"
    // and "whisper-.en" both stay "auto". The "whisper-" prefix alone decides whether the model is
    // handled.
    struct Case {
        std::string model;
        std::string defaultLanguage;
        SpeechRecognizerEngine::Languages languages; // without the library: no list of its own
        bool handled;
    } cases[] = {
        {"whisper-medium.en", "en", {{"en", "English"}}, true},
        {"whisper-large-v3", "auto", {{"auto", "Automatic"}}, true},
        {".en", "auto", {}, false},
        {"whisper-.en", "auto", {{"auto", "Automatic"}}, true},
        {"sherpa-x.en", "en", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(engine_.ModelDefaultLanguage(c.model), c.defaultLanguage);
        EXPECT_EQ(engine_.ModelLanguages(c.model), c.languages);
        EXPECT_EQ(engine_.ModelSupportsVad(c.model), c.handled);
        EXPECT_EQ(engine_.ModelLanguageConfigurable(c.model), c.handled);
    }
}

TEST_F(WhisperEngineTest, WithoutTheLibraryItSaysWhyAndTranscribesNothing)
{
    EXPECT_FALSE(engine_.IsAvailable());
    const std::string reason = engine_.UnavailableReason();
    // The expected reason depends on the machine running the test: the missing path and the
    // setting that names it where the processor has AVX, otherwise the lack of AVX.
    if (__builtin_cpu_supports("avx")) {
        EXPECT_NE(reason.find(kNoWhisperLibrary), std::string::npos) << reason;
        EXPECT_NE(reason.find(WhisperLibrary::kPathSetting), std::string::npos) << reason;
    } else {
        EXPECT_NE(reason.find("AVX"), std::string::npos) << reason;
    }
    EXPECT_TRUE(engine_.ListedWhenUnavailable());
    EXPECT_EQ(FindListedEngine("Whisper"), &engine_);

    // The empty last argument is replaced by the model's default language, here "en" from the
    // ending of the name.
    SpeechRecognitionParams params("whisper-base.en", false, "");
    EXPECT_EQ(params.language, "en");
    auto sound = std::make_shared<MemoryData>(16000.0, RampChannels(1, 16000));
    // Being unavailable shows as a null recognizer, both from the engine itself and from the
    // general factory, not as an exception.
    EXPECT_FALSE(engine_.CreateRecognizer(sound, "whisper-base.en", params, 0));
    EXPECT_FALSE(MakeSpeechRecognizer(sound, params, 0));

    // The edit node ends at once with its processing error.
    auto source = boost::make_shared<SourceNode>(1, 16000.0, 16000);
    auto node = boost::make_shared<SpeechRecognitionEffect>(source, "whisper-base.en", false, "");
    EffectProcessor processor;
    EffectStack stack(&processor);
    stack.AddEffect(source);
    stack.AddEffect(node);
    LogCapture log;
    // A node that failed still counts as processed, otherwise this wait would run into its time
    // limit. The processor must be idle too before the error is read.
    ASSERT_TRUE(loop_->RunUntil([&] { return node->IsProcessed() && !processor.IsBusy(); }));
    EXPECT_EQ(node->ProcessingError(), "Speech recognition is not available for the selected model or locale.");
}

TEST_F(WhisperEngineTest, InstallsDeletesAndTagsModels)
{
    ScratchFolder served;
    // The folders mirror the path of the download address. The served name is the model's without
    // "whisper-", while the installed file is called "ggml-large-v3-turbo.bin".
    std::filesystem::create_directories(served / "download/whisper");
    const std::string turbo = served / "download/whisper/large-v3-turbo";
    // A real sound file as the payload, large enough for several progress reports.
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-t", "wav", turbo, "synth", "30", "sine", "440"}),
              "");
    WriteFile(served / "download/whisper/tiny", "tiny model");
    LoopbackServer server({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "PORT", "--directory",
                           served.Path()});
    // The address ends in a slash here and has none in the cancellation test, so both forms have
    // to lead to the model.
    setenv(kModelServerSetting, (server.Address() + "/").c_str(), 1);
    const std::string folder = engine_.ModelsFolder();
    const std::string model = WhisperModelFile("whisper-large-v3-turbo");
    EXPECT_EQ(model, folder + "/ggml-large-v3-turbo.bin");

    // Not found: nothing is kept, no tag.
    Install missing;
    // This model is in the catalogue but not in the served folder, so the failure comes from the
    // server's answer and not from an unknown name.
    StartInstall("whisper-medium", missing);
    ASSERT_TRUE(loop_->RunUntil([&] { return missing.done > 0; }));
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "HTTP error: 404");
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{});

    Install install;
    StartInstall("whisper-large-v3-turbo", install);
    ASSERT_TRUE(loop_->RunUntil([&] { return install.done > 0; }));
    EXPECT_TRUE(install.ok) << install.message;
    EXPECT_EQ(install.message, "");
    EXPECT_EQ(RunTool({"cmp", turbo, model}).exitCode, 0);
    ASSERT_FALSE(install.progress.empty());
    // Starting from 0 and raised by each report, this catches a negative fraction as well as one
    // that goes backwards. The final report must be exactly the whole file.
    double last = 0;
    for (const auto& [fraction, text] : install.progress) {
        EXPECT_EQ(text, "Downloading...");
        EXPECT_GE(fraction, last);
        last = fraction;
    }
    EXPECT_DOUBLE_EQ(last, 1.0);
    EXPECT_EQ(ReadFile(folder + "/CACHEDIR.TAG"), kTag);
    EXPECT_TRUE(engine_.IsModelInstalled("whisper-large-v3-turbo"));
    EXPECT_FALSE(engine_.IsModelInstalled("whisper-tiny"));

    // A tag that is there already is left alone.
    WriteFile(folder + "/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n# mine\n");
    Install second;
    StartInstall("whisper-tiny", second);
    ASSERT_TRUE(loop_->RunUntil([&] { return second.done > 0; }));
    EXPECT_TRUE(second.ok) << second.message;
    EXPECT_EQ(ReadFile(WhisperModelFile("whisper-tiny")), "tiny model");
    EXPECT_EQ(ReadFile(folder + "/CACHEDIR.TAG"), "Signature: 8a477f597d28d172789f06886806bc55\n# mine\n");
    // The loop has run on through another installation, so a late second completion of the first
    // one would have been counted by now.
    EXPECT_EQ(install.done, 1);

    EXPECT_TRUE(engine_.DeleteModel("whisper-tiny"));
    // Deleting a model that is no longer there reports false.
    EXPECT_FALSE(engine_.DeleteModel("whisper-tiny"));
    EXPECT_FALSE(engine_.IsModelInstalled("whisper-tiny"));
    // Deletion takes only the model's own file; the tag and the other model stay.
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"CACHEDIR.TAG", "ggml-large-v3-turbo.bin"}));
}

TEST_F(WhisperEngineTest, AnInstallationCancelledThroughProgressEndsSilently)
{
    ScratchFolder served;
    std::filesystem::create_directories(served / "download/whisper");
    // Thirty seconds of sound make the file large enough for the download to be still under way
    // when the first progress report is refused.
    ASSERT_EQ(MakeFixture({"sox", "-n", "-r", "44100", "-c", "2", "-t", "wav", served / "download/whisper/base",
                           "synth", "30", "sine", "440"}),
              "");
    LoopbackServer server({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "PORT", "--directory",
                           served.Path()});
    setenv(kModelServerSetting, server.Address().c_str(), 1);
    Install install;
    StartInstall("whisper-base", install, false);
    ASSERT_TRUE(loop_->RunUntil([&] { return !install.progress.empty(); }));
    // Long enough for a completion that should not come to arrive.
    loop_->RunUntil([] { return false; }, std::chrono::milliseconds(500));
    // A cancelled installation never calls its completion, so a caller that answers false must not
    // wait for one.
    EXPECT_EQ(install.done, 0);
    // No further progress is reported once the answer was false.
    EXPECT_EQ(install.progress.size(), 1u);
    // The part already downloaded is gone as well, and no tag was written.
    EXPECT_EQ(FolderEntries(engine_.ModelsFolder()), std::vector<std::string>{});
}

TEST_F(WhisperEngineTest, WithoutAModelServerAnInstallationEndsAtOnce)
{
    Install install;
    StartInstall("whisper-base", install);
    // The main loop is not run in this test: the completion has to arrive inside InstallModel
    // itself. Callers must have their state ready before they make the call.
    EXPECT_EQ(install.done, 1);
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.message, kNoModelServer);
    EXPECT_TRUE(install.progress.empty());
}
