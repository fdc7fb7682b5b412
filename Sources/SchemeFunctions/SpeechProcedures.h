#pragma once
// The scripts' speech: `speech_channel`, a text-to-speech channel with its own
// voice, rate and pitch that speaks aloud or renders into edit nodes, the voice
// list and the synthesis probe; and the recognition procedures over the
// engine list (engines, models, installation, the transcription node).
//
// The procedures that speak or render raise "speech-error" with the fixed
// message "Failed speaking text." for any standard failure, after logging
// what it was; every other native failure reaches the scripts as "pn-error"
// naming the procedure.

#include "Effects/Speech/SpeechSynthesizer.h"
#include "Utils/GuileUtils/SchemeClasses.h"

#include <functional>
#include <string>

namespace PN {

class speech_channel {
public:
    // Throws when no synthesizer can be made.
    speech_channel();

    SpeechSynthesizer& Synthesizer() const { return *synthesizer_; }
    const SpeechSynthesizerPtr& SharedSynthesizer() const { return synthesizer_; }

private:
    // Shared: a render started from this channel keeps what it needs itself.
    SpeechSynthesizerPtr synthesizer_;
};

// What "new-speech-channel" and "has-speech-synthesis" make synthesizers
// with: MakeSpeechSynthesizer unless replaced (an empty function restores
// it). Main thread.
using SpeechSynthesizerMaker = std::function<SpeechSynthesizerPtr()>;
void SetSpeechSynthesizerMaker(SpeechSynthesizerMaker maker);

// The frame count a node of spoken text is announced with before it is
// rendered: 15 bytes of text a second.
SampleTime ExpectedSpeechLength(const std::string& text, double frameRate);

// Add the synthesis and the recognition procedures to the corvel-primitive
// table. The recognition procedures also register the recognition engines
// and the transcription node's reader, which they rely on. Once, before the
// module is defined.
void RegisterSpeechSynthesisSchemeProcedures();
void RegisterSpeechRecognitionSchemeProcedures();

} // namespace PN

PN_SCHEME_CLASS(PN::speech_channel, "speech_channel", ::PN::ModuleTypeRecord("_p_speech_channel"));
