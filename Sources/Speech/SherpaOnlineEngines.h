#pragma once
// The engines "Zipformer" and "Nemotron": real-time transcription while
// recording with the streaming rows of the sherpa model catalogue, over the
// sherpa-onnx library named by its path setting. They offer no offline
// recogniser. Their models can be installed and deleted without the library,
// but without it the engines are unavailable, with the library's reason (the
// path tried and the setting that names it).

namespace PN {

class SpeechRecognizerEngine;

// The engine objects, alive as long as the process.
SpeechRecognizerEngine& ZipformerEngine();
SpeechRecognizerEngine& NemotronEngine();

} // namespace PN
