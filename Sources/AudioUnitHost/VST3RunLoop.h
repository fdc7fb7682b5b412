#pragma once
// The host run loop a VST3 view uses on Linux: its file-descriptor handlers
// and timers become sources of the GLib main loop the GUI toolkit runs, so
// they are called on the main thread between the toolkit's own events.
//
// Main thread only. Each registration holds a reference to its handler until
// it is removed (by the plug-in, or all at once when the editor goes).

#include <vector>

#include "Platform/VST3/VST3Editor.h"

namespace PN {

class VST3RunLoop {
public:
    VST3RunLoop() = default;
    VST3RunLoop(const VST3RunLoop&) = delete;
    VST3RunLoop& operator=(const VST3RunLoop&) = delete;
    ~VST3RunLoop() { RemoveAll(); }

    Steinberg::tresult RegisterEventHandler(Steinberg::Linux::IEventHandler* handler,
                                            Steinberg::Linux::FileDescriptor fd);
    Steinberg::tresult UnregisterEventHandler(Steinberg::Linux::IEventHandler* handler);
    Steinberg::tresult RegisterTimer(Steinberg::Linux::ITimerHandler* handler,
                                     Steinberg::Linux::TimerInterval milliseconds);
    Steinberg::tresult UnregisterTimer(Steinberg::Linux::ITimerHandler* handler);
    void RemoveAll();

    // How many sources are registered now.
    int Count() const { return static_cast<int>(sources_.size()); }

private:
    struct Source {
        unsigned int id;
        Steinberg::FUnknown* handler; // the registered handler, for lookup only
    };
    Steinberg::tresult Remove(Steinberg::FUnknown* handler);

    std::vector<Source> sources_;
};

} // namespace PN
