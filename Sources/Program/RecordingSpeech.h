#pragma once
// Real-time recognition for the document engine's recordings: the speech
// layer's recording tee (SpeechRecognizerSource) offered to the engine
// through its provider interface. The program installs it at start-up; the
// engine asks it, as each recording starts, whether the chosen model can
// follow a live input and, when it can, reads the recording through the tee.

#include <memory>

namespace PN {

class RealTimeSpeechProvider;

std::shared_ptr<RealTimeSpeechProvider> MakeRecordingSpeechProvider();

} // namespace PN
