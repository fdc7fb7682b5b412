/*
 * Preference reads and writes are forwarded to Scheme procedures, while native observers are kept
 * in one process-wide table, grouped by key name. ObservePref and StopObservingPref edit that
 * table under its mutex; PrefHasChanged copies a key's observers out under the same mutex and
 * calls the copies without it. PrefProxy builds on both: it reads once through GetPref, then its
 * own observer overwrites the cached value. SetPref touches neither the table nor a proxy, so a
 * write shows up natively once PrefHasChanged is called for the key.
 */
#include "Utils/Preferences.h"

#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace PN {
namespace {

struct Observer {
    uint64_t id;
    PrefObserver function;
};

struct Registry {
    std::mutex mutex; // never held while an observer runs
    // A key without observers has no entry: StopObservingPref erases a list that runs empty.
    std::unordered_map<std::string, std::vector<Observer>> observers;
    // Incremented before use, so the first id is 1 and the 0 of a default handle matches no
    // observer.
    uint64_t lastId = 0;
};

Registry& Observers()
{
    static Registry registry;
    return registry;
}

} // namespace

template <typename T>
T GetPref(const GuileSymbol& key)
{
    return CallGuile<T>("get-pref", key);
}

template <typename T>
void SetPref(const GuileSymbol& key, const T& value)
{
    CallGuile("set-pref", key, value);
}

// The template bodies are visible only here, so a further type needs its own line in this list to
// link.
template bool GetPref<bool>(const GuileSymbol&);
template int GetPref<int>(const GuileSymbol&);
template double GetPref<double>(const GuileSymbol&);
template std::string GetPref<std::string>(const GuileSymbol&);
template GuileSymbol GetPref<GuileSymbol>(const GuileSymbol&);
template void SetPref<bool>(const GuileSymbol&, const bool&);
template void SetPref<int>(const GuileSymbol&, const int&);
template void SetPref<double>(const GuileSymbol&, const double&);
template void SetPref<std::string>(const GuileSymbol&, const std::string&);
template void SetPref<GuileSymbol>(const GuileSymbol&, const GuileSymbol&);

bool GetSetting(const std::string& name)
{
    return CallGuile<bool>(name.c_str());
}

PrefObserverHandle ObservePref(const GuileSymbol& key, PrefObserver observer)
{
    Registry& registry = Observers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const uint64_t id = ++registry.lastId;
    registry.observers[key.Name()].push_back({id, std::move(observer)});
    return {key.Name(), id};
}

void StopObservingPref(const PrefObserverHandle& handle)
{
    Registry& registry = Observers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto group = registry.observers.find(handle.key);
    if (group == registry.observers.end())
        return;
    auto& list = group->second;
    // Ids are unique over all keys, and erase_if keeps the order of the observers that stay.
    std::erase_if(list, [&](const Observer& o) { return o.id == handle.id; });
    if (list.empty())
        registry.observers.erase(group);
}

namespace {
void CallObservers(const std::vector<PrefObserver>& observers, SCM value)
{
    for (const PrefObserver& observer : observers)
        observer(value); // an empty one throws std::bad_function_call
}
} // namespace

void PrefHasChanged(const GuileSymbol& key, SCM value)
{
    // Copies, so that an observer which unregisters itself does not destroy the function it is
    // running in.
    std::vector<PrefObserver> observers;
    {
        Registry& registry = Observers();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto group = registry.observers.find(key.Name());
        if (group == registry.observers.end())
            return;
        for (const Observer& o : group->second)
            observers.push_back(o.function);
    }
    if (IsInGuileMode()) {
        // An observer's Scheme error abandons this frame: free the copies then.
        detail::UnwindCleanup cleanup(detail::DestroyObject<std::vector<PrefObserver>>, &observers);
        CallObservers(observers, value);
    } else {
        CallObservers(observers, value);
    }
}

template <typename T>
PrefProxy<T>::PrefProxy(GuileSymbol key) : key_(std::move(key)), value_(GetPref<T>(key_))
{
    // Registered after value_ has been read. The lambda holds this, so the destructor must remove
    // it.
    handle_ = ObservePref(key_, [this](SCM value) {
        value_ = FromSCM<T>(value, 0, "PrefProxy");
        if (changed_)
            changed_(value_);
    });
}

template <typename T>
PrefProxy<T>::~PrefProxy()
{
    StopObservingPref(handle_);
}

template <typename T>
void PrefProxy<T>::Observe(std::function<void()> callback)
{
    changed_ = [callback = std::move(callback)](const T&) { callback(); };
}

template class PrefProxy<bool>;
template class PrefProxy<double>;

} // namespace PN
