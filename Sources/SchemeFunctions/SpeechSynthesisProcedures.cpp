// The speech-synthesis procedures of corvel-primitive: speech channels, the
// probe and the voice list.

#include "SchemeFunctions/SpeechProcedures.h"

#include "Effects/SoundInserterEffect.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SchemeFunctions/WrapError.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/Logging.h"

#include <libguile.h>

#include <boost/make_shared.hpp>

#include <optional>
#include <stdexcept>

namespace PN {
namespace {

// Spoken text always renders at this rate into a node of its own.
constexpr double kSpeechNodeRate = 44100;

SpeechSynthesizerMaker& Maker()
{
    static SpeechSynthesizerMaker maker;
    return maker;
}

SpeechSynthesizerPtr MakeSynthesizer()
{
    return Maker() ? Maker()() : MakeSpeechSynthesizer();
}

// The scripts see one error for every failure to speak: the details go to the
// log. A Scheme error met on the way (a conversion) keeps its own key.
template <typename F>
auto SpeechCall(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const DeferredSchemeError&) {
        throw;
    } catch (const std::exception& e) {
        PN_LOG_ERROR << e;
    }
    ThrowSchemeError(kSpeechError);
}

sound_effect NodeFrom(boost::shared_ptr<SoundInserterEffect> node)
{
    // Playback reads what processing has copied, never the synthesizer's
    // stream, which only one reader can take.
    node->ClearRestored();
    return sound_effect(SoundEffectPtr(std::move(node)));
}

speech_channel new_speech_channel()
{
    return speech_channel();
}

void speech_channel_select_voice(Self<speech_channel> self, const std::string& voice)
{
    SpeechCall([&] { self->Synthesizer().SelectVoice(voice); });
}

void speech_channel_set_speech_rate(Self<speech_channel> self, double rate)
{
    self->Synthesizer().SetRate(rate);
}

void speech_channel_set_speech_pitch(Self<speech_channel> self, double pitch)
{
    self->Synthesizer().SetPitch(pitch);
}

double speech_channel_get_speech_rate(Self<speech_channel> self)
{
    return self->Synthesizer().GetRate();
}

double speech_channel_get_speech_pitch(Self<speech_channel> self)
{
    return self->Synthesizer().GetPitch();
}

void speech_channel_speak_text(Self<speech_channel> self, const std::string& text)
{
    SpeechCall([&] { self->Synthesizer().SpeakText(text); });
}

void speech_channel_stop_speaking(Self<speech_channel> self)
{
    self->Synthesizer().StopSpeaking();
}

bool speech_channel_is_speaking(Self<speech_channel> self)
{
    return self->Synthesizer().IsSpeaking();
}

// A node of its own, with the synthesizer's channels and rate; it renders in
// the background, announced at the expected length until then.
sound_effect speech_channel_speak_to_effect(Self<speech_channel> self, const std::string& text)
{
    return SpeechCall([&] {
        SoundSourcePtr source = self->Synthesizer().SpeakToEffect(text, kSpeechNodeRate);
        if (!source)
            throw std::runtime_error("Failed building speech sound source.");
        const SampleTime expected = ExpectedSpeechLength(text, source->FrameRate());
        return NodeFrom(boost::make_shared<SoundInserterEffect>(source, 0, std::vector<int>{}, SoundEffectPtr(),
                                                                expected, false, 0, false));
    });
}

// The speech goes into every channel of `effect` at `position`, pushing what
// follows later; `effect` itself is left as it is.
sound_effect speech_channel_insert_speech(Self<speech_channel> self, const std::string& text, sound_effect effect,
                                          SCM position)
{
    const SampleTime at =
        CatchSchemeError([&] { return FromSCM<SampleTime>(position, 4, "speech-channel-insert-speech"); });
    const SoundEffectPtr& node = effect.Get();
    return SpeechCall([&] {
        SoundSourcePtr source =
            MakeSpeechSource(self->SharedSynthesizer(), text, node->FrameRate(), node->ChannelCount());
        if (!source)
            throw std::runtime_error("Failed building speech sound source.");
        const SampleTime expected = ExpectedSpeechLength(text, source->FrameRate());
        return NodeFrom(
            boost::make_shared<SoundInserterEffect>(source, at, std::vector<int>{}, node, expected, false, 0, false));
    });
}

// Remembered once a synthesizer could be made or could not, without an
// exception; an exception leaves the question open for the next call.
bool has_speech_synthesis()
{
    static std::optional<bool> known;
    if (known)
        return *known;
    try {
        const bool made = MakeSynthesizer() != nullptr;
        known = made;
        return made;
    } catch (const std::exception& e) {
        PN_LOG_ERROR << e;
        return false;
    }
}

SCM get_voices()
{
    const std::vector<VoiceInfo> voices = GetVoices();
    SCM list = SCM_EOL;
    for (auto v = voices.rbegin(); v != voices.rend(); ++v)
        list = scm_cons(scm_list_4(ToSCM(v->language), ToSCM(v->name), ToSCM(v->variant), ToSCM(v->id)), list);
    return list;
}

} // namespace

speech_channel::speech_channel()
    : synthesizer_(MakeSynthesizer())
{
    if (!synthesizer_)
        throw std::runtime_error("No speech synthesizer could be made.");
}

void SetSpeechSynthesizerMaker(SpeechSynthesizerMaker maker)
{
    Maker() = std::move(maker);
}

SampleTime ExpectedSpeechLength(const std::string& text, double frameRate)
{
    return static_cast<SampleTime>(double(text.size()) * frameRate / 15);
}

void RegisterSpeechSynthesisSchemeProcedures()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("new-speech-channel", new_speech_channel),
        PN_SCHEME_CLASS_PROCEDURES("speech-channel", speech_channel),
        PN_SCHEME_PROCEDURE("speech-channel-select-voice", speech_channel_select_voice),
        PN_SCHEME_PROCEDURE("speech-channel-set-speech-rate", speech_channel_set_speech_rate),
        PN_SCHEME_PROCEDURE("speech-channel-set-speech-pitch", speech_channel_set_speech_pitch),
        PN_SCHEME_PROCEDURE("speech-channel-get-speech-rate", speech_channel_get_speech_rate),
        PN_SCHEME_PROCEDURE("speech-channel-get-speech-pitch", speech_channel_get_speech_pitch),
        PN_SCHEME_PROCEDURE("speech-channel-speak-text", speech_channel_speak_text),
        PN_SCHEME_PROCEDURE("speech-channel-stop-speaking", speech_channel_stop_speaking),
        PN_SCHEME_PROCEDURE("speech-channel-is-speaking", speech_channel_is_speaking),
        PN_SCHEME_PROCEDURE("speech-channel-speak-to-effect", speech_channel_speak_to_effect),
        PN_SCHEME_PROCEDURE("speech-channel-insert-speech", speech_channel_insert_speech),
        PN_SCHEME_PROCEDURE("has-speech-synthesis", has_speech_synthesis),
        PN_SCHEME_PROCEDURE("get-voices", get_voices),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
