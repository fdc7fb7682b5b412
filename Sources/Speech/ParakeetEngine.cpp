/*
 * Presents the Parakeet models as a speech engine: it lists them, answers questions about their
 * languages and makes a recogniser for an installed one. The language answers all derive from
 * ModelLanguages, so a new model's languages need adding in that one place. The engine itself is a
 * single static object handed out by reference.
 */
#include "Speech/ParakeetEngine.h"

#include "Speech/ParakeetRecognizer.h"
#include "Speech/SherpaEngine.h"
#include "Speech/SherpaModels.h"

#include <boost/make_shared.hpp>

namespace PN {
namespace {

class SpeechRecognizerParakeetSherpaEngine : public SherpaEngine {
public:
    std::string DisplayName() const override { return "Parakeet"; }
    std::string Id() const override { return "parakeet"; }

    std::vector<SpeechModelInfo> Models() const override
    {
        return ListSherpaModels(SherpaModelKind::Parakeet, true, false);
    }

    bool ModelSupportsVad(const std::string& model) const override { return IsSherpaOfflineModel(model); }

    bool ModelLanguageConfigurable(const std::string& model) const override
    {
        // A model that ModelLanguages doesn't know has an empty list and so counts as not
        // configurable.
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
        // The first entry of the list is the default, so its order matters; an unknown model gives
        // an empty string.
        return languages.empty() ? std::string() : languages.front().first;
    }

    // The request's language is not passed on: the models choose their own.
    SpeechRecognizerPtr CreateRecognizer(SoundDataPtr data, const std::string& model,
                                         const SpeechRecognitionParams& params, SampleTime start) override
    {
        // An empty pointer means that no recogniser can be made; the caller gets it at once,
        // before any thread exists.
        if (!IsAvailable() || !IsSherpaOfflineModel(model) || !IsSherpaModelInstalled(model))
            return {};
        // The recogniser calls shared_from_this when it starts, so it has to be created under a
        // boost::shared_ptr.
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
