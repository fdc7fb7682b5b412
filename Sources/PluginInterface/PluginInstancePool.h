#pragma once
// Reuses plug-in instances. A user describes the instance it wants with a
// recipe and gets a shared handle; when the last copy of the handle goes, the
// instance is parked for a short time and handed to the next user of the same
// plug-in with that user's preset (or its first state) applied again.
//
// Of each plug-in's parked instances only the most recently parked one lives
// for two minutes; the others go five seconds after they were parked. A reaper
// thread exists only while instances are parked.

#include <cstdint>
#include <string>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include "PluginInterface/PluginInterface.h"

namespace PN {

using PluginInterfacePtr = boost::shared_ptr<PluginInterface>;

// "vst:" path ":" memberId for VST recipes; "au:" and the codes otherwise. The
// preset is not part of the key.
std::string MakePluginRecipeKey(const PluginRecipe& recipe);

// Builds the instance a recipe names; the caller owns the result. Null for a
// recipe that is not VST. Load failures propagate as std::runtime_error; a VST2
// member id that is empty or not an int throws boost::bad_lexical_cast.
PluginInterface* CreatePluginInstance(const PluginRecipe& recipe);

// The plug-in kinds are built by a higher layer, which registers its
// constructors here at start-up (explicitly, so that nothing depends on the
// linker keeping a static initialiser).
using VST3InstanceFactory = boost::function<PluginInterface*(const std::string& path, const std::string& classId)>;
using VST2InstanceFactory = boost::function<PluginInterface*(const std::string& path, int memberId)>;
void RegisterVST3InstanceFactory(VST3InstanceFactory factory);
void RegisterVST2InstanceFactory(VST2InstanceFactory factory);

class PluginInstancePool {
public:
    // The process-wide pool, made on first use and never destroyed.
    static PluginInstancePool& Instance();

    // A parked instance with the recipe's preset applied, else a fresh one. May
    // be empty (a recipe that is not VST, a fresh instance that refused the
    // preset); factory failures propagate.
    static PluginInterfacePtr Acquire(const PluginRecipe& recipe);
    // The same, handed to `done` on the calling thread before returning.
    static void Acquire(const PluginRecipe& recipe, boost::function<void(PluginInterfacePtr)> done);

    PluginInterfacePtr TakeParked(const std::string& key, const std::string& wantedPreset);
    PluginInterfacePtr AcquireFresh(const std::string& key, const std::string& wantedPreset,
                                    const boost::function<PluginInterface*()>& factory);
    // The handles' deleter: ends rendering and parks the instance, or deletes it
    // when the limits are reached.
    void Return(PluginInterface* instance, const std::string& key);
    PluginInterfacePtr MakeHandle(PluginInterface* instance, const std::string& key);

    // Parked instances of one key, and of all keys.
    std::size_t ParkedCount(const std::string& key);
    std::size_t ParkedCount();
    // Whether the reaper thread is running.
    bool ReaperRunning();
    // Keep times in seconds (tests shorten them).
    void SetKeepTimes(double newestKeep, double olderKeep);

private:
    PluginInstancePool();
    struct Impl;
    Impl* impl_; // never destroyed, like the pool
};

} // namespace PN
