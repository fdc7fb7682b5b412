#pragma once
// The speech synthesizer on the process's speech engine (espeak-ng). It keeps
// the voice, rate and pitch; every text spoken aloud or rendered is synthesised
// with copies of them on a thread of its own.

#include "Effects/Speech/SpeechSynthesizer.h"

#include <memory>

namespace PN {

class SpeechSynthesizerSAPI : public SpeechSynthesizer {
public:
    // Throws "CoCreateInstance(CLSID_SpVoice) failed (HRESULT=0x80004005)" when
    // the engine cannot be started (its own text is logged).
    SpeechSynthesizerSAPI();
    ~SpeechSynthesizerSAPI() override;

    // Unknown ids throw "FindVoiceTokenByIdentifier failed (HRESULT=0x80070490)".
    void SelectVoice(const std::string& voiceId) override;
    void SetRate(double wordsPerMinute) override;
    void SetPitch(double pitch) override;
    double GetRate() const override;
    double GetPitch() const override;
    // Failures throw "ISpVoice::Speak failed (HRESULT=0x80004005)".
    void SpeakText(const std::string& text) override;
    void StopSpeaking() override;
    bool IsSpeaking() const override;
    SoundSourcePtr SpeakToEffect(const std::string& text, double frameRate) override;

    // The selected voice's id; empty for the default voice.
    const std::string& VoiceId() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace PN
