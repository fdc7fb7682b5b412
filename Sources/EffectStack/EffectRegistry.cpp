/*
 * Turns saved values back into edit nodes by looking up a factory under the value's "id" in one
 * process-wide map. A mutex guards the map for registration and lookup, while the factory itself
 * runs unlocked. A failed lookup and a throwing factory share one ending, which reports the
 * reason, logs it and returns null.
 */
#include "EffectStack/EffectRegistry.h"

#include "EffectStack/IDEffect.h"
#include "EffectStack/NullEffect.h"
#include "Utils/Logging.h"
#include "Utils/Serial.h"

#include <map>
#include <mutex>

namespace PN {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, EffectDeserializer> factories;
};

template <typename Node>
SoundEffectPtr ReadNode(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies)
{
    return SoundEffectPtr(new Node(value, dependencies));
}

// Made on first use, with the edit model's own classes in it, so that no
// registration depends on the order of static initialisation.
Registry& TheRegistry()
{
    // Allocated and not deleted, so the map stays usable while other static objects are destroyed
    // at exit.
    static Registry* registry = [] {
        auto* r = new Registry;
        r->factories["null"] = &ReadNode<NullEffect>;
        r->factories["id"] = &ReadNode<IDEffect>;
        return r;
    }();
    return *registry;
}

} // namespace

void RegisterEffectDeserializer(const std::string& id, const EffectDeserializer& factory)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.factories[id] = factory;
}

SoundEffectPtr DeserializeEffect(Serial::MyConstValue value, const std::vector<SoundEffectPtr>& dependencies,
                                 std::string* failure)
{
    std::string id;
    value.Member("id").Get(id);

    EffectDeserializer factory;
    bool found = false;
    {
        // The factory is copied out under the lock and called after its release: std::mutex is not
        // recursive, so a factory that itself deserialized or registered something would otherwise
        // deadlock.
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.factories.find(id);
        if (it != registry.factories.end()) {
            factory = it->second;
            found = true;
        }
    }

    std::string message;
    if (!found) {
        message = "no deserializing function";
    } else {
        try {
            return factory(value, dependencies);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "unknown exception";
        }
    }

    // Reached only on failure; a successful call leaves `failure` as the caller had it.
    if (failure)
        *failure = message;
    LogMessage log;
    log.Error().At(__FILE__, __LINE__) << "Failed deserializing effect";
    if (!id.empty())
        log << " '" << id << "'";
    if (message.empty())
        log << ".";
    else
        log << ": " << message;
    return SoundEffectPtr();
}

} // namespace PN
