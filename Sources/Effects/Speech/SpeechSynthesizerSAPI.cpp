/*
 * Keeps a voice, rate and pitch and gives copies of them to a new SpeechSoundSourceSAPI for each
 * text, so later changes reach only later texts. SpeakText plays that source through a
 * SpeechPlayer, while SpeakToEffect returns it to the caller; both drop the current player first.
 * Engine failures become HRESULT texts, except in GetVoices, which logs them and returns its list.
 */
#include "Effects/Speech/SpeechSynthesizerSAPI.h"

#include "Effects/Speech/SapiResult.h"
#include "Effects/Speech/SpeechEngineErrors.h"
#include "Effects/Speech/SpeechPlayer.h"
#include "Effects/Speech/SpeechSettings.h"
#include "Effects/Speech/SpeechSoundSourceSAPI.h"
#include "Platform/ESpeak/ESpeakEngine.h"
#include "SoundFile/ChannelExtractor.h"
#include "Utils/Logging.h"

#include <stdexcept>

namespace PN {

class SpeechSynthesizerSAPI::Impl {
public:
    std::string voiceId;
    double rate = kDefaultSpeechRate;
    double pitch = kDefaultSpeechPitch;
    std::unique_ptr<SpeechPlayer> player; // while speaking aloud, and after until the next stop
};

SpeechSynthesizerSAPI::SpeechSynthesizerSAPI()
    : impl_(std::make_unique<Impl>())
{
    try {
        ESpeak::EnsureInitialized();
    } catch (const ESpeak::ESpeakError& e) {
        ThrowEngineFailure("CoCreateInstance(CLSID_SpVoice)", e);
    }
}

SpeechSynthesizerSAPI::~SpeechSynthesizerSAPI()
{
    StopSpeaking();
}

void SpeechSynthesizerSAPI::SelectVoice(const std::string& voiceId)
{
    // The default voice needs no lookup, so it can be chosen even when listing the voices would
    // fail.
    if (voiceId.empty()) {
        impl_->voiceId.clear();
        return;
    }
    std::vector<ESpeak::Voice> voices;
    try {
        voices = ESpeak::ListVoices();
    } catch (const ESpeak::ESpeakError& e) {
        ThrowEngineFailure("FindVoiceTokenByIdentifier", e);
    }
    for (const ESpeak::Voice& voice : voices) {
        if (voice.identifier == voiceId) {
            impl_->voiceId = voiceId;
            return;
        }
    }
    ThrowIfHRFailed("FindVoiceTokenByIdentifier", kHRNotFound);
}

void SpeechSynthesizerSAPI::SetRate(double wordsPerMinute)
{
    // Clamping on the way in makes GetRate return the rate in use: 500 reads back as 220.
    impl_->rate = ClampSpeechRate(wordsPerMinute);
}

void SpeechSynthesizerSAPI::SetPitch(double pitch)
{
    impl_->pitch = ClampSpeechPitch(pitch);
}

double SpeechSynthesizerSAPI::GetRate() const
{
    return impl_->rate;
}

double SpeechSynthesizerSAPI::GetPitch() const
{
    return impl_->pitch;
}

const std::string& SpeechSynthesizerSAPI::VoiceId() const
{
    return impl_->voiceId;
}

void SpeechSynthesizerSAPI::SpeakText(const std::string& text)
{
    // This stands outside the try, so the old speech ends even when the new one then fails.
    StopSpeaking();
    try {
        auto player = std::make_unique<SpeechPlayer>();
        // The player has to exist before the speech, which is synthesised at the output's frame
        // rate.
        const SpeechPlayer::Format format = player->PlaybackFormat();
        auto speech = std::make_shared<SpeechSoundSourceSAPI>(format.frameRate, impl_->voiceId, impl_->rate,
                                                              impl_->pitch, text);
        // An output that isn't mono gets two channels, both taken from the speech's channel 0.
        player->Play(format.channelCount == 1 ? speech : MakeChannelExtractorSource(speech, {0, 0}));
        // Kept only once Play has returned: after a throw the local player is destroyed and
        // IsSpeaking stays false.
        impl_->player = std::move(player);
    } catch (const std::exception& e) {
        // PortAudio's and the engine's own texts are in the log already.
        PN_LOG_ERROR << e;
        ThrowIfHRFailed("ISpVoice::Speak", kHRFail);
    }
}

void SpeechSynthesizerSAPI::StopSpeaking()
{
    // Destroying the player is what ends playback; without a player this does nothing, so repeated
    // calls are fine.
    impl_->player.reset();
}

bool SpeechSynthesizerSAPI::IsSpeaking() const
{
    // The player outlives its text, so having one is not enough to count as speaking.
    return impl_->player && impl_->player->IsPlaying();
}

SoundSourcePtr SpeechSynthesizerSAPI::SpeakToEffect(const std::string& text, double frameRate)
{
    StopSpeaking();
    return std::make_shared<SpeechSoundSourceSAPI>(frameRate, impl_->voiceId, impl_->rate, impl_->pitch, text);
}

SpeechSynthesizerPtr MakeSpeechSynthesizer()
{
    return std::make_shared<SpeechSynthesizerSAPI>();
}

std::vector<VoiceInfo> GetVoices()
{
    std::vector<VoiceInfo> out;
    try {
        for (ESpeak::Voice& voice : ESpeak::ListVoices())
            out.push_back({std::move(voice.language), std::move(voice.name), "default", std::move(voice.identifier)});
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Listing the speech voices: " << e.what();
    }
    return out;
}

SoundSourcePtr MakeSpeechSource(const SpeechSynthesizerPtr& synthesizer, const std::string& text, double frameRate,
                                int channelCount)
{
    SoundSourcePtr source = synthesizer->SpeakToEffect(text, frameRate);
    // A matching channel count passes the source through; otherwise each output channel reads
    // channel 0, so 2 channels give {0, 0}.
    if (source && source->ChannelCount() != channelCount)
        source = MakeChannelExtractorSource(source, std::vector<int>(static_cast<size_t>(channelCount), 0));
    return source;
}

} // namespace PN
