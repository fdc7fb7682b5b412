/*
 * Pairs each successful Pa_Initialize with one Pa_Terminate and counts the living guards in an
 * atomic.
 */
#include "AudioHardware/PAInitGuard.h"

#include "AudioHardware/PAError.h"

#include "Platform/PortAudio/PortAudio.h"

#include <atomic>

namespace PN {
namespace {
std::atomic<int> gLiveGuards{0};
}

PAInitGuard::PAInitGuard(const char* callName)
{
    // A failure throws before the count goes up, and no destructor runs for this guard.
    ThrowPAError(callName, Pa_Initialize());
    ++gLiveGuards;
}

PAInitGuard::~PAInitGuard()
{
    --gLiveGuards;
    LogPAError("Pa_Terminate", Pa_Terminate());
}

int PAInitGuard::LiveCount()
{
    return gLiveGuards;
}

} // namespace PN
