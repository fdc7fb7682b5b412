/*
 * Keeps one process-wide gain in an atomic; relaxed order suffices because no other data depends
 * on it.
 */
#include "AudioIO/GlobalPlayerGain.h"

#include <atomic>

namespace PN {
namespace {
std::atomic<double> gGlobalPlayerGain{1.0};
}

double GlobalPlayerGain()
{
    return gGlobalPlayerGain.load(std::memory_order_relaxed);
}

void SetGlobalPlayerGain(double gain)
{
    gGlobalPlayerGain.store(gain, std::memory_order_relaxed);
}

} // namespace PN
