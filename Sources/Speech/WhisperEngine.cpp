/*
 * Presents Whisper to the program as one speech engine that lists, installs and deletes models,
 * tells their languages and makes recognisers. A model is known by its id alone: file path,
 * download address and language choice are all worked out from it when asked, and the engine
 * object holds no data of its own. An installation lives outside the object, in a state shared by
 * the two callbacks of its download task. The Create methods check availability first and only
 * build a recogniser; no inference runs here.
 */
#include "Speech/WhisperEngine.h"

#include "Platform/Whisper/WhisperLibrary.h"
#include "Speech/SpeechModelServer.h"
#include "Speech/WhisperModel.h"
#include "Speech/WhisperRealtimeRecognizer.h"
#include "Speech/WhisperRecognizer.h"
#include "Utils/Download.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/make_shared.hpp>

#include <cstdio>
#include <filesystem>

namespace PN {
namespace {

const char kTag[] = "Signature: 8a477f597d28d172789f06886806bc55\n"
                    "# This directory holds cached Whisper models that can be\n"
                    "# re-downloaded from the Peltrane servers.\n"
                    "# For information about cache directory tags, see:\n"
                    "#\thttps://bford.info/cachedir/\n";

bool HasAvx() { return __builtin_cpu_supports("avx"); }

// Expects the short name, without "whisper-". The size test keeps size() - 3 from wrapping on
// short text and asks for at least one character before the suffix: "base.en" has 7 characters, is
// compared from index 4 and matches, while ".en" alone does not.
bool EnglishOnly(const std::string& shortName)
{
    return shortName.size() >= 4 && shortName.compare(shortName.size() - 3, 3, ".en") == 0;
}

// Raises only the letters a to z at the start or after a space, so "haitian creole" becomes
// "Haitian Creole". Other bytes, such as those of UTF-8 letters, pass through unchanged.
std::string TitleCase(std::string text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if ((i == 0 || text[i - 1] == ' ') && text[i] >= 'a' && text[i] <= 'z')
            text[i] = char(text[i] - 'a' + 'A');
    return text;
}

// Marks the folder for backup tools as holding re-downloadable data. A tag
// that cannot be written is no reason to fail the installation.
void WriteCacheTag(const std::string& folder)
{
    const std::string tag = folder + "/CACHEDIR.TAG";
    // An existing tag is left as it is, whatever it contains.
    if (IsRegularFile(tag))
        return;
    try {
        const TempFileCleanerPtr temporary = ClaimTempSibling(tag);
        // sizeof counts the terminating zero of the array, which must not end up in the file.
        WriteFully(temporary->file.FD(), kTag, sizeof kTag - 1, temporary->Name());
        ReplaceItem(tag, temporary); // flushes the file and the folder
    } catch (const std::exception&) {
    }
}

class SpeechRecognizerWhisperEngine : public SpeechRecognizerEngine {
public:
    std::string DisplayName() const override { return "Whisper"; }
    std::string Id() const override { return "whisper"; }

