/*
 * Keeps one ordered list of engine pointers and answers every lookup by walking it from the front.
 * Registration sorts each engine in by rank; after that, the factories and queries find the engine
 * by model name and put the request to it. The list doesn't own the engines.
 */
#include "Speech/SpeechRecognizerEngines.h"

#include "Speech/ParakeetEngine.h"
#include "Speech/SherpaOnlineEngines.h"
#include "Speech/WhisperEngine.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace PN {
namespace {

// The order in which the engines are offered, by Id.
constexpr std::array<const char*, 4> kEngineOrder = {"whisper", "zipformer", "nemotron", "parakeet"};

// Gives the engine's index in the fixed order, or 4, one past the last index, for an Id not found
// there, which sorts it behind the known ones.
size_t Rank(const SpeechRecognizerEngine& engine)
{
    const std::string id = engine.Id();
    for (size_t i = 0; i < kEngineOrder.size(); ++i)
        if (id == kEngineOrder[i])
            return i;
    return kEngineOrder.size();
}

// A static inside the function is built on first use, so the list exists however early an engine
// is registered.
std::vector<SpeechRecognizerEngine*>& EngineList()
{
    static std::vector<SpeechRecognizerEngine*> engines;
    return engines;
}

} // namespace

void RegisterSpeechRecognizerEngines()
{
    // If a registration throws, call_once lets the next call run the lambda again; engines already
    // in the list are then skipped as duplicates.
    static std::once_flag once;
    std::call_once(once, [] {
        // Each engine adds its RegisterSpeechRecognizerEngine call here.
        RegisterSpeechRecognizerEngine(&WhisperEngine());
        RegisterSpeechRecognizerEngine(&ZipformerEngine());
        RegisterSpeechRecognizerEngine(&NemotronEngine());
        RegisterSpeechRecognizerEngine(&ParakeetEngine());
    });
}

void RegisterSpeechRecognizerEngine(SpeechRecognizerEngine* engine)
{
    if (!engine)
        return;
    // Duplicates are recognised by address, not by Id.
    std::vector<SpeechRecognizerEngine*>& engines = EngineList();
    if (std::find(engines.begin(), engines.end(), engine) != engines.end())
        return;
    const size_t rank = Rank(*engine);
    // After every engine of the same or an earlier rank: engines outside the
    // fixed order keep the order in which they came.
    auto place = std::find_if(engines.begin(), engines.end(),
                              [rank](SpeechRecognizerEngine* listed) { return Rank(*listed) > rank; });
    // With ranks 0, 1 and 3 listed, rank 2 goes in before the 3. Another rank 4 finds nothing
    // greater, so place is end() and it is appended.
    engines.insert(place, engine);
}

const std::vector<SpeechRecognizerEngine*>& SpeechRecognizerEngines() { return EngineList(); }

SpeechRecognizerEngine* FindEngineForModel(const std::string& model)
{
    for (SpeechRecognizerEngine* engine : EngineList())
        if (engine->HandlesModel(model))
            return engine;
    return nullptr;
}

SpeechRecognizerEngine* FindListedEngine(const std::string& name)
{
    // An unavailable engine that asks not to be listed is passed over even when its name matches.
    for (SpeechRecognizerEngine* engine : EngineList())
        if ((engine->IsAvailable() || engine->ListedWhenUnavailable()) && engine->DisplayName() == name)
            return engine;
    return nullptr;
}

SpeechRecognizerPtr MakeSpeechRecognizer(SoundDataPtr data, const SpeechRecognitionParams& params,
                                         SampleTime start)
{
    // The engine is chosen by the model's prefix alone, so a model missing from its catalogue
    // still reaches CreateRecognizer, which may return empty.
    SpeechRecognizerEngine* engine = FindEngineForModel(params.model);
    if (!engine || !engine->IsAvailable())
        return SpeechRecognizerPtr();
    return engine->CreateRecognizer(std::move(data), params.model, params, start);
}

RealtimeSpeechRecognizerPtr MakeRealtimeSpeechRecognizer(int channelCount, double frameRate,
                                                         const SpeechRecognitionParams& params)
{
    SpeechRecognizerEngine* engine = FindEngineForModel(params.model);
    if (!engine || !engine->IsAvailable())
        return RealtimeSpeechRecognizerPtr();
    return engine->CreateRealtimeRecognizer(channelCount, frameRate, params.model, params);
}

bool CanRecognizeInRealTime(const SpeechRecognitionParams& params)
{
    SpeechRecognizerEngine* engine = FindEngineForModel(params.model);
    if (!engine || !engine->IsAvailable() || !engine->IsModelInstalled(params.model))
        return false;
    // The catalogue row decides when there is one; only a model without a row falls through to
    // true.
    for (const SpeechModelInfo& info : engine->Models())
        if (info.id == params.model)
            return info.realTime;
    return true;
}

bool ModelRequiresAuth(const SpeechRecognitionParams& params)
{
    SpeechRecognizerEngine* engine = FindEngineForModel(params.model);
    return engine && engine->ModelRequiresAuth();
}

} // namespace PN
