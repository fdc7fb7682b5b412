#pragma once
// The process-wide list of recognition engines and the lookups built on it.
// Engines join the list at start-up through RegisterSpeechRecognizerEngines
// (objects of static libraries that nothing references are dropped by the
// linker, so no engine registers itself); the list keeps the engines' fixed
// order, Whisper, Zipformer, Nemotron, Parakeet, whatever the order of
// registration, and any other engine after them in the order it came. The
// list does not change after start-up, so the lookups lock nothing; they
// belong to the main thread.

#include "Speech/SpeechRecognizer.h"

#include <string>
#include <vector>

namespace PN {

// Adds every engine of the program, once; later calls do nothing.
void RegisterSpeechRecognizerEngines();

// Adds one engine (which must live as long as the process) at its place in
// the fixed order; an engine already listed is not added again.
void RegisterSpeechRecognizerEngine(SpeechRecognizerEngine* engine);

const std::vector<SpeechRecognizerEngine*>& SpeechRecognizerEngines();

// The first engine in list order that handles the model; null when none does.
SpeechRecognizerEngine* FindEngineForModel(const std::string& model);

// The engine listed for the scripts (available, or listed when unavailable)
// whose display name is `name`; null when none.
SpeechRecognizerEngine* FindListedEngine(const std::string& name);

// Empty when no engine handles the model or its engine is unavailable.
SpeechRecognizerPtr MakeSpeechRecognizer(SoundDataPtr data, const SpeechRecognitionParams& params,
                                         SampleTime start);
RealtimeSpeechRecognizerPtr MakeRealtimeSpeechRecognizer(int channelCount, double frameRate,
                                                         const SpeechRecognitionParams& params);

// False without an available engine or an installed model; otherwise the
// real-time flag of the model's catalogue row, and true for a model the
// engine handles without listing it.
bool CanRecognizeInRealTime(const SpeechRecognitionParams& params);

// The engine's answer; false when no engine handles the model.
bool ModelRequiresAuth(const SpeechRecognitionParams& params);

} // namespace PN
