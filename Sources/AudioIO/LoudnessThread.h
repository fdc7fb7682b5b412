#pragma once
// The level meter of a recording, fed off the audio thread. The input callback
// hands every slice to AcceptSamples, which queues it without waiting; a thread
// of the object's own feeds the queue to the meter and tells the main thread,
// at most 60 times a second, that new values are there. The main thread reads
// the values straight from Meter().
//
//   auto levels = std::make_unique<PN::LoudnessThread>(2, 48000, 0.4, [&] { Redraw(); });
//   levels->AcceptSamples(slice, frames);        // audio thread
//   levels->Meter().TakePeak(0);                 // main thread

#include "SoundFile/LoudnessMeter.h"
#include "Utils/RTEntry.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

namespace PN {

class BigStackThread;
class RingBuffer;

class LoudnessThread {
public:
    // Frames the queue holds: when the thread falls this far behind, the meter
    // loses frames (the recording does not).
    static constexpr double kQueueSeconds = 5.0;
    // The least time between two notices.
    static constexpr double kNoticeInterval = 1.0 / 60.0;

    // `update` runs on the main thread. The thread starts at once.
    LoudnessThread(int channelCount, double frameRate, double windowSeconds, boost::function<void()> update);
    // Main thread: queued notices lapse, the queue is closed, the thread fed
    // what was left and joined.
    ~LoudnessThread();
    LoudnessThread(const LoudnessThread&) = delete;
    LoudnessThread& operator=(const LoudnessThread&) = delete;

    // Audio thread: queues interleaved frames; what does not fit is dropped.
    PN_RT_ENTRY void AcceptSamples(const float* interleaved, int frames);

    void MLock(PlatformMemoryRegions& regions);

    LoudnessMeter& Meter() { return meter_; }
    // Frames the thread has fed to the meter and followed by its notice test.
    std::int64_t FramesMetered() const { return metered_.load(std::memory_order_acquire); }

private:
    void ThreadFunc();
    void PostNotice();
    // Main thread. Static: a notice may arrive after the object is gone, which
    // only `alive` then tells.
    static void Notify(LoudnessThread* self, const boost::shared_ptr<bool>& alive);

    LoudnessMeter meter_;
    std::unique_ptr<RingBuffer> ring_;
    std::unique_ptr<BigStackThread> thread_;
    boost::function<void()> update_;
    std::atomic<bool> posted_{false}; // set by the thread, cleared by the main thread
    double lastPost_ = 0;             // the thread's own
    boost::shared_ptr<bool> alive_;   // read and written on the main thread only
    std::atomic<std::int64_t> metered_{0};
};

} // namespace PN
