/*
 * Carries recorded samples from the audio thread through a ring buffer to a level meter, and sends
 * notices to the main thread. ThreadFunc reads the ring until a read brings nothing, feeding the
 * meter and posting through PostNotice; Notify runs the update on the main thread. posted_ holds
 * back further periodic notices while one is waiting, and alive_ makes late ones harmless.
 */
#include "AudioIO/LoudnessThread.h"

#include "SoundFile/RingBuffer.h"
#include "Utils/BigStackThread.h"
#include "Utils/Clock.h"
#include "Utils/DelayedCall.h"
#include "Utils/ThreadEdge.h"
#include "Utils/Threads.h"

#include <boost/make_shared.hpp>

#include <vector>

namespace PN {
namespace {

constexpr int kReadFrames = 4096;

} // namespace

LoudnessThread::LoudnessThread(int channelCount, double frameRate, double windowSeconds,
                               boost::function<void()> update)
    : meter_(channelCount, frameRate, windowSeconds, false, false, false),
      ring_(std::make_unique<RingBuffer>(frameRate, channelCount, SampleTime(frameRate * kQueueSeconds), true, false)),
      update_(std::move(update)), alive_(boost::make_shared<bool>(true))
{
    // Last, once everything the thread reads exists.
    thread_ = std::make_unique<BigStackThread>([this] { RunAtThreadEdge("The loudness thread", [this] { ThreadFunc(); }); });
}

LoudnessThread::~LoudnessThread()
{
    *alive_ = false;
    // Closing lets the thread's loop run out; Join then has to finish before the meter and ring
    // are destroyed.
    ring_->Close();
    thread_->Join();
}

void LoudnessThread::AcceptSamples(const float* interleaved, int frames)
{
    ring_->AcceptSamples(interleaved, frames);
}

void LoudnessThread::MLock(PlatformMemoryRegions& regions)
{
    ring_->MLock(regions);
    meter_.MLock(regions);
}

void LoudnessThread::ThreadFunc()
{
    ConfigureNewThread("Loudness thread", NewThreadQOS::UserInteractive);
    const int channels = ring_->ChannelCount();
    std::vector<float> scratch(size_t(channels) * kReadFrames, 0.0f);
    int got = 0;
    do {
        got = ring_->GetSamples(scratch.data(), kReadFrames);
        meter_.Process(scratch.data(), got);
        // Every read, the last empty one too, is followed by the notice test.
        const double now = NowSeconds();
        if (!posted_.load() && now - lastPost_ > kNoticeInterval) {
            posted_.exchange(true);
            lastPost_ = now;
            PostNotice();
        }
        metered_.fetch_add(got, std::memory_order_release);
    } while (got > 0);
    // The closing notice: a destroyed object's flag makes it do nothing.
    PostNotice();
}

void LoudnessThread::PostNotice()
{
    // The notice holds its own reference to the flag, which therefore outlives the object; `self`
    // may be used only after the flag was checked.
    MainThreadCaller().Call([self = this, alive = alive_] { Notify(self, alive); });
}

void LoudnessThread::Notify(LoudnessThread* self, const boost::shared_ptr<bool>& alive)
{
    if (!*alive)
        return;
    // Cleared before the update runs, so values that arrive during it can post a new notice.
    self->posted_.exchange(false);
    if (self->update_)
        self->update_();
}

} // namespace PN
