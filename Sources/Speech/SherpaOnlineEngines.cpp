/*
 * Implements two real-time engines on one base, which supplies their shared answers and creates
 * the streaming recogniser. The derived classes differ in name, id and the catalogue kind they
 * list; installation, deletion and availability come from SherpaEngine. A caller gets an engine
 * through its accessor, picks a listed model, and asks for a real-time recogniser once the model's
 * files are in place.
 */
#include "Speech/SherpaOnlineEngines.h"

#include "Speech/SherpaEngine.h"
#include "Speech/SherpaModels.h"
#include "Speech/SherpaStreamingRecognizer.h"

#include <boost/make_shared.hpp>

namespace PN {
namespace {

class SherpaOnlineEngineBase : public SherpaEngine {
public:
    bool ModelSupportsVad(const std::string&) const override { return false; }
    bool ModelLanguageConfigurable(const std::string&) const override { return false; }
    Languages ModelLanguages(const std::string&) const override { return {}; }
    std::string ModelDefaultLanguage(const std::string&) const override { return {}; }

    // An empty pointer tells the caller that there is no recogniser for recorded sound, whatever
    // the model.
    SpeechRecognizerPtr CreateRecognizer(SoundDataPtr, const std::string&, const SpeechRecognitionParams&,
                                         SampleTime) override
    {
        return {};
    }

    // The request's voice-activity flag and language are not used: the
    // stream runs as one utterance and the models choose their own language.
    RealtimeSpeechRecognizerPtr CreateRealtimeRecognizer(int channelCount, double frameRate,
                                                         const std::string& model,
                                                         const SpeechRecognitionParams& params) override
    {
        // Accepts ids of either streaming kind, whichever engine is asked. A Parakeet id, an
        // unknown id or a model with a file missing gives an empty pointer, and the error callback
        // is not called.
        if (!IsSherpaStreamingModel(model) || !IsSherpaModelInstalled(model))
            return {};
        return boost::make_shared<SpeechRecognizerSherpaOnlineStreaming>(channelCount, frameRate, model,
                                                                         params.segmentCallback, params.errorCallback);
    }
};

class SpeechRecognizerZipformerEngine : public SherpaOnlineEngineBase {
public:
    std::string DisplayName() const override { return "Zipformer"; }
    std::string Id() const override { return "zipformer"; }
    std::vector<SpeechModelInfo> Models() const override
    {
        // The flags mark the rows as real-time and not offline, in keeping with the empty result
        // of CreateRecognizer.
        return ListSherpaModels(SherpaModelKind::Zipformer, false, true);
    }
};

class SpeechRecognizerNemotronEngine : public SherpaOnlineEngineBase {
public:
    std::string DisplayName() const override { return "Nemotron"; }
    std::string Id() const override { return "nemotron"; }
    std::vector<SpeechModelInfo> Models() const override
    {
        return ListSherpaModels(SherpaModelKind::Nemotron, false, true);
    }
};

} // namespace

SpeechRecognizerEngine& ZipformerEngine()
{
    // Built on the first call; the language makes concurrent first calls wait for that one
    // construction.
    static SpeechRecognizerZipformerEngine engine;
    return engine;
}

SpeechRecognizerEngine& NemotronEngine()
{
    static SpeechRecognizerNemotronEngine engine;
    return engine;
}

} // namespace PN
