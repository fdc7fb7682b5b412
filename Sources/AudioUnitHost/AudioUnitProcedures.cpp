// The plug-in unit procedures of corvel-primitive: units built through the
// instance pool, their ready procedures, clones and release, state, presets,
// parameters, bypass, editors, and the plug-in edit node.

#include "AudioUnitHost/AudioUnitClasses.h"

#include "Corvel/CorvelSchemeTypes.h"
#include "Effects/AudioUnitEffect.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SchemeFunctions/WrapError.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"

#include <libguile.h>

#include <boost/make_shared.hpp>

#include <stdexcept>

namespace PN {

// Looked up once, on the first call, and kept for the rest of the process.
SchemeTypeRecord* AudioUnitTypeRecord()
{
    static SchemeTypeRecord* record = ModuleTypeRecord("_p_audio_unit");
    return record;
}

SchemeTypeRecord* FactoryPresetTypeRecord()
{
    static SchemeTypeRecord* record = ModuleTypeRecord("_p_factory_preset");
    return record;
}

namespace {

// Calls one ready procedure with no arguments. Both ways to the ready point use it: delivery of
// the instance, and registration on a unit that is already loaded.
void CallReadyProcedure(const ProtectedSCMPtr& procedure)
{
    // CallGuile logs a call that does not complete and never throws, so the
    // next procedure still runs.
    CallGuile(GuileCallSite(procedure->Get(), "audio-unit-on-audio-unit-ready"));
}

// Turns a component description into the key the instance pool is asked with. Only kind 1, the VST
// kind, can be built; anything else throws before the pool is touched.
PluginRecipe RecipeFor(const ComponentDesc& component)
{
    if (component.kind != 1)
        throw std::runtime_error("AudioUnit effects are not supported.");
    PluginRecipe recipe;
    recipe.isVST = true;
    recipe.path = component.path;
    // The member is written differently for each format: a VST3 file uses the text suffix of the
    // component's id, a VST2 file its numeric shell id in decimal, so an id of 1234 becomes
    // "1234".
    recipe.memberId = IsVST3Path(component.path) ? ComponentIdSuffix(component)
                                                 : std::to_string(ComponentShellMemberId(component));
    return recipe;
}

} // namespace

audio_unit::audio_unit(const ComponentDesc& component)
    : state_(std::make_shared<State>())
{
    const PluginRecipe recipe = RecipeFor(component);
    // The completion captures its own reference to the State, not this, so it stays valid even if
    // the handle is copied, moved or destroyed.
    StatePtr state = state_;
    PluginInstancePool::Acquire(recipe, [state](PluginInterfacePtr instance) {
        AudioUnitLoaded(state, std::move(instance));
    });
}

// The last reference to a State may destroy a plug-in instance and protected Scheme procedures,
// and neither may go on an arbitrary thread. The handle therefore gives up its reference here
// instead of letting the member's destructor drop it.
audio_unit::~audio_unit()
{
    ReleaseOnMainThread(std::move(state_));
}

void audio_unit::AudioUnitLoaded(const StatePtr& state, PluginInterfacePtr instance)
{
    // The unit was released before its instance came. The instance is not kept, and the ready
    // procedures were already dropped by the release.
    if (state->released)
        return;
    // The instance and the flag are set before any procedure runs, so a ready procedure can use
    // the unit at once.
    state->instance = std::move(instance);
    state->loaded = true;
    // The queue is emptied into a local list first. A procedure may register another one, which
    // then runs immediately because loaded is set, or release the unit, which clears pending;
    // neither disturbs the loop.
    const std::vector<ProtectedSCMPtr> ready = std::exchange(state->pending, {});
    for (const ProtectedSCMPtr& procedure : ready)
        CallReadyProcedure(procedure);
}

bool audio_unit::CheckValid() const
{
    if (state_->instance)
        return true;
    PN_LOG_ERROR << "Using invalid audio unit";
    return false;
}

namespace {

// The instance of a valid unit, else null after the invalid unit was logged.
PluginInterface* Instance(const audio_unit& unit)
{
    // Reads through SharedState because GetState would run CheckValid again and log an invalid
    // unit twice.
    return unit.CheckValid() ? unit.SharedState()->instance.get() : nullptr;
}

std::string factory_preset_get_preset_name(Self<factory_preset> self)
{
    return self->name;
}

audio_unit audio_unit_clone_unit(Self<audio_unit> self)
{
    // Starts with a fresh State, so releasing the clone or the source leaves the other alone. If
    // the source holds no instance, the clone comes back empty and not loaded, and the problem
    // shows only in the log.
    audio_unit clone;
    if (PluginInterface* source = Instance(*self)) {
        // Owned by the clone's State alone: no pool handle, so it is deleted
        // with its last reference.
        clone.SharedState()->instance = PluginInterfacePtr(source->Clone());
        // Set directly rather than through AudioUnitLoaded: nobody can have registered a procedure
        // on this new State yet. Procedures registered later run at once.
        clone.SharedState()->loaded = true;
    }
    return clone;
}

// Empties the State that all copies of the unit share. Only this State's reference to the instance
// is dropped, so the plug-in lives on while others still hold one. SharedState is used so that
// releasing a unit twice, or before delivery, logs nothing.
void audio_unit_audio_unit_release(Self<audio_unit> self)
{
    const audio_unit::StatePtr& state = self->SharedState();
    state->instance.reset();
    // Stays set for good: a late delivery is then ignored and new ready procedures are refused.
    state->released = true;
    state->pending.clear();
}

std::string audio_unit_audio_unit_name(Self<audio_unit> self)
{
    PluginInterface* instance = Instance(*self);
    return instance ? instance->Name() : std::string();
}

// The rectangle is accepted but not used. There are two ways to fail: an invalid unit or an
// exception from the plug-in goes through WrapError, while a plug-in that returns no window raises
// the view creation error afterwards.
view audio_unit_make_audio_unit_view(Self<audio_unit> self, const view& parent, const rect&)
{
    wxWindow* editor = nullptr;
    WrapError("pn-error", "make-audio-unit-view", [&] {
        PluginInterface* instance = Instance(*self);
        if (!instance)
            throw std::runtime_error("make-audio-unit-view with invalid view");
        editor = instance->InstantiateGUI(parent.wx());
    });
    if (!editor)
        ThrowSchemeError(kCreatingAudioUnitView);
    return view(editor);
}

// Unlike the simple queries below, an invalid unit is an error here and not a default answer.
bool audio_unit_is_view_resizable(Self<audio_unit> self)
{
    return WrapError("pn-error", "is-view-resizable", [&] {
        PluginInterface* instance = Instance(*self);
        if (!instance)
            throw std::runtime_error("is-view-resizable with invalid view");
        return instance->IsViewResizable();
    });
}

// An invalid unit can do no channel count, so the answer is false and the plug-in is not asked.
bool audio_unit_can_do(Self<audio_unit> self, int channels)
{
    PluginInterface* instance = Instance(*self);
    return instance && instance->CanDo(channels);
}

double audio_unit_latency(Self<audio_unit> self)
{
    PluginInterface* instance = Instance(*self);
    return instance ? instance->Latency() : 0.0;
}

double audio_unit_tail_time(Self<audio_unit> self)
{
    PluginInterface* instance = Instance(*self);
    return instance ? instance->TailTime() : 0.0;
}

// The state as a string of one character per byte: plug-in state is binary.
SCM audio_unit_get_preset(Self<audio_unit> self)
{
    PluginInterface* instance = Instance(*self);
    const std::string bytes = instance ? instance->GetPreset() : std::string();
    return BytesToSCM(bytes);
}

void audio_unit_set_preset(Self<audio_unit> self, SCM preset)
{
    // The argument is converted before the unit is looked at, so this step runs even when the unit
    // holds no instance.
    const std::string bytes = BytesFromSCM(preset, 2, "audio-unit-set-preset");
    if (PluginInterface* instance = Instance(*self))
        instance->SetPreset(bytes);
}

void audio_unit_set_factory_preset(Self<audio_unit> self, const factory_preset& preset)
{
    // Only the index selects the preset; the name carried in the object plays no part.
    if (PluginInterface* instance = Instance(*self))
        instance->SetFactoryPreset(preset.index);
}

void audio_unit_set_pitch_param(Self<audio_unit> self, double pitch)
{
    if (PluginInterface* instance = Instance(*self))
        instance->SetPitchParam(pitch);
}

void audio_unit_set_rate_param(Self<audio_unit> self, double rate)
{
    if (PluginInterface* instance = Instance(*self))
        instance->SetRateParam(rate);
}

// Zero for an invalid unit, so a script looping over the presets simply does nothing.
int audio_unit_count_factory_presets(Self<audio_unit> self)
{
    PluginInterface* instance = Instance(*self);
    return instance ? instance->CountFactoryPresets() : 0;
}

// Pairs the name with the index it was asked for, which is what audio-unit-set-factory-preset
// needs later. An invalid unit gives index 0 with an empty name.
factory_preset audio_unit_get_factory_preset(Self<audio_unit> self, int index)
{
    PluginInterface* instance = Instance(*self);
    if (!instance)
        return factory_preset{};
    return factory_preset{index, instance->GetFactoryPreset(index)};
}

bool audio_unit_can_bypass(Self<audio_unit> self)
{
    PluginInterface* instance = Instance(*self);
    // An invalid unit answers true here, where the other yes-or-no queries answer false or raise
    // an error.
    return instance ? instance->CanBypass() : true;
}

void audio_unit_set_bypass(Self<audio_unit> self, bool bypass)
{
    if (PluginInterface* instance = Instance(*self))
        instance->SetBypass(bypass);
}

// Three cases: after a release the procedure is dropped without a log line; on a loaded unit it
// runs before this call returns; otherwise it waits in the queue and runs on delivery, in
// registration order.
void audio_unit_on_audio_unit_ready(Self<audio_unit> self, SCM procedure)
{
    const audio_unit::StatePtr& state = self->SharedState();
    if (state->released)
        return;
    auto held = std::make_shared<ProtectedSCM>(procedure);
    if (state->loaded)
        CallReadyProcedure(held);
    else
        state->pending.push_back(std::move(held));
}

bool audio_unit_is_loaded(Self<audio_unit> self)
{
    // Asks for the instance and not the loaded flag, which stays true after a release. It also
    // skips CheckValid, since asking whether a unit is loaded is no misuse worth logging.
    return self->SharedState()->instance != nullptr;
}

audio_unit time_pitch_unit()
{
    PN_LOG_WARN << "placeholder time_pitch_unit()";
    return audio_unit(ComponentDesc{});
}

sound_effect audio_unit_effect(const sound_effect& effect, const audio_unit& unit, bool liveUnit, bool handOver)
{
    // Holds its own reference for the length of the call and passes it on to the new node.
    // SharedState avoids the log line because an empty unit raises an error of its own just below.
    const PluginInterfacePtr instance = unit.SharedState()->instance;
    if (!instance)
        ThrowSchemeError(kAudioUnitNotLoaded, SCM_EOL);
    const SoundEffectPtr& node = effect.Get();
    // The plug-in must accept the channel count of the node it will process: for a two-channel
    // node it is asked CanDo(2), and a refusal raises an error naming the plug-in and the count.
    const int channels = node->ChannelCount();
    if (!instance->CanDo(channels))
        ThrowSchemeError(kAudioUnitChannels, scm_list_2(ToSCM(instance->Name()), ToSCM(channels)));
    return sound_effect(
        SoundEffectPtr(boost::make_shared<AudioUnitEffect>(node, instance, liveUnit, false, handOver)));
}

} // namespace

void RegisterAudioUnitSchemeProcedures()
{
    // A second call returns without handing the table over again.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("factory-preset-get-preset-name", factory_preset_get_preset_name),
        PN_SCHEME_CLASS_PROCEDURES("factory-preset", factory_preset),
        PN_SCHEME_PROCEDURE("audio-unit-clone-unit", audio_unit_clone_unit),
        PN_SCHEME_PROCEDURE("audio-unit-audio-unit-release", audio_unit_audio_unit_release),
        PN_SCHEME_PROCEDURE("audio-unit-audio-unit-name", audio_unit_audio_unit_name),
        PN_SCHEME_PROCEDURE("audio-unit-make-audio-unit-view", audio_unit_make_audio_unit_view),
        PN_SCHEME_PROCEDURE("audio-unit-is-view-resizable", audio_unit_is_view_resizable),
        PN_SCHEME_PROCEDURE("audio-unit-can-do", audio_unit_can_do),
        PN_SCHEME_PROCEDURE("audio-unit-latency", audio_unit_latency),
        PN_SCHEME_PROCEDURE("audio-unit-tail-time", audio_unit_tail_time),
        PN_SCHEME_PROCEDURE("audio-unit-get-preset", audio_unit_get_preset),
        PN_SCHEME_PROCEDURE("audio-unit-set-preset", audio_unit_set_preset),
        PN_SCHEME_PROCEDURE("audio-unit-set-factory-preset", audio_unit_set_factory_preset),
        PN_SCHEME_PROCEDURE("audio-unit-set-pitch-param", audio_unit_set_pitch_param),
        PN_SCHEME_PROCEDURE("audio-unit-set-rate-param", audio_unit_set_rate_param),
        PN_SCHEME_PROCEDURE("audio-unit-count-factory-presets", audio_unit_count_factory_presets),
        PN_SCHEME_PROCEDURE("audio-unit-get-factory-preset", audio_unit_get_factory_preset),
        PN_SCHEME_PROCEDURE("audio-unit-can-bypass", audio_unit_can_bypass),
        PN_SCHEME_PROCEDURE("audio-unit-set-bypass", audio_unit_set_bypass),
        PN_SCHEME_PROCEDURE("audio-unit-on-audio-unit-ready", audio_unit_on_audio_unit_ready),
        PN_SCHEME_PROCEDURE("audio-unit-is-loaded", audio_unit_is_loaded),
        PN_SCHEME_CLASS_PROCEDURES("audio-unit", audio_unit),
        PN_SCHEME_PROCEDURE("time-pitch-unit", time_pitch_unit),
        PN_SCHEME_PROCEDURE("audio-unit-effect", audio_unit_effect),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
