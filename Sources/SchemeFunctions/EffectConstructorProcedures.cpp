// The node constructors of corvel-primitive. Each converts its Scheme
// arguments first (the interpreter's own errors leave before any native object
// exists), then builds one built-in node; a refusal of the node itself (a
// channel beyond the dependency, channel counts that disagree) reaches the
// scripts as "pn-error" through the procedure wrapper. Rearranging nodes are
// flattened into one combination before the scripts see them, so that a chain
// of cuts and silences reads its dependencies directly.

#include "SchemeFunctions/EffectConstructorProcedures.h"

#include "EffectStack/EffectFromSCM.h"
#include "EffectStack/EffectRegistry.h"
#include "Effects/AmplifyEffect.h"
#include "Effects/ChannelExtractorEffect.h"
#include "Effects/CombineConversion.h"
#include "Effects/CombineEffect.h"
#include "Effects/DenoiseEffect.h"
#include "Effects/FadingEffect.h"
#include "Effects/FeederSoundEffect.h"
#include "Effects/FrameRateEffects.h"
#include "Effects/MixEffect.h"
#include "Effects/NormalizeEffect.h"
#include "Effects/PitchSpeedEffect.h"
#include "Effects/RepairEffect.h"
#include "Effects/ReverseEffect.h"
#include "Effects/ScramblingEffect.h"
#include "Effects/SilenceEffect.h"
#include "Effects/SoundInserterEffect.h"
#include "Effects/SoundMergingEffect.h"
#include "Effects/WaveGeneratorData.h"
#include "SchemeFunctions/BackgroundTaskClass.h"
#include "SchemeFunctions/EffectNameTables.h"
#include "SchemeFunctions/LoadFileEffect.h"
#include "SchemeFunctions/SelectionClass.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SchemeFunctions/WaveGeneratorParamsClass.h"
#include "SchemeFunctions/WrapError.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/Logging.h"
#include "Utils/Serial.h"

#include <libguile.h>

