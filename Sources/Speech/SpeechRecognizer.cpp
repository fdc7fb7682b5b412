/*
 * Holds the defaults that an engine inherits unless it overrides them, and fills in a request's
 * missing language. That lookup goes through the engine list, so engines must be registered before
 * such a request is built.
 */
#include "Speech/SpeechRecognizer.h"

#include "Speech/SpeechRecognizerEngines.h"

namespace PN {

SpeechRecognitionParams::SpeechRecognitionParams(const std::string& model_, bool useVad_,
                                                 const std::string& language_)
    : model(model_), useVad(useVad_), language(language_)
{
    // A language given by the caller is kept as it is, even if the engine would not offer it.
    if (language.empty())
        if (SpeechRecognizerEngine* engine = FindEngineForModel(model))
            language = engine->ModelDefaultLanguage(model);
}

SpeechRecognizer::~SpeechRecognizer() = default;

RealtimeSpeechRecognizer::RealtimeSpeechRecognizer(double frameRate, int channelCount)
    : SoundDestination(frameRate, channelCount)
{
}

SpeechRecognizerEngine::~SpeechRecognizerEngine() = default;

bool SpeechRecognizerEngine::HandlesModel(const std::string& model) const
{
    // The dash keeps an Id from matching a longer word: "whisper-x" belongs to "whisper",
    // "whispered" does not. A model shorter than the prefix simply compares unequal.
    const std::string prefix = Id() + "-";
    return model.compare(0, prefix.size(), prefix) == 0;
}

void SpeechRecognizerEngine::SelectedModelsChanged(const std::vector<std::string>&) {}

bool SpeechRecognizerEngine::CanDeleteModels() const { return true; }

std::string SpeechRecognizerEngine::UnavailableReason() const { return std::string(); }

bool SpeechRecognizerEngine::ListedWhenUnavailable() const { return true; }

bool SpeechRecognizerEngine::ModelRequiresAuth() const { return false; }

bool SpeechRecognizerEngine::ModelReportsInstallProgress() const { return true; }

bool SpeechRecognizerEngine::ModelCanCancelInstall() const { return true; }

RealtimeSpeechRecognizerPtr SpeechRecognizerEngine::CreateRealtimeRecognizer(int, double, const std::string&,
                                                                             const SpeechRecognitionParams&)
{
    return RealtimeSpeechRecognizerPtr();
}

} // namespace PN
