#pragma once
// Preferences belong to the Scheme scripts; native code reads and writes them
// only by calling the scripts.
//
//   double gain = PN::GetPref<double>("default-gain");      // (get-pref 'default-gain)
//   PN::SetPref("theme", PN::GuileSymbol("dark"));           // (set-pref 'theme 'dark)
//   bool loop = PN::GetSetting("loop-playback");             // (loop-playback)
//   PN::PrefProxy<bool> snap("snap-to-markers");             // cached, kept current
//
// The scripts call "pref-has-changed" after they change a preference, which
// runs the native observers of that key (PN::ObservePref), in registration
// order. Registration and notification happen on the main thread.
//
// A call into the scripts that does not complete is logged by CallGuile and
// gives the type's default: false, 0, 0.0, "" or "default-guile-symbol".

#include "Utils/GuileUtils/GuileSymbol.h"
#include "Utils/GuileUtils/SCMFwd.h"

#include <cstdint>
#include <functional>
#include <string>

namespace PN {

// Instances: bool, int, double, std::string, GuileSymbol.
template <typename T>
T GetPref(const GuileSymbol& key);

// Instances: bool, int, double, std::string, GuileSymbol (written as a symbol).
template <typename T>
void SetPref(const GuileSymbol& key, const T& value);

// Calls the Scheme procedure named `name` with no arguments: false for #f (or
// #nil) and for a call that does not complete, true for anything else.
bool GetSetting(const std::string& name);

using PrefObserver = std::function<void(SCM value)>;

struct PrefObserverHandle {
    std::string key;
    uint64_t id = 0; // 0: no registration
};

// Adds an observer of `key`; it is not called now.
PrefObserverHandle ObservePref(const GuileSymbol& key, PrefObserver observer);
void StopObservingPref(const PrefObserverHandle& handle);

// Runs every observer of `key` with the new value, in registration order. An
// observer may register or remove observers meanwhile: the run goes on over
// the list as it was when it began. An empty observer throws
// std::bad_function_call, and a Scheme error in an observer leaves by a
// non-local exit; either way the observers after it do not run.
void PrefHasChanged(const GuileSymbol& key, SCM value);

// A preference's value, read once and then kept current by an observer for as
// long as the proxy lives. Instances: bool, double.
template <typename T>
class PrefProxy {
public:
    explicit PrefProxy(GuileSymbol key);
    ~PrefProxy();
    PrefProxy(const PrefProxy&) = delete;
    PrefProxy& operator=(const PrefProxy&) = delete;

    const T& Get() const { return value_; }
    operator const T&() const { return value_; }

    // Called after each change, once the value is current (replaces the last one).
    void Observe(std::function<void()> callback);

private:
    GuileSymbol key_;
    T value_;
    PrefObserverHandle handle_;
    std::function<void(const T&)> changed_;
};

extern template class PrefProxy<bool>;
extern template class PrefProxy<double>;

} // namespace PN
