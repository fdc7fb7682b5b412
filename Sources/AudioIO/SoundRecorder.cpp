/*
 * Records audio input into a destination while the main thread watches progress, level and
 * dropouts. Record builds the level meter, registers a callback with the input streamer and starts
 * the hardware; each slice then passes on the audio thread through AcceptInput, which writes it to
 * the destination, feeds the monitor output and the meter, and advances the frame counts. The two
 * threads share atomics and a lock-free glitch ring, while the plain pointers change only when no
 * callback is registered. A destination must be set before Record, and SetupPlayThrough belongs
 * before it too.
 */
#include "AudioIO/SoundRecorder.h"

#include "AudioIO/AudioHW.h"
#include "AudioIO/AudioStreamer.h"
#include "AudioIO/LoudnessThread.h"
#include "AudioIO/PlayerHardware.h"
#include "AudioIO/Streamers.h"
#include "SoundFile/LoudnessSettings.h"
#include "SoundFile/PlayThrough.h"
#include "SoundFile/RingBuffer.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/Stopwatch.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <stdexcept>

namespace PN {
namespace {

// One glitch record as the audio thread writes it and the main thread reads it
// back, field by field, so that a slot being overwritten while it is copied is
// never a data race (the copy is then thrown away, see TakeGlitches).
struct GlitchSlot {
    // Position in the frames seen from the device, whether they were kept or not; outputPos counts
    // the frames the destination accepted.
    std::atomic<std::int64_t> inputPos{0};
    std::atomic<std::int64_t> outputPos{0};
    std::atomic<double> delta{0};
    std::atomic<double> htDelta{0};
    // For lost input, tells whether the recording was keeping samples at that moment; refused
    // samples always set it.
    std::atomic<bool> visible{false};
    std::atomic<std::int32_t> overflowedSamples{0};
};

} // namespace

// State shared by the main thread's SoundRecorder calls and the audio thread's callback. The
// callback holds a raw pointer to this object, so it must be unregistered before the object goes.
class SoundRecorder::Impl {
public:
    // The input callback (audio thread); always 0.
    PN_RT_ENTRY int AcceptInput(const float* interleaved, int frames, int lostFrames);
    void PushGlitch(const RecordingGlitch& glitch);
    void MLock();

