#include "Speech/ParakeetEngine.h"

#include "Platform/Sherpa/SherpaLibrary.h"
#include "Speech/ParakeetRecognizer.h"
#include "Speech/SherpaModels.h"

#include <boost/make_shared.hpp>

namespace PN {
namespace {

class SpeechRecognizerParakeetSherpaEngine : public SpeechRecognizerEngine {
public:
    std::string DisplayName() const override { return "Parakeet"; }
    std::string Id() const override { return "parakeet"; }

    std::vector<SpeechModelInfo> Models() const override
    {
        return ListSherpaModels(SherpaModelKind::Parakeet, true, false);
    }

    bool HasDownloadableModels() const override { return true; }
    bool IsModelInstalled(const std::string& model) const override { return IsSherpaModelInstalled(model); }
    std::string ModelsFolder() const override { return SherpaModelsFolder(); }

    void InstallModel(const std::string& model, InstallProgress progress, InstallDone done) override
    {
        InstallSherpaModel(model, progress, done);
    }

    bool DeleteModel(const std::string& model) override { return DeleteSherpaModel(model); }

    // Recognition needs the library; the catalogue and installation do not.
    bool IsAvailable() const override { return SherpaLibrary::Shared() != nullptr; }

    std::string UnavailableReason() const override
    {
        std::string reason;
        if (!SherpaLibrary::Shared(&reason))
            return reason;
        return {};
    }

    bool ModelSupportsVad(const std::string& model) const override { return IsSherpaOfflineModel(model); }

    bool ModelLanguageConfigurable(const std::string& model) const override
    {
        return !ModelLanguages(model).empty();
    }

    Languages ModelLanguages(const std::string& model) const override
    {
        if (model == "parakeet-v2")
            return {{"en", "English"}};
        if (model == "parakeet-v3")
            return {{"auto", "Automatic"}};
        return {};
    }

    std::string ModelDefaultLanguage(const std::string& model) const override
    {
        const Languages languages = ModelLanguages(model);
        return languages.empty() ? std::string() : languages.front().first;
    }

    // The request's language is not passed on: the models choose their own.
    SpeechRecognizerPtr CreateRecognizer(SoundDataPtr data, const std::string& model,
                                         const SpeechRecognitionParams& params, SampleTime start) override
    {
        if (!IsAvailable() || !IsSherpaOfflineModel(model) || !IsSherpaModelInstalled(model))
            return {};
        return boost::make_shared<SpeechRecognizerParakeetSherpa>(std::move(data), model, params.segmentCallback,
                                                                  params.errorCallback, start, params.useVad);
    }
};

} // namespace

SpeechRecognizerEngine& ParakeetEngine()
{
    static SpeechRecognizerParakeetSherpaEngine engine;
    return engine;
}

} // namespace PN
