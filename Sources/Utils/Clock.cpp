#include "Utils/Clock.h"

#include <atomic>
#include <chrono>

namespace PN {

namespace {
// Atomic because diagnostics threads read the clock too.
std::atomic<ClockSource> installedSource{nullptr};
} // namespace

double NowSeconds()
{
    if (const ClockSource source = installedSource.load(std::memory_order_acquire))
        return source();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SetNowSecondsSource(ClockSource source) { installedSource.store(source, std::memory_order_release); }

} // namespace PN
