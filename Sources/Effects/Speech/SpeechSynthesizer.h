#pragma once
// Speaking text aloud and rendering it as sound, for the scripts' speech
// channels:
//
//   auto synth = PN::MakeSpeechSynthesizer();
//   synth->SelectVoice("gmw/en-US");
//   synth->SetRate(190);
//   synth->SpeakText("Hello");                       // through the default output
//   auto source = PN::MakeSpeechSource(synth, "Hello", 48000, 2); // into a document
//
// A synthesizer is used from the thread that made it; the sources it makes are
// read on any one thread. Failures are std::runtime_error texts of the form
// "<step> failed (HRESULT=0x<code>)".

#include "SoundFile/SoundSource.h"

#include <memory>
#include <string>
#include <vector>

namespace PN {

class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;

    // A voice id from GetVoices; empty for the default voice. An unknown id
    // throws and keeps the voice selected before.
    virtual void SelectVoice(const std::string& voiceId) = 0;
    // Words per minute, clamped to 100 .. 220.
    virtual void SetRate(double wordsPerMinute) = 0;
    // Percent of the voice's own pitch, clamped to 25 .. 300.
    virtual void SetPitch(double pitch) = 0;
    virtual double GetRate() const = 0;
    virtual double GetPitch() const = 0;
    // Starts speaking through the default output device and returns at once;
    // whatever this synthesizer was speaking is dropped first.
    virtual void SpeakText(const std::string& text) = 0;
    // Stops speaking at once and drops the rest.
    virtual void StopSpeaking() = 0;
    // True from SpeakText until its last sample has played or it is stopped.
    virtual bool IsSpeaking() const = 0;
    // The text spoken with the current voice, rate and pitch as a mono source at
    // `frameRate`; synthesis runs ahead of the reader on a thread of its own.
    virtual SoundSourcePtr SpeakToEffect(const std::string& text, double frameRate) = 0;
};

using SpeechSynthesizerPtr = std::shared_ptr<SpeechSynthesizer>;

// One entry of GetVoices, in this order for the scripts.
struct VoiceInfo {
    std::string language; // "en-us"
    std::string name;     // "English (America)"
    std::string variant;  // always "default"
    std::string id;       // what SelectVoice takes: "gmw/en-US"
};

// Throws when the speech engine cannot be started.
SpeechSynthesizerPtr MakeSpeechSynthesizer();

// The installed voices; empty when the engine cannot be started. Never throws.
std::vector<VoiceInfo> GetVoices();

// SpeakToEffect at `frameRate`, with the mono speech on each of `channelCount` channels.
SoundSourcePtr MakeSpeechSource(const SpeechSynthesizerPtr& synthesizer, const std::string& text, double frameRate,
                                int channelCount);

} // namespace PN
