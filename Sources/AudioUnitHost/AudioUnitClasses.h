#pragma once
// The scripts' hold on plug-ins: `audio_unit_component` (a plug-in file, or
// one effect inside it), `audio_unit` (a live instance) and `factory_preset`.
// Included by the files that define their procedures and by tests.

#include "PluginInterface/PluginInstancePool.h"
#include "PluginInterface/PluginRecipe.h"
#include "Utils/GuileUtils/ProtectedSCM.h"
#include "Utils/GuileUtils/SchemeClasses.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace PN {

class audio_unit_component {
public:
    audio_unit_component() = default;
    explicit audio_unit_component(ComponentDesc desc) : desc_(std::move(desc)) {}

    const ComponentDesc& Desc() const { return desc_; }

    bool is_vst() const { return desc_.kind == 1; }
    bool is_vst3() const { return is_vst() && IsVST3Path(desc_.path); }

private:
    ComponentDesc desc_;
};

struct factory_preset {
    std::int32_t index = 0;
    std::string name;
};

// A handle on a plug-in instance. Copies share one State; the instance is
// delivered once (the ready point), and release empties it for every copy.
// States are touched on the main thread only.
class audio_unit {
public:
    struct State {
        PluginInterfacePtr instance; // empty until delivered, emptied by release
        bool loaded = false;
        bool released = false;
        std::vector<ProtectedSCMPtr> pending; // ready procedures, in registration order
    };
    using StatePtr = std::shared_ptr<State>;

    audio_unit() : state_(std::make_shared<State>()) {}
    // Builds an instance of the component through the instance pool; the
    // unit is ready when this returns. Throws the loader's failure.
    explicit audio_unit(const ComponentDesc& component);
    audio_unit(const audio_unit&) = default;
    audio_unit& operator=(const audio_unit&) = default;
    // The State goes on the main thread, whichever thread ends the handle.
    ~audio_unit();

    // The pool's completion: keeps the instance and runs the ready procedures.
    static void AudioUnitLoaded(const StatePtr& state, PluginInterfacePtr instance);

    // Logs "Using invalid audio unit" when the unit holds no instance.
    bool CheckValid() const;
    const StatePtr& GetState() const
    {
        CheckValid();
        return state_;
    }
    const StatePtr& SharedState() const { return state_; }

private:
    StatePtr state_;
};

// The component list kept for the process, and its fetch (the folder walk).
std::vector<ComponentDesc> FetchComponentList();
// How many times the component list has been fetched (tests).
int ComponentListFetchCount();

// The plug-in procedures of corvel-primitive: units, and the component list
// with scanning.
void RegisterAudioUnitSchemeProcedures();
void RegisterAudioUnitComponentSchemeProcedures();

SchemeTypeRecord* AudioUnitTypeRecord();
SchemeTypeRecord* AudioUnitComponentTypeRecord();
SchemeTypeRecord* FactoryPresetTypeRecord();

} // namespace PN

PN_SCHEME_CLASS(PN::audio_unit, "audio_unit", ::PN::AudioUnitTypeRecord());
PN_SCHEME_CLASS(PN::audio_unit_component, "audio_unit_component", ::PN::AudioUnitComponentTypeRecord());
PN_SCHEME_CLASS(PN::factory_preset, "factory_preset", ::PN::FactoryPresetTypeRecord());
