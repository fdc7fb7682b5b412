#pragma once
// Helpers shared by the files of the computed node; not for other code.

#include "EffectStack/CachedSoundEffect.h"
#include "Utils/MCEnsemble.h"
#include "Utils/Range.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace PN {

// What the filler's callbacks reach the node through: they may run after the
// node is gone (a filler is stopped on another thread), and then find no node.
struct CachedSoundEffect::Link {
    explicit Link(CachedSoundEffect* n) : node(n) {}
    std::mutex mutex;
    CachedSoundEffect* node;
};

// A filler being stopped on the stopper thread; starting the node again waits for it.
struct CachedSoundEffect::StopInFlight {
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;

    void Done()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        condition.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return done; });
    }
};


// "[a, b, c]", for assertion reports.
std::string FrameCountsText(const std::vector<SampleTime>& counts);
// Each channel's area ranges laid end to end: the length of its concatenated timeline.
std::vector<SampleTime> ConcatenatedLengths(const MCEnsemble& area);
// The CacheFormat of new cache files, as an int.
std::atomic<int>& CacheFormatChoice();

} // namespace PN
