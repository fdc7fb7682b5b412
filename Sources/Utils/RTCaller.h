#pragma once
// A trigger that any thread, audio callbacks included, may pull without locking
// or allocating; its function then runs on the main thread, once for all the
// triggers that arrived before it ran. A trigger that arrives while the function
// runs brings one more run.
//
//   PN::RTCaller positionChanged_([this] { ShowPosition(); });   // on an ordinary thread
//   positionChanged_.Call();                                     // anywhere
//
// Build, Reset and destroy it on ordinary threads, never while another thread
// may be calling it.

#include "Utils/RTEntry.h"
#include <cstddef>
#include <memory>

#include <boost/function.hpp>

namespace PN {

class RTCallerImpl;

class RTCaller {
public:
    // An empty function makes a trigger that ignores calls.
    explicit RTCaller(boost::function<void()> function = {});
    ~RTCaller();
    RTCaller(const RTCaller&) = delete;
    RTCaller& operator=(const RTCaller&) = delete;

    // Replaces the function; a trigger still pending on the old one never runs it.
    void Reset(boost::function<void()> function);

    // The trigger: no lock, no allocation; only the first trigger of a burst makes
    // a system call (one semaphore post).
    PN_RT_ENTRY void Call();

    // While disabled, triggers are taken but their runs are dropped.
    void Disable();
    void Enable();
    bool IsEnabled() const;

    // How many live triggers the process has.
    static std::size_t RegisteredCount();

private:
    std::shared_ptr<RTCallerImpl> impl_;
};

} // namespace PN