    // The list is built on the first call and copied out on each. The ids keep the "whisper-"
    // prefix, which WhisperShortName takes off for file names and the download address.
    std::vector<SpeechModelInfo> Models() const override
    {
        static const std::vector<SpeechModelInfo> models = {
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
        return models;
    }

    bool HasDownloadableModels() const override { return true; }

    // Looks only for a regular file under the final name; its size and content are not checked.
    bool IsModelInstalled(const std::string& model) const override { return IsRegularFile(WhisperModelFile(model)); }

    std::string ModelsFolder() const override { return WhisperModelsFolder(); }

    // Fetches, for example, "whisper-base.en" from "/download/whisper/base.en" on the server and
    // stores it as "ggml-base.en.bin" in the models folder. Both callbacks may be empty. A
    // progress callback that returns false cancels the download.
    void InstallModel(const std::string& model, InstallProgress progress, InstallDone done) override
    {
        const std::string server = SpeechModelServer();
        if (server.empty()) {
            if (done)
                done(false, kNoModelServer);
            return;
        }
        const std::string url = server + "/download/whisper/" + WhisperShortName(model);
        const std::string folder = ModelsFolder();
        // The download task makes one missing level only; the per-user
        // "Peltrane" folder may be missing too. What cannot be made is
        // reported by the task.
        std::error_code ignored;
        // The overload with an error code reports a failure there instead of throwing out of this
        // method.
        std::filesystem::create_directories(folder, ignored);
        // Both callbacks reach the task through the shared state: the progress
        // one to cancel it, the completion one to let it go.
        struct Installation {
            // The callbacks hold this state and the state holds the task. As long as the task
            // keeps its callbacks, that is a ring of owners, so completion and cancelling both
            // have to empty this pointer.
            boost::shared_ptr<DownloadToFileTask> task;
            // Tells the code after MakeDownloadToFileTask that completion has already run inside
            // that call, before there was a task to store.
            bool finished = false;
        };
        auto state = boost::make_shared<Installation>();
        DownloadProgress onProgress = [state, progress](int64_t received, int64_t expected) {
            // Without a known total there is no fraction to report, so progress is not called and
            // cannot cancel at that moment.
            if (!progress || expected <= 0)
                return;
            // The fraction is received over expected: 50 of 200 bytes give 0.25.
            if (!progress(double(received) / double(expected), "Downloading...")) {
                // A cancelled task reports nothing more, so done is never called.
                if (boost::shared_ptr<DownloadToFileTask> task = std::move(state->task))
                    task->Cancel();
            }
        };
        DownloadCompletion onDone = [state, done, folder](bool ok, const std::string& message) {
            state->finished = true;
            state->task.reset();
            // The tag is written only after a success, when the folder must exist, and before the
            // caller hears of it.
            if (ok)
                WriteCacheTag(folder);
            if (done)
                done(ok, message);
        };
        boost::shared_ptr<DownloadToFileTask> task =
            MakeDownloadToFileTask(url, WhisperModelFile(model), onProgress, onDone);
        // A download that failed at once has reported already; nothing to keep.
        if (!state->finished)
            state->task = task;
    }

    // std::remove gives 0 on success, so a model that was not installed yields false.
    bool DeleteModel(const std::string& model) override { return std::remove(WhisperModelFile(model).c_str()) == 0; }

    // The processor is tested first, so without AVX the library is not even asked for.
    bool IsAvailable() const override { return HasAvx() && WhisperLibrary::Shared(); }

    // Makes the same tests in the same order as IsAvailable, so the text names the first obstacle;
    // it is empty when both pass.
    std::string UnavailableReason() const override
    {
        if (!HasAvx())
            return "Whisper needs a processor with the AVX instruction set.";
        std::string reason;
        if (!WhisperLibrary::Shared(&reason))
            return reason;
        return {};
    }

    bool ModelSupportsVad(const std::string& model) const override { return HandlesModel(model); }
    bool ModelLanguageConfigurable(const std::string& model) const override { return HandlesModel(model); }

    // Gives code and display name pairs. An id of another engine gets an empty list and an
    // English-only model a single entry. For the others "auto" comes first and the library
    // supplies the rest, so without the library "auto" stands alone.
    Languages ModelLanguages(const std::string& model) const override
    {
        if (!HandlesModel(model))
            return {};
        if (EnglishOnly(WhisperShortName(model)))
            return {{"en", "English"}};
        Languages languages = {{"auto", "Automatic"}};
        if (const WhisperLibrary* whisper = WhisperLibrary::Shared()) {
            const int last = whisper->lang_max_id();
            // lang_max_id gives the highest valid id, not a count, hence the comparison with <=.
            for (int i = 0; i <= last; ++i) {
                const char* code = whisper->lang_str(i);
                const char* name = whisper->lang_str_full(i);
                if (code && name)
                    languages.emplace_back(code, TitleCase(name));
            }
        }
        return languages;
    }

    // Matches the first entry ModelLanguages gives for the same Whisper model, so the default is
    // always among the choices.
    std::string ModelDefaultLanguage(const std::string& model) const override
    {
        return EnglishOnly(WhisperShortName(model)) ? "en" : "auto";
    }

    // Gives a null pointer when Whisper is unavailable or no model is named. Whether the model
    // file exists is not tested here: a missing one shows up once the worker fails to make its
    // context, and arrives through the error callback.
    SpeechRecognizerPtr CreateRecognizer(SoundDataPtr data, const std::string& model,
                                         const SpeechRecognitionParams& params, SampleTime start) override
    {
        if (!IsAvailable() || model.empty())
            return {};
        return boost::make_shared<SpeechRecognizerWhisper>(std::move(data), model, params.segmentCallback,
                                                           params.errorCallback, start, params.useVad,
                                                           params.language);
    }

    // Real-time recognition does without voice-activity detection.
    RealtimeSpeechRecognizerPtr CreateRealtimeRecognizer(int channelCount, double frameRate,
                                                         const std::string& model,
                                                         const SpeechRecognitionParams& params) override
    {
        if (!IsAvailable() || model.empty())
            return {};
        return boost::make_shared<SpeechRecognizerWhisperRealtime>(channelCount, frameRate, model, params.language,
                                                                   params.segmentCallback, params.errorCallback);
    }
};

} // namespace

SpeechRecognizerEngine& WhisperEngine()
{
    // Built on the first call, which the language makes safe between threads, and kept until the
    // program exits, so callers may hold the reference.
    static SpeechRecognizerWhisperEngine engine;
    return engine;
}

} // namespace PN
