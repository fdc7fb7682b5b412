#pragma once
// The whisper.cpp engine: twelve downloadable models, usable on processors
// with AVX once the whisper library can be loaded (see WhisperLibrary).

namespace PN {

class SpeechRecognizerEngine;

// The one engine object; RegisterSpeechRecognizerEngines adds it.
SpeechRecognizerEngine& WhisperEngine();

} // namespace PN
