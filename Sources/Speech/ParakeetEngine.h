#pragma once
// The engine "Parakeet": offline transcription with the Parakeet rows of the
// sherpa model catalogue, over the sherpa-onnx library named by its path
// setting. Its models can be installed and deleted without the library.

namespace PN {

class SpeechRecognizerEngine;

// The one engine object, alive as long as the process.
SpeechRecognizerEngine& ParakeetEngine();

} // namespace PN