namespace PN {

// The module lookup runs on the first call only; the function-local static keeps its result, so
// later calls return the same pointer.
SchemeTypeRecord* WaveGeneratorParamsTypeRecord()
{
    static SchemeTypeRecord* record = ModuleTypeRecord("_p_wave_generator_params");
    return record;
}

// A combination piece: an association list of symbol keys; other keys are
// skipped and a missing one leaves 0. No C++ object owning memory is alive
// while the conversions may raise.
template <>
struct FromSCMHelper<Combination> {
    // Starts from a default piece and overwrites one field per recognised entry, so entry order
    // does not matter and a repeated key takes its last value: ((dep-num . 1) (duration . 100)
    // (dep-num . 2)) gives depNum 2 and duration 100, with the other fields 0. An entry that is
    // not a pair raises in scm_car.
    static Combination Impl(SCM alist, unsigned long position, const char* caller)
    {
        Combination piece;
        detail::ForEachInList(alist, position, caller, [&](SCM entry) {
            SCM key = scm_car(entry);
            if (!scm_is_symbol(key))
                (void)FromSCM<GuileSymbol>(key, position, caller); // the symbol conversion's error
            // The keys are compared by identity, which works because scm_from_utf8_symbol returns
            // the interned symbol of that name.
            SCM value = scm_cdr(entry);
            if (scm_is_eq(key, scm_from_utf8_symbol("dep-num")))
                piece.depNum = FromSCM<int>(value, position, caller);
            else if (scm_is_eq(key, scm_from_utf8_symbol("dep-chan")))
                piece.depChan = FromSCM<int>(value, position, caller);
            else if (scm_is_eq(key, scm_from_utf8_symbol("dep-pos")))
                piece.depPos = FromSCM<SampleTime>(value, position, caller);
            else if (scm_is_eq(key, scm_from_utf8_symbol("dest-pos")))
                piece.destPos = FromSCM<SampleTime>(value, position, caller);
            else if (scm_is_eq(key, scm_from_utf8_symbol("duration")))
                piece.duration = FromSCM<SampleTime>(value, position, caller);
        });
        return piece;
    }
};

namespace {

// Runs one conversion inside CatchSchemeError. A Guile error leaves by a non-local jump that skips
// C++ destructors, so a bare FromSCM call in a body that already holds a vector or a string could
// leak it. The position is the argument's place in the Scheme call, counted from 1, and the
// procedure is the name the script used; both must be kept in step with the signature and the
// registration table.
template <typename T>
T Convert(SCM value, int position, const char* procedure)
{
    return CatchSchemeError([&] { return FromSCM<T>(value, position, procedure); });
}

// A value that is not a symbol fails here, in the conversion. A symbol with an unknown name
// passes, and the name tables then give it their fallback, so a misspelt name is not an error.
std::string SymbolName(SCM value, int position, const char* procedure)
{
    return Convert<GuileSymbol>(value, position, procedure).Name();
}

// The order of the list is part of its meaning, since saved nodes and combination pieces refer to
// their dependencies by number.
std::vector<SoundEffectPtr> Dependencies(SCM list, int position, const char* procedure)
{
    return Convert<std::vector<SoundEffectPtr>>(list, position, procedure);
}

// ------------------------------------------------------------ wave generator settings

wave_generator_params make_wave_generator_params(SCM kind, double frequency, double endFrequency, double amplitude,
                                                 bool adjustFrequency)
{
    // An unknown kind does not fail: 'square is in no table row and gives a sine.
    const int k = WaveKindFromName(SymbolName(kind, 1, "make-wave-generator-params"));
    return wave_generator_params(WaveGeneratorParams(k, frequency, endFrequency, amplitude, adjustFrequency));
}

// Does the same work as make_wave_generator_params and differs only in the name an error reports,
// so a change to one belongs in the other too.
wave_generator_params new_wave_generator_params(SCM kind, double frequency, double endFrequency, double amplitude,
                                                bool adjustFrequency)
{
    const int k = WaveKindFromName(SymbolName(kind, 1, "new-wave-generator-params"));
    return wave_generator_params(WaveGeneratorParams(k, frequency, endFrequency, amplitude, adjustFrequency));
}

wave_generator_params wave_generator_params_clone_params(Self<wave_generator_params> p)
{
    return p->clone_params();
}

// The kind is argument 2, as the settings object is argument 1. An unknown name does not leave the
// old kind in place but sets the sine.
void wave_generator_params_set_kind(Self<wave_generator_params> p, SCM kind)
{
    p->set_kind(WaveKindFromName(SymbolName(kind, 2, "wave-generator-params-set-kind")));
}

void wave_generator_params_set_frequency(Self<wave_generator_params> p, double frequency)
{
    p->set_frequency(frequency);
}

void wave_generator_params_set_end_frequency(Self<wave_generator_params> p, double frequency)
{
    p->set_end_frequency(frequency);
}

void wave_generator_params_set_adjust_frequency(Self<wave_generator_params> p, bool adjust)
{
    p->set_adjust_frequency(adjust);
}

void wave_generator_params_set_amplitude(Self<wave_generator_params> p, double amplitude)
{
    p->set_amplitude(amplitude);
}

// ------------------------------------------------------------ generated and rebuilt nodes

// Generated sound is wrapped like a file's sound, so that it is cached and
// saved the same way.
SoundEffectPtr GeneratedNode(double rate, int channels, SampleTime frames, const WaveGeneratorParams& params,
                             bool continuous)
{
    // The generator takes the place that a file's sound data would have in the inserter node, and
    // the empty SoundEffectPtr means that no existing node is passed along with it.
    auto data = std::make_shared<WaveGeneratorData>(rate, channels, frames, params, continuous);
    return SoundEffectPtr(new SoundInserterEffect(SoundDataPtr(data), 0, {}, SoundEffectPtr(), true, false, 0, false));
}

sound_effect wave_generator_effect(double rate, int channels, SCM frames, wave_generator_params params,
                                   bool continuous)
{
    // The count is converted before any sound data is made, so a bad frame count raises while
    // there is nothing to undo.
    const SampleTime count = Convert<SampleTime>(frames, 3, "wave-generator-effect");
    return sound_effect(GeneratedNode(rate, channels, count, params.Get(), continuous));
}

// A saved node that cannot be rebuilt is an error the scripts hear about:
// a stand-in node would silently take the place of the user's audio.
sound_effect deserialize_effect(SCM saved, SCM dependencies)
{
    // The dependencies are converted before the saved value, so when both arguments are bad the
    // error names argument 2. They are already held while the second conversion runs, which is why
    // that one must go through Convert as well.
    const std::vector<SoundEffectPtr> deps = Dependencies(dependencies, 2, "deserialize-effect");
    const Serial::Value value = Convert<Serial::Value>(saved, 1, "deserialize-effect");
    // Filled from two sides: DeserializeEffect may write its reason here through the pointer, and
    // the handler below stores the text of an exception here.
    std::string failure;
    SoundEffectPtr node;
    try {
        node = DeserializeEffect(value, deps, &failure);
    } catch (const std::exception& e) {
        // The exception stops here. The node is still null at this point, so the single check
        // below handles a thrown failure and a null result alike.
        failure = e.what();
        LogMessage().Error().At(__FILE__, __LINE__) << "Failed deserializing effect: " << failure;
    }
    // A failure without a text gets the general sentence, so the script's error is not left
    // without a message. The code after this block dereferences the node and relies on
    // ThrowSchemeError not returning.
    if (!node) {
        LogMessage().Error().At(__FILE__, __LINE__) << "Couldn't deserialize the saved node.";
        ThrowSchemeError("pn-error", "deserialize-effect",
                         failure.empty() ? "Failed deserializing effect." : failure.c_str());
    }
    // The cache is built before the script receives the node. Of the constructors in this file
    // only this one does so.
    node->BuildPreviewCache();
    return sound_effect(node);
}

// Raises kErrorStreamingFile on every call, whatever the arguments, and builds no node. Because
// the name is registered, a script that calls it gets this error and not an unbound variable.
void stream_file_effect(background_task, double)
{
    ThrowSchemeError(kErrorStreamingFile);
}

// ------------------------------------------------------------ gain, fades, normalisation

sound_effect amplify_effect(const sound_effect& node, double gain)
{
    return sound_effect(SoundEffectPtr(new AmplifyEffect(node.Get(), gain)));
}

// Changes the existing node in place instead of wrapping it in a new one. Only the outermost node
// is looked at: if the script passes a reverse node built over an amplification, the cast gives
// null and the call does nothing, without an error.
void amplify_effect_set_gain(const sound_effect& node, double gain)
{
    if (auto* amplify = dynamic_cast<AmplifyEffect*>(node.Get().get()))
        amplify->SetGain(gain);
}

sound_effect feeder_effect(const sound_effect& node)
{
    return sound_effect(SoundEffectPtr(new FeederSoundEffect(node.Get())));
}

// The five-argument form of fading-effect. Errors carry that shared name, not the name of this C++
// function, and an unknown shape gives the linear fade.
sound_effect fading_effect_param(const sound_effect& node, double gain1, double gain2, SCM shape, double param)
{
    const int kind = FadeShapeFromName(SymbolName(shape, 4, "fading-effect"));
    return sound_effect(SoundEffectPtr(new FadingEffect(node.Get(), gain1, gain2, kind, param)));
}

// The four-argument form, equal to the longer one with a param of 2.0. The shape is handed on
// unconverted, so it is converted once and an error still names position 4.
sound_effect fading_effect(const sound_effect& node, double gain1, double gain2, SCM shape)
{
    return fading_effect_param(node, gain1, gain2, shape, 2.0);
}

// #f is no limit; anything else must be a real number of decibels.
struct Limit {
    // Kept apart from the value because 0.0 is itself a usable limit and could not also stand for
    // no limit.
    bool has = false;
    double value = 0.0;
};

// Only #f counts as absent. The number 0 is true in Scheme, so 0 gives {true, 0.0}, a limit at 0
// dB, while #f gives {false, 0.0}.
Limit LimitArg(SCM value, int position)
{
    if (scm_is_false(value))
        return {};
    return {true, Convert<double>(value, position, "normalize-effect")};
}

sound_effect normalize_effect(const sound_effect& node, double level, SCM mode, SCM maxGain, SCM maxAtt, SCM maxPeak,
                              bool useTruePeak, bool independentChannels, bool independentSections)
{
    const int kind = NormalizeModeFromName(SymbolName(mode, 3, "normalize-effect"));
    // The declarators are initialised from left to right, so with several bad limits the error
    // names the first of them: position 4, then 5, then 6. Each limit reaches the node as a flag
    // and a value, and the value counts for something only when the flag is set.
    const Limit gain = LimitArg(maxGain, 4), att = LimitArg(maxAtt, 5), peak = LimitArg(maxPeak, 6);
    return sound_effect(SoundEffectPtr(new NormalizeEffect(node.Get(), NormalizeEffect::Normalize, level, kind,
                                                           gain.has, gain.value, att.has, att.value, peak.has,
                                                           peak.value, useTruePeak, independentChannels,
                                                           independentSections)));
}

// Uses the same node class as normalize_effect; the RemoveDC argument selects the operation, and
// all three limits are passed as absent.
sound_effect remove_dc_effect(const sound_effect& node)
{
    return sound_effect(SoundEffectPtr(new NormalizeEffect(node.Get(), NormalizeEffect::RemoveDC, 0.0,
                                                           NormalizeEffect::SamplePeak, false, 0.0, false, 0.0,
                                                           false, 0.0, false, false, false)));
}

// ------------------------------------------------------------ rearranging nodes

sound_effect Flattened(SoundEffect* built)
{
    // Takes ownership of the raw pointer, so callers must pass a node fresh from new that nothing
    // else owns. If a node's constructor throws, the new expression frees the memory itself and
    // this function is not entered.
    return sound_effect(ConvertToCombineEffect(SoundEffectPtr(built)));
}

sound_effect channel_extractor_effect(const sound_effect& node, SCM channels)
{
    const std::vector<int> mapping = Convert<std::vector<int>>(channels, 2, "channel-extractor-effect");
    return Flattened(new ChannelExtractorEffect(node.Get(), mapping));
}

// Output channel i holds the selected ranges of channel i back to back; a
// channel the selection lacks comes out empty.
sound_effect extract_effect(const sound_effect& node, const selection& sel)
{
    const int channels = node.Get()->ChannelCount();
    MCScrambling scramblings(channels);
    // The loop stops at the smaller of the two channel counts, while the output keeps the node's
    // count. With a stereo node and a one-channel selection, channel 0 gets its ranges and channel
    // 1 stays empty; with a three-channel selection the third is ignored.
    for (int c = 0; c < channels && c < sel.Get().ChannelCount(); ++c)
        scramblings[c] = Scrambling(sel.Get().Channel(c));
    return Flattened(new ScramblingEffect(node.Get(), scramblings));
}

sound_effect merge_effect(const sound_effect& node, const sound_effect& other, SCM position)
{
    const SampleTime at = Convert<SampleTime>(position, 3, "merge-effect");
    return Flattened(new SoundMergingEffect(node.Get(), other.Get(), at));
}

// The result is not flattened. A combination piece is described by a source, two positions and a
// duration, none of which can express playing backwards.
sound_effect reverse_effect(const sound_effect& node)
{
    return sound_effect(SoundEffectPtr(new ReverseEffect(node.Get())));
}

// One of four functions behind silence-effect. Two of them take two arguments, (node selection)
// and (rate lengths), so the argument types and not just their number must decide which one runs.
sound_effect silence_like(const sound_effect& node)
{
    return Flattened(new SilenceEffect(node.Get()));
}

sound_effect silence_selected(const sound_effect& node, const selection& sel)
{
    return Flattened(new SilenceSelEffect(node.Get(), sel.Get()));
}

// No channel count is passed to the node here, so it can come only from the number of entries in
// the list.
sound_effect silence_lengths(double rate, SCM lengths)
{
    const std::vector<SampleTime> counts = Convert<std::vector<SampleTime>>(lengths, 2, "silence-effect");
    return Flattened(new SilenceEffect(rate, counts));
}

sound_effect silence_channels(double rate, int channels, SCM frames)
{
    const SampleTime count = Convert<SampleTime>(frames, 3, "silence-effect");
    // The constructor takes the channels before the rate, the reverse of the scripts' order. As
    // int and double convert to each other, the compiler need not object if the two are swapped.
    return Flattened(new SilenceEffect(channels, rate, count));
}

sound_effect repair_effect(const sound_effect& node, const selection& sel)
{
    return sound_effect(SoundEffectPtr(new RepairEffect(node.Get(), sel.Get())));
}

sound_effect mix_effect(const sound_effect& node, const sound_effect& other)
{
    return sound_effect(SoundEffectPtr(new MixEffect(node.Get(), other.Get())));
}

// Without frame counts a channel ends where its last piece (in list order)
// ends; a channel without pieces has no frames.
sound_effect combine_effect_counts(SCM dependencies, SCM combinations, SCM frameCounts)
{
    // The outer list has one entry per channel and each entry is a list of pieces. The pieces are
    // converted first, then the frame counts, then the dependencies, and that order decides which
    // error is reported when several arguments are bad.
    const Combinations pieces = Convert<Combinations>(combinations, 2, "combine-effect");
    std::vector<SampleTime> counts;
    if (scm_is_false(frameCounts)) {
        // Pieces at 0 for 100 frames and at 100 for 50 frames give 100 + 50 = 150. Listed the
        // other way round they would give 0 + 100 = 100, so a script that leaves out the counts
        // must list the piece that ends last at the end.
        for (const std::vector<Combination>& channel : pieces)
            counts.push_back(channel.empty() ? 0 : channel.back().destPos + channel.back().duration);
    } else {
        // Counts given by the script are used as they are and are not compared with the pieces
        // here.
        counts = Convert<std::vector<SampleTime>>(frameCounts, 3, "combine-effect");
    }
    const std::vector<SoundEffectPtr> deps = Dependencies(dependencies, 1, "combine-effect");
    // A channel with an empty piece list still counts as a channel, so ((piece) ()) makes two
    // channels.
    const int channels = static_cast<int>(pieces.size());
    // The node is a combination already, so it goes through the collapse step and not through the
    // conversion in Flattened.
    return sound_effect(
        CollapseCombineEffects(SoundEffectPtr(new CombineEffect(deps, pieces, std::move(counts), channels))));
}

// Passing #f for the counts makes the longer form derive them from the pieces.
sound_effect combine_effect(SCM dependencies, SCM combinations)
{
    return combine_effect_counts(dependencies, combinations, SCM_BOOL_F);
}

// A node of any other class gives 0 and no error.
int combine_effect_combination_count(const sound_effect& node)
{
    const auto* combine = dynamic_cast<const CombineEffect*>(node.Get().get());
    return combine ? combine->CombinationCount() : 0;
}

sound_effect frame_rate_convertion_effect(const sound_effect& node, double rate)
{
    return sound_effect(SoundEffectPtr(new FrameRateConvertionEffect(node.Get(), rate)));
}

sound_effect frame_rate_changer_effect(const sound_effect& node, double rate)
{
    return sound_effect(SoundEffectPtr(new FrameRateChangerEffect(node.Get(), rate)));
}

// ------------------------------------------------------------ pitch, speed and noise

// Engine 0: the time-stretch engine the scripts know by its old name.
constexpr int kPitchSpeedEngine = 0;

sound_effect dirac_effect(const sound_effect& node, double speed, double pitchCents, double formantCents, int lambda,
                          int quality)
{
    // dirac_effect_set_params builds its settings with the same function, so the same script
    // numbers mean the same settings whether a node is created or changed.
    const PitchSpeedParams params = PitchSpeedParamsFromScripts(speed, pitchCents, formantCents, lambda, quality);
    return sound_effect(SoundEffectPtr(new PitchSpeedEffect(kPitchSpeedEngine, node.Get(), params)));
}

sound_effect dirac_pitch_correction_effect(const sound_effect& node, int quality, double tuning, double slurSpeed)
{
    // Fills the settings directly, without PitchSpeedParamsFromScripts: the quality is stored as
    // the script gave it, and the fields not set here keep the defaults of PitchSpeedParams.
    PitchSpeedParams params;
    params.doPitchCorrection = true;
    params.quality = quality;
    params.tuning = tuning;
    params.slurSpeed = slurSpeed;
    return sound_effect(SoundEffectPtr(new PitchSpeedEffect(kPitchSpeedEngine, node.Get(), params)));
}

void dirac_effect_set_params(const sound_effect& node, double speed, double pitchCents, double formantCents,
                             int lambda, int quality)
{
    // The cast also matches a node made by dirac-pitch-correction-effect, as that is the same
    // class. Any other node is left alone without an error.
    if (auto* pitchSpeed = dynamic_cast<PitchSpeedEffect*>(node.Get().get()))
        pitchSpeed->SetParams(PitchSpeedParamsFromScripts(speed, pitchCents, formantCents, lambda, quality));
}

SCM get_noise_profile(const sound_effect& node)
{
    // The whole node is analysed, so a script that wants the profile of one passage has to cut it
    // out first, for example with extract-effect. Only the finished profile leaves the lambda; the
    // local source is released before ToSCM creates Scheme values.
    const NoiseProfile profile = WrapError("pn-error", "get-noise-profile", [&] {
        auto source = std::make_shared<SoundDataSource>(node.Get()->MakeSoundData(false), false, 0);
        return GetNoiseProfile(source);
    });
    return ToSCM(profile);
}

sound_effect remove_noise(const sound_effect& node, SCM profile, double amount)
{
    // Reads back the value that get-noise-profile produced through ToSCM, so the two conversions
    // must stay a matching pair. The profile may have been taken from another node than the one
    // treated here.
    const NoiseProfile noise = Convert<NoiseProfile>(profile, 2, "remove-noise");
    return sound_effect(SoundEffectPtr(new DenoiseEffect(node.Get(), noise, amount)));
}

} // namespace

void RegisterEffectConstructorSchemeProcedures()
{
    // The scripts call the names in this table, and the function bodies repeat them as string
    // literals for their errors, so renaming a row means changing both. A dispatcher row puts
    // several C++ functions under one Scheme name. The array is static, so its rows outlive this
    // call.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("new-wave-generator-params", new_wave_generator_params),
        PN_SCHEME_PROCEDURE("wave-generator-params-clone-params", wave_generator_params_clone_params),
        PN_SCHEME_PROCEDURE("wave-generator-params-set-kind", wave_generator_params_set_kind),
        PN_SCHEME_PROCEDURE("wave-generator-params-set-frequency", wave_generator_params_set_frequency),
        PN_SCHEME_PROCEDURE("wave-generator-params-set-end-frequency", wave_generator_params_set_end_frequency),
        PN_SCHEME_PROCEDURE("wave-generator-params-set-adjust-frequency", wave_generator_params_set_adjust_frequency),
        PN_SCHEME_PROCEDURE("wave-generator-params-set-amplitude", wave_generator_params_set_amplitude),
        PN_SCHEME_CLASS_PROCEDURES("wave-generator-params", wave_generator_params),
        PN_SCHEME_PROCEDURE("make-wave-generator-params", make_wave_generator_params),
        PN_SCHEME_PROCEDURE("deserialize-effect", deserialize_effect),
        PN_SCHEME_PROCEDURE("wave-generator-effect", wave_generator_effect),
        PN_SCHEME_DISPATCHER("load-file-effect", "load_file_effect", &load_file_effect, &load_file_effect_quiet,
                             &load_file_effect_stream),
        PN_SCHEME_PROCEDURE("get-file-channel-count", get_file_channel_count),
        PN_SCHEME_PROCEDURE("stream-file-effect", stream_file_effect),
        PN_SCHEME_PROCEDURE("amplify-effect", amplify_effect),
        PN_SCHEME_PROCEDURE("amplify-effect-set-gain", amplify_effect_set_gain),
        PN_SCHEME_PROCEDURE("feeder-effect", feeder_effect),
        PN_SCHEME_DISPATCHER("fading-effect", "fading_effect", &fading_effect, &fading_effect_param),
        PN_SCHEME_PROCEDURE("normalize-effect", normalize_effect),
        PN_SCHEME_PROCEDURE("remove-dc-effect", remove_dc_effect),
        PN_SCHEME_PROCEDURE("channel-extractor-effect", channel_extractor_effect),
        PN_SCHEME_PROCEDURE("extract-effect", extract_effect),
        PN_SCHEME_PROCEDURE("merge-effect", merge_effect),
        PN_SCHEME_PROCEDURE("reverse-effect", reverse_effect),
        PN_SCHEME_DISPATCHER("silence-effect", "silence_effect", &silence_like, &silence_selected, &silence_lengths,
                             &silence_channels),
        PN_SCHEME_PROCEDURE("repair-effect", repair_effect),
        PN_SCHEME_PROCEDURE("mix-effect", mix_effect),
        PN_SCHEME_DISPATCHER("combine-effect", "combine_effect", &combine_effect, &combine_effect_counts),
        PN_SCHEME_PROCEDURE("combine-effect-combination-count", combine_effect_combination_count),
        PN_SCHEME_PROCEDURE("frame-rate-convertion-effect", frame_rate_convertion_effect),
        PN_SCHEME_PROCEDURE("frame-rate-changer-effect", frame_rate_changer_effect),
        PN_SCHEME_PROCEDURE("dirac-effect", dirac_effect),
        PN_SCHEME_PROCEDURE("dirac-pitch-correction-effect", dirac_pitch_correction_effect),
        PN_SCHEME_PROCEDURE("dirac-effect-set-params", dirac_effect_set_params),
        PN_SCHEME_PROCEDURE("get-noise-profile", get_noise_profile),
        PN_SCHEME_PROCEDURE("remove-noise", remove_noise),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