    // Written only by the audio thread, read by the main thread.
    std::atomic<SampleTime> recorded_{0};
    // Advances with each slice, also while paused, skipping or past the limit, so it runs ahead of
    // recorded_.
    std::atomic<SampleTime> seen_{0};
    // Change only while no callback is registered.
    SoundDestinationPtr destination_;
    // Null until SetupPlayThrough; AcceptInput then does no monitoring at all.
    std::unique_ptr<PlayThrough> playThrough_;
    std::atomic<bool> playThroughOn_{false};
    // When null, the monitor plays the input itself.
    SoundSourcePtr monitorSource_;
    std::vector<float> monitorBuffer_;
    // Main thread only. Tells Stop whether there is a callback to remove.
    bool running_ = false;
    std::atomic<bool> paused_{false};
    // AcceptInput uses this without a null test, so Record must create it before registering the
    // callback. It outlives Stop, until the next Record or the destructor.
    std::unique_ptr<LoudnessThread> loudness_;
    double frameRate_ = 0;
    // The glitch ring. Counts run on forever; a record's slot is its count
    // modulo the slot count. The writer announces a record in glitchReserved_
    // before it touches the slot and publishes it in glitchWritten_ after, so
    // that the reader can tell which of the slots it copied were overwritten
    // meanwhile. Only the newest kGlitchSlots records can be read: when the
    // writer laps the reader the oldest go, never the rest.
    std::unique_ptr<GlitchSlot[]> glitches_ = std::make_unique<GlitchSlot[]>(kGlitchSlots);
    // Never behind glitchWritten_; it is one ahead exactly while a slot is being filled.
    std::atomic<std::uint64_t> glitchReserved_{0};
    std::atomic<std::uint64_t> glitchWritten_{0};
    std::uint64_t glitchRead_ = 0; // main thread
    // Below 1 means no limit.
    std::atomic<SampleTime> limit_{0};
    // Input frames still to discard at the start; ends at zero or below.
    std::atomic<int> skip_{0};
    PlatformMemoryRegions memoryLocker_;
    std::atomic<bool> audioThreadPrepared_{false};
    int destId_ = 0;
};

int SoundRecorder::Impl::AcceptInput(const float* interleaved, int frames, int lostFrames)
{
    // The hook runs once per recorder, from the first callback, because it has to be called on the
    // audio thread itself.
    if (!audioThreadPrepared_.load(std::memory_order_relaxed)) {
        PlatformHook();
        audioThreadPrepared_.store(true, std::memory_order_relaxed);
    }
    const SampleTime recorded = recorded_.load(std::memory_order_relaxed);
    const SampleTime seen = seen_.load(std::memory_order_relaxed);
    const SampleTime limit = limit_.load(std::memory_order_relaxed);
    // The limit is tested before the slice and a slice is never split, so a recording can pass it
    // by less than one slice. With a limit of 1000 and slices of 512, the counts go 0, 512, 1024
    // and then stop.
    bool keep = !paused_.load() && (limit < 1 || recorded < limit);
    // Whole slices are dropped until the count runs out. At 48000 Hz it starts at 2400; slices of
    // 512 leave 1888, 1376, 864, 352 and -160, so five slices (2560 frames) are discarded.
    if (const int skip = skip_.load(std::memory_order_relaxed); skip > 0) {
        skip_.store(skip - frames, std::memory_order_relaxed);
        keep = false;
    }

    RecordingGlitch glitch;
    // Input lost before this slice is reported even when nothing is being kept, but then marked as
    // not visible.
    if (lostFrames != 0) {
        glitch.inputPos = seen;
        glitch.outputPos = recorded;
        glitch.delta = lostFrames;
        glitch.htDelta = 0;
        glitch.visible = keep;
    }
    int accepted = 0;
    if (keep) {
        accepted = destination_->AcceptSamples(interleaved, frames);
        if (accepted < frames) {
            // The refused frames are lost; the record says where.
            glitch.inputPos = seen;
            // Points just past the last accepted frame. With 1000 recorded and 500 of 512
            // accepted, this is 1500 with 12 overflowed. If input was lost in the same slice, its
            // delta stays in this one record.
            glitch.outputPos = recorded + accepted;
            glitch.overflowedSamples = frames - accepted;
            glitch.visible = true;
        }
    }
    if (glitch.IsGlitch())
        PushGlitch(glitch);

    if (playThrough_) {
        if (monitorSource_) {
            const int inputChannels = destination_->ChannelCount();
            const int monitorChannels = monitorSource_->ChannelCount();
            const size_t needed = size_t(monitorChannels) * size_t(frames);
            if (monitorBuffer_.size() < needed)
                monitorBuffer_.resize(needed); // not with slices of the streamer's size
            // What the source delivers is played whether or not play-through is on. The switch
            // only decides if the rest of the slice is live input or silence; while nothing is
            // kept, that is the whole slice.
            const int filled = keep ? monitorSource_->GetSamples(monitorBuffer_.data(), frames) : 0;
            const bool live = playThroughOn_.load();
            for (int f = filled; f < frames; ++f) {
                float* out = monitorBuffer_.data() + size_t(f) * monitorChannels;
                const float* in = interleaved + size_t(f) * inputChannels;
                // Input channels repeat when the monitor has more of them: a mono input feeds both
                // sides of a stereo monitor.
                for (int c = 0; c < monitorChannels; ++c)
                    out[c] = live ? in[c % inputChannels] : 0.0f;
            }
            playThrough_->AcceptInput(monitorBuffer_.data(), frames);
        } else if (playThroughOn_.load()) {
            playThrough_->AcceptInput(interleaved, frames);
        }
    }

    // Only accepted frames count, so refused ones leave no gap in the output positions.
    if (keep)
        recorded_.store(recorded + accepted, std::memory_order_relaxed);
    seen_.store(seen + frames, std::memory_order_relaxed);
    // The meter gets the input also while paused, so levels can be watched before resuming.
    loudness_->AcceptSamples(interleaved, frames);
    return 0;
}

void SoundRecorder::Impl::PushGlitch(const RecordingGlitch& glitch)
{
    // A relaxed load is enough, since the audio thread is the only writer of this count.
    const std::uint64_t n = glitchWritten_.load(std::memory_order_relaxed);
    glitchReserved_.store(n + 1, std::memory_order_relaxed);
    // Orders the announcement before the slot's stores for a reader that sees any of them.
    std::atomic_thread_fence(std::memory_order_release);
    GlitchSlot& slot = glitches_[n % kGlitchSlots];
    slot.inputPos.store(glitch.inputPos, std::memory_order_relaxed);
    slot.outputPos.store(glitch.outputPos, std::memory_order_relaxed);
    slot.delta.store(glitch.delta, std::memory_order_relaxed);
    slot.htDelta.store(glitch.htDelta, std::memory_order_relaxed);
    slot.visible.store(glitch.visible, std::memory_order_relaxed);
    slot.overflowedSamples.store(glitch.overflowedSamples, std::memory_order_relaxed);
    // Pairs with the acquire load in TakeGlitches: a reader that sees the new count also sees the
    // slot's contents.
    glitchWritten_.store(n + 1, std::memory_order_release);
}

// Hints to the platform about the memory the audio thread touches. Record calls it after
// allocating the meter and monitor buffer and before registering the callback, so that the current
// blocks are the ones passed on.
void SoundRecorder::Impl::MLock()
{
    Stopwatch watch("SoundRecorder::Impl::MLock()", __FILE__, __LINE__);
    PlatformMemoryHint(memoryLocker_, this, sizeof(*this));
    if (destination_) {
        PlatformMemoryHint(memoryLocker_, destination_.get(), sizeof(SoundDestination));
        // The size above covers only the base class; a ring buffer passes on its own storage.
        if (auto* ring = dynamic_cast<RingBuffer*>(destination_.get()))
            ring->MLock(memoryLocker_);
    }
    PlatformMemoryHint(memoryLocker_, glitches_.get(), sizeof(GlitchSlot) * kGlitchSlots);
    if (loudness_)
        loudness_->MLock(memoryLocker_);
    if (playThrough_)
        playThrough_->MLock(memoryLocker_);
    PlatformMemoryHint(memoryLocker_, monitorBuffer_.data(), monitorBuffer_.capacity() * sizeof(float));
}

SoundRecorder::SoundRecorder() : pimpl_(std::make_unique<Impl>())
{
    const AudioStreamer& input = AudioHW::InputStreamer();
    const double rate = input.SampleRate();
    const int channels = input.InputChannelCount();
    // Written as a negation so that a NaN rate is refused as well.
    if (!(rate > 0) || channels <= 0) {
        PN_LOG_ERROR << "Can't record, input channels: " << channels << ", sample rate: " << rate;
        throw std::runtime_error("The selected input device is not available for recording.");
    }
    pimpl_->frameRate_ = rate;
    PN_LOG_INFO << "SoundRecorder::SoundRecorder(), frameRate: " << rate;
}

SoundRecorder::~SoundRecorder()
{
    // An exception must not leave a destructor. Stopping comes first because the callback uses the
    // two objects released below.
    try {
        Stop();
    } catch (...) {
    }
    pimpl_->playThrough_.reset();
    pimpl_->loudness_.reset();
}

void SoundRecorder::Record(boost::function<void()> update, SampleTime limit,
                           boost::function<void(const std::string&)> onError,
                           boost::function<void(const std::string&)> onRateChange)
{
    // The frame counts are not reset here, so recording again with the same object continues them,
    // and the limit applies to the total.
    Impl& p = *pimpl_;
    PN_ASSERT(p.destination_).Msg("pimpl_->destination_");
    if (!p.destination_)
        throw std::runtime_error("The recording has nowhere to go.");
    if (p.running_)
        Stop();
    // Sized for the largest slice up front, to spare the audio thread an allocation.
    if (p.monitorSource_)
        p.monitorBuffer_.assign(size_t(AudioStreamer::MaxSliceFrames()) * p.monitorSource_->ChannelCount(), 0.0f);
    // Replacing the meter stops the previous recording's thread first.
    p.loudness_ = std::make_unique<LoudnessThread>(ChannelCount(), p.frameRate_,
                                                   TheLoudnessWindowLength().Get(), std::move(update));
    // Set before anything can fail below, because Stop does nothing while this is false.
    p.running_ = true;
    p.limit_.store(limit);
    p.skip_.store(int(p.frameRate_ / 20)); // 50 ms of input
    p.MLock();

    AudioStreamer& streamer = AudioHW::InputStreamer();
    auto onDestError = [onError](const std::string& message) {
        PN_LOG_ERROR << "Recording destination error: " << message;
        if (onError)
            onError(message);
    };
    Impl* impl = &p;
    p.destId_ = streamer.AddDest([impl](const float* frames, int count,
                                        int lostFrames) { impl->AcceptInput(frames, count, lostFrames); },
                                 p.destination_->ChannelCount(), p.frameRate_, onDestError, false,
                                 std::move(onRateChange));
    try {
        AudioHW::SyncRunningState(true);
        if (!AudioHW::InputStreamer().IsActive())
            throw std::runtime_error("The audio input could not be started.");
    } catch (...) {
        // A recording that did not start leaves nothing registered or running.
        try {
            // A failure here is only logged, so that the caller gets the exception that prevented
            // the start.
            Stop();
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "Stopping a recording that did not start: " << e;
        }
        throw;
    }
}

void SoundRecorder::Stop()
{
    Impl& p = *pimpl_;
    // Makes repeated calls harmless, including those from the destructor and SetDestination.
    if (!p.running_)
        return;
    p.running_ = false;
    // The streamer that serves input now: a device change moves destinations.
    AudioHW::InputStreamer().RemoveDest(p.destId_);
    p.destId_ = 0;
    AudioHW::SyncRunningState(true);
}

void SoundRecorder::SetDestination(SoundDestinationPtr destination)
{
    // The callback reads the destination without a lock, so it has to be unregistered before the
    // swap.
    if (pimpl_->running_)
        Stop();
    pimpl_->destination_ = std::move(destination);
}

SoundDestinationPtr SoundRecorder::Destination() const
{
    return pimpl_->destination_;
}

void SoundRecorder::SetupPlayThrough(bool on, const std::vector<int>& usedChannels, SoundSourcePtr monitorSource,
                                     bool keepDeviceRate)
{
    Impl& p = *pimpl_;
    PN_ASSERT(!p.running_).Msg("SetupPlayThrough while recording");
    p.monitorSource_ = std::move(monitorSource);
    p.playThroughOn_.exchange(on);
    // The output is set up once. Later calls change only the monitor source and the switch;
    // channels and device rate setting stay as first given.
    if (p.playThrough_)
        return;
    int channels = ChannelCount();
    std::vector<int> used = usedChannels;
    if (p.monitorSource_) {
        channels = p.monitorSource_->ChannelCount();
        // A monitor source numbers its channels from zero, so device channels 4 and 5 become 0 and
        // 1.
        for (size_t i = 0; i < used.size(); ++i)
            used[i] = int(i);
    }
    p.playThrough_ = std::make_unique<PlayThrough>();
    StartPlayThrough(*p.playThrough_, channels, used, p.frameRate_, keepDeviceRate);
}

void SoundRecorder::SetPlayThrough(bool on)
{
    pimpl_->playThroughOn_.store(on);
}

void SoundRecorder::SetPaused(bool paused)
{
    pimpl_->paused_.store(paused);
}

bool SoundRecorder::IsPaused() const
{
    return pimpl_->paused_.load();
}

bool SoundRecorder::IsRecording() const
{
    return pimpl_->running_;
}

bool SoundRecorder::LimitReached() const
{
    // The same test by which AcceptInput stops keeping samples, so true means no more will be
    // recorded under this limit.
    const SampleTime limit = pimpl_->limit_.load();
    return limit >= 1 && pimpl_->recorded_.load() >= limit;
}

SampleTime SoundRecorder::RecordedFrames() const
{
    return pimpl_->recorded_.load();
}

SampleTime SoundRecorder::SeenFrames() const
{
    return pimpl_->seen_.load();
}

double SoundRecorder::FrameRate() const
{
    return pimpl_->frameRate_;
}

int SoundRecorder::ChannelCount() const
{
    // The destination decides once it is set; before that the device's channel count is the
    // answer.
    if (pimpl_->destination_)
        return pimpl_->destination_->ChannelCount();
    return AudioHW::InputStreamer().InputChannelCount();
}

LoudnessMeter& SoundRecorder::Meter()
{
    // Record replaces the meter's owner, so fetch the meter again after each start instead of
    // keeping the reference. Before the first Record, recorders share one idle meter.
    if (pimpl_->loudness_)
        return pimpl_->loudness_->Meter();
    static LoudnessMeter idle;
    return idle;
}

// Appends the records written since the last call and returns whether any were added. It copies
// without blocking the writer, then discards the copies that may have been overwritten meanwhile.
bool SoundRecorder::TakeGlitches(std::vector<RecordingGlitch>& out)
{
    Impl& p = *pimpl_;
    const std::uint64_t written = p.glitchWritten_.load(std::memory_order_acquire);
    const std::uint64_t oldest = written > std::uint64_t(kGlitchSlots) ? written - kGlitchSlots : 0;
    // Skips records already overwritten. With K slots, K + 5 written and none read, reading starts
    // at record 5.
    const std::uint64_t from = std::max(p.glitchRead_, oldest);
    const size_t base = out.size();
    for (std::uint64_t i = from; i < written; ++i) {
        const GlitchSlot& slot = p.glitches_[i % kGlitchSlots];
        RecordingGlitch glitch;
        glitch.inputPos = slot.inputPos.load(std::memory_order_relaxed);
        glitch.outputPos = slot.outputPos.load(std::memory_order_relaxed);
        glitch.delta = slot.delta.load(std::memory_order_relaxed);
        glitch.htDelta = slot.htDelta.load(std::memory_order_relaxed);
        glitch.visible = slot.visible.load(std::memory_order_relaxed);
        glitch.overflowedSamples = slot.overflowedSamples.load(std::memory_order_relaxed);
        out.push_back(glitch);
    }
    // Slots whose records the writer has begun to replace since: their copies
    // may be torn, and they were the oldest anyway.
    std::atomic_thread_fence(std::memory_order_acquire);
    // Pairs with the release fence in PushGlitch: if a copy above picked up any newer value, this
    // load sees that record's announcement.
    const std::uint64_t reserved = p.glitchReserved_.load(std::memory_order_relaxed);
    const std::uint64_t intact = reserved > std::uint64_t(kGlitchSlots) ? reserved - kGlitchSlots : 0;
    // Continuing the example, if K + 8 are reserved by now, records 5 to 7 are removed. The min
    // covers a writer that went a full lap past the copied range: then all copies go, and nothing
    // that out held before.
    if (intact > from)
        out.erase(out.begin() + base, out.begin() + base + size_t(std::min(intact, written) - from));
    // Discarded records count as read too, since their slots cannot be recovered.
    p.glitchRead_ = written;
    return out.size() > base;
}

SoundRecorderPtr MakeSoundRecorder(double preferredSampleRate)
{
    PN_LOG_INFO << "MakeSoundRecorder(preferredSampleRate = " << preferredSampleRate << ")";
    const PlayerHardware hw = CurrentPlayerHardware();
    // Rate and buffer size are set before Apply, and the recorder is built after it, because its
    // constructor takes the rate from the input streamer once and keeps it.
    hw.setSampleRate(preferredSampleRate);
    // A call into the scripts that does not complete gives 0: the device's default.
    hw.setBufferSize(int(std::clamp<long>(hw.preferredBufferSize(), INT_MIN, INT_MAX)));
    AudioHW::Apply(true, false);
    return std::make_shared<SoundRecorder>();
}

} // namespace PN
