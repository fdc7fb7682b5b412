#pragma once
// Keeps PortAudio initialised while it lives; PortAudio counts initialisations,
// so any number of guards may be alive at once and the last one to go shuts it
// down.

namespace PN {

class PAInitGuard {
public:
    // Throws the Pa_Initialize failure as ThrowPAError does, under `callName`.
    explicit PAInitGuard(const char* callName = "Pa_Initialize");
    // A Pa_Terminate failure is only logged.
    ~PAInitGuard();
    PAInitGuard(const PAInitGuard&) = delete;
    PAInitGuard& operator=(const PAInitGuard&) = delete;

    // Guards alive in the process (all of them, on any thread).
    static int LiveCount();
};

} // namespace PN
