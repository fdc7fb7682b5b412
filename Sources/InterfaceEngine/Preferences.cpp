/*
 * Holds the display switches in one store and passes each change to the registered observers.
 * OpenGLObserverConnection ties a registration to the lifetime of a handle, using the id the store
 * gave it.
 */
#include "InterfaceEngine/Preferences.h"

#include "Utils/Assert.h"

#include <algorithm>

namespace PN {

namespace {
int lastObserverId = 0; // main thread only
} // namespace

Preferences& Preferences::Instance()
{
    static Preferences store;
    return store;
}

void Preferences::SetOpenGLPrefs(const OpenGLPrefs& prefs)
{
    prefs_ = prefs;
    // A copy of the list: an observer may connect or disconnect others.
    const std::vector<Entry> observers = openGLObservers_;
    for (const Entry& e : observers)
        e.observer(prefs_);
}

int Preferences::AddOpenGLObserver(const Observer& observer)
{
    // Incremented before use, so the first id is 1 and 0 stays free to mean "not connected".
    const int id = ++lastObserverId;
    openGLObservers_.push_back({id, observer});
    return id;
}

void Preferences::RemoveOpenGLObserver(int id)
{
    const auto it = std::find_if(openGLObservers_.begin(), openGLObservers_.end(),
                                 [id](const Entry& e) { return e.id == id; });
    PN_ASSERT(it!=openGLObservers_.end());
    if (it != openGLObservers_.end())
        openGLObservers_.erase(it);
}

void OpenGLObserverConnection::Connect(const Preferences::Observer& observer)
{
    // Without this the earlier registration would remain in the store with its id lost.
    Disconnect();
    id_ = Preferences::Instance().AddOpenGLObserver(observer);
}

void OpenGLObserverConnection::Disconnect()
{
    if (id_ == 0)
        return;
    Preferences::Instance().RemoveOpenGLObserver(id_);
    // Makes a second Disconnect, such as the destructor's, do nothing.
    id_ = 0;
}

} // namespace PN
