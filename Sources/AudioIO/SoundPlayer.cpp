#include "AudioIO/SoundPlayer.h"

#include "AudioIO/AudioStreamer.h"
#include "AudioIO/PlayerHardware.h"
#include "Utils/RTEntry.h"
#include "AudioIO/Scrubber.h"
#include "SoundFile/FeederThread.h"
#include "SoundFile/LoudnessSettings.h"
#include "SoundFile/LoudnessMeter.h"
#include "SoundFile/PitchSpeedEngine.h"
#include "SoundFile/RingBufferWakeUp.h"
#include "SoundFile/Scrambler.h"
#include "SoundFile/SoundDataSource.h"
#include "SoundFile/SoundSource.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/RTCaller.h"
#include "Utils/Threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace PN {
namespace {

// The position report's rate: reports per second of played audio.
constexpr double kReportsPerSecond = 60.0;
// Varispeed output is rendered ahead in blocks of this many frames, as many
// as make a third of a second (which a busy two-core machine keeps filled,
// and which is how late a change from one other speed to another is heard);
// Play waits for half of them.
constexpr int kRenderBlockFrames = 512;
constexpr double kRenderAheadSeconds = 0.34;
constexpr size_t kMinRenderBlocks = 4, kMaxRenderBlocks = 256;
// A change of speed, or into and out of varispeed, crossfades over this many
// frames: the old and the new sound are at the same place of the data, and a
// linear crossfade of the two is never louder than the louder of them.
constexpr int kFadeFrames = 1024;
// Direct playback goes on for this many frames after a change into
// varispeed, while the worker renders the sound from where they end.
constexpr SampleTime kHandoffLead = 4096;
// Frames of the read-ahead the worker waits for before it renders a block,
// and for how many waits of 2 ms at most.
constexpr SampleTime kReadAheadFrames = 8192;
constexpr int kReadAheadWaits = 250;

int ClampToInt(long value)
{
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

} // namespace

// The varispeed worker's output and where the player takes its sound from.
namespace varispeed {

// One block of varispeed output and the scrambled positions of the data at
// its start and end.
struct RenderedBlock {
    std::vector<float> frames;
    int count = 0;
    SampleTime playedFrom = 0, playedTo = 0;
    uint64_t generation = 0;
};

// Rendered blocks from the varispeed worker (the one producer) to the audio
// thread (the one consumer), without locks: the producer fills a free block
// and publishes it with a release store of the written count, the consumer
// reads it after an acquire load of that count and frees it the same way.
class RenderRing {
public:
    // Room for `blocks` blocks; not while either side uses the ring.
    void Allocate(int channels, size_t blocks)
    {
        blocks_.resize(blocks);
        for (RenderedBlock& block : blocks_)
            block.frames.assign(size_t(kRenderBlockFrames) * size_t(channels), 0.0f);
        written_.store(0);
        taken_.store(0);
    }
    void MLock(PlatformMemoryRegions& hints)
    {
        PlatformMemoryHint(hints, blocks_.data(), blocks_.capacity() * sizeof(RenderedBlock));
        for (RenderedBlock& block : blocks_)
            PlatformMemoryHint(hints, block.frames.data(), block.frames.capacity() * sizeof(float));
    }
    // Producer side.
    RenderedBlock* FreeBlock()
    {
        const size_t written = written_.load(std::memory_order_relaxed);
        if (written - taken_.load(std::memory_order_acquire) >= blocks_.size())
            return nullptr;
        return &blocks_[written % blocks_.size()];
    }
    void Publish() { written_.store(written_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    // Consumer side.
    RenderedBlock* Front()
    {
        const size_t taken = taken_.load(std::memory_order_relaxed);
        if (taken == written_.load(std::memory_order_acquire))
            return nullptr;
        return &blocks_[taken % blocks_.size()];
    }
    void Pop() { taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    // Either side: blocks waiting to be played.
    size_t Filled() const
    {
        return written_.load(std::memory_order_acquire) - taken_.load(std::memory_order_acquire);
    }

private:
    std::vector<RenderedBlock> blocks_;
    std::atomic<size_t> written_{0}, taken_{0};
};

// Where the output comes from. Direct: the audio thread reads the data.
// Starting: still directly, up to the hand-off position, then the rendered
// sound fades in (FadingIn). Varispeed: only the rendered sound. FadingOut:
// directly again from where the rendered sound was, which fades out.
// Jumps and new ranges are applied by whichever thread alone reads the data
// (the audio thread when Direct, the worker when Varispeed); meanwhile they
// wait.
enum class Source { Direct, Starting, FadingIn, Varispeed, FadingOut };

inline bool Rendering(Source source)
{
    return source == Source::Starting || source == Source::FadingIn || source == Source::Varispeed;
}

// The worker's engine: the pitch and speed engine, the input it reads, and the
// settings it was made with.
struct Engine {
    std::shared_ptr<SoundDataSource> input;
    std::unique_ptr<PitchSpeedSource> engine;
    double speed = 1.0;
    bool preserve = true;
    bool loops = false;
};

} // namespace varispeed

using varispeed::RenderedBlock;
using varispeed::RenderRing;
using varispeed::Rendering;
using varispeed::Source;
using VarispeedEngine = varispeed::Engine;

// Lock design: mutex_ is shared by the main thread, the audio thread and the
// varispeed worker. The audio thread renders outside it and takes it only to
// feed the meter and to update the positions and flags after a slice; the
// worker renders outside it too and takes it to pick up changes between
// blocks, and never holds it for long, since the audio thread waits for it.
// Only the audio thread changes `source_` out of Varispeed, and only under
// the lock, so the worker applies a change of ranges (rebuilding the
// scrambler) only while the audio thread reads none of it. Play sets fields
// up without it while no source of this player is registered: removing a
// source waits for a running callback, and a slice that starts after
// `playing_` was cleared returns at once.
class SoundPlayer::Impl {
public:
    explicit Impl(bool wantsMeter) : wantsMeter_(wantsMeter) {}
    ~Impl();

    PN_RT_ENTRY int GetSamples(float* out, int frames);
    void Stop(bool notify, bool byError);
    void OnError(const std::string& text);
    void OnFeederFinished();
    void BuildScrambler();
    PN_RT_ENTRY int TakeRendered(float* out, int frames, SampleTime& played, bool& took);
    PN_RT_ENTRY void MixDirect(float* out, int frames, SampleTime from, int fadeAt, bool fadingIn);
    PN_RT_ENTRY void DropRendered();
    PN_RT_ENTRY void ApplyPendingChanges(SampleTime heard);
    // Ranges asked for since the last call, taken on: where the frame played
    // at `at` stands in the new timeline (0 past its end); none when there
    // were none.
    PN_RT_ENTRY std::optional<SampleTime> TakePendingRanges(SampleTime at);
    void AwaitReadAhead(SampleTime position, bool loops, SampleTime total, uint64_t generation);
    void StartWorker();
    void StopWorker();
    void Work();

    SoundDataPtr data_;
    SampleTime readPosition_ = 0;   // scrambled; audio thread while playing
    SampleTime playedPosition_ = 0; // written under mutex_
    SampleTime endPosition_ = 0;    // guarded by mutex_
    std::atomic<bool> loops_{false};
    bool keepDeviceRate_ = false;
    std::atomic<bool> playing_{false}; // written under mutex_
    bool stoppedByError_ = false;      // guarded by mutex_
    bool feederFinished_ = false;      // guarded by mutex_
    std::atomic<bool> ended_{false};
    SoundDataPtr scramblerInput_;
    MCEnsemble ranges_; // guarded by mutex_ once playing
    std::shared_ptr<SoundScrambler> scrambler_;
    SampleTime totalLength_ = 0;
    bool jumpPending_ = false; // guarded by mutex_, with jumpTarget_
    SampleTime jumpTarget_ = 0;
    bool rangesChanged_ = false; // guarded by mutex_, with pendingRanges_
    MCEnsemble pendingRanges_;
    SampleTime framesSinceReport_ = 0; // guarded by mutex_, with the two below
    SampleTime reportInterval_ = 0;
    bool reportArmed_ = true;
    boost::function<void()> positionCallback_; // guarded by mutex_
    boost::function<void(const std::string&)> errorCallback_;
    mutable std::mutex mutex_;
    RTCaller positionTrigger_;
    std::shared_ptr<FeederThread> feeder_;
    Scrubber scrubber_;
    const bool wantsMeter_;
    std::unique_ptr<LoudnessMeter> meter_;
    std::atomic<double> speed_{1.0};
    std::atomic<bool> preservePitch_{true};

    // Varispeed: what the worker renders and the audio thread plays.
    std::atomic<Source> source_{Source::Direct}; // changed by the audio thread while playing
    int channels_ = 0;                   // of the data played
    bool hasWorker_ = false;             // a pitch and speed engine is registered
    bool ownFeeder_ = false;             // the data is read through feeder_
    size_t aheadBlocks_ = 1;             // blocks the worker renders ahead
    std::atomic<uint64_t> finishedGeneration_{0}; // the last generation rendered to its end
    std::atomic<uint64_t> generation_{0}; // of the blocks to play; written under mutex_
    SampleTime renderFrom_ = 0;          // where the current generation starts; guarded by mutex_
    SampleTime handoffAt_ = 0;           // audio thread: where direct playback hands over
    int fadeAt_ = 0;                     // audio thread: frames of the current crossfade done
    int takenOfFront_ = 0;               // audio thread: frames played of the ring's first block
    bool workerBusy_ = false;            // guarded by mutex_: the worker is reading the data
    bool workerQuit_ = false;            // guarded by mutex_
    std::string renderFailure_;          // guarded by mutex_
    std::atomic<bool> renderFailed_{false};
    std::atomic<int64_t> renderMissed_{0}; // frames played as silence, the worker being late
    std::vector<float> fadeScratch_;     // audio thread, sized at Play
    RenderRing ring_;
    WakeUp workerWake_;
    std::condition_variable rendered_; // with mutex_: Play's pre-roll
    std::thread worker_;
    std::shared_ptr<CallbackSoundSource> callbackSource_;
    PlatformMemoryRegions memoryHints_;
    // The hardware of the current playback, kept for its Stop.
    PlayerHardware hw_;
};

SoundPlayer::Impl::~Impl()
{
    // An adopted feeder outlives this player: it must not call back into it.
    if (feeder_) {
        feeder_->Stop();
        feeder_->SetFinishedCallback({});
        feeder_->SetErrorCallback({});
    }
}

void SoundPlayer::Impl::BuildScrambler()
{
    const Ensemble all = ranges_.ToSingleChannel();
    MCEnsemble ranges = ranges_;
    // One scrambling per channel of what is read; channels the selection lacks
    // play the whole union.
    if (scramblerInput_ && ranges.ChannelCount() != scramblerInput_->ChannelCount())
        ranges.SetChannelCount(scramblerInput_->ChannelCount());
    MCScrambling scramblings;
    for (int c = 0; c < ranges.ChannelCount(); ++c) {
        const Ensemble& own = ranges.Channel(c);
        if (own.Empty()) {
            scramblings.push_back(Scrambling(all));
        } else {
            // Every channel plays the same stretch of the union; one whose own
            // selection ends earlier falls silent there.
            Ensemble cut = all;
            cut.IntersectRange(Range{0, own.End()});
            scramblings.push_back(Scrambling(cut));
        }
    }
    scrambler_ = std::make_shared<SoundScrambler>(scramblerInput_, scramblings);
    scrambler_->MLock(memoryHints_);
    totalLength_ = 0;
    for (int i = 0; i < all.RangeCount(); ++i)
        totalLength_ += all.RangeAt(i).end - all.RangeAt(i).begin;
}

int SoundPlayer::Impl::TakeRendered(float* out, int frames, SampleTime& played, bool& took)
{
    const uint64_t generation = generation_.load(std::memory_order_acquire);
    // Read before the ring: a generation seen finished has published its last block.
    const bool finished = finishedGeneration_.load(std::memory_order_acquire) == generation;
    took = false;
    int done = 0;
    bool popped = false;
    while (done < frames) {
        RenderedBlock* block = ring_.Front();
        if (!block)
            break;
        if (block->generation != generation || takenOfFront_ >= block->count) {
            ring_.Pop();
            takenOfFront_ = 0;
            popped = true;
            continue;
        }
        const int n = std::min(frames - done, block->count - takenOfFront_);
        std::copy_n(block->frames.data() + size_t(takenOfFront_) * size_t(channels_), size_t(n) * size_t(channels_),
                    out + size_t(done) * size_t(channels_));
        done += n;
        takenOfFront_ += n;
        took = true;
        if (takenOfFront_ >= block->count) {
            played = block->playedTo;
            ring_.Pop();
            takenOfFront_ = 0;
            popped = true;
        } else {
            played = block->playedFrom;
        }
    }
    if (popped)
        workerWake_.Wake();
    if (done == frames || finished)
        return done;
    // The worker is late: silence now, and the sound goes on where it was, so
    // that the selection plays late rather than in part.
    std::fill(out + size_t(done) * size_t(channels_), out + size_t(frames) * size_t(channels_), 0.0f);
    renderMissed_.fetch_add(frames - done, std::memory_order_relaxed);
    return frames;
}

void SoundPlayer::Impl::MixDirect(float* out, int frames, SampleTime from, int fadeAt, bool fadingIn)
{
    if (frames <= 0)
        return;
    const int got = std::max(scrambler_->GetSamples(fadeScratch_.data(), from, frames), 0);
    std::fill(fadeScratch_.data() + size_t(got) * size_t(channels_), fadeScratch_.data() + size_t(frames) * size_t(channels_),
              0.0f);
    for (int f = 0; f < frames; ++f) {
        // The gain of `out`: rising while the rendered sound fades in over the direct one.
        const float rise = float(fadeAt + f) / float(kFadeFrames);
        const float keep = fadingIn ? rise : 1.0f - rise;
        for (int c = 0; c < channels_; ++c) {
            float& o = out[size_t(f) * size_t(channels_) + size_t(c)];
            o = o * keep + fadeScratch_[size_t(f) * size_t(channels_) + size_t(c)] * (1.0f - keep);
        }
    }
}

void SoundPlayer::Impl::DropRendered()
{
    while (ring_.Front())
        ring_.Pop();
    takenOfFront_ = 0;
    workerWake_.Wake();
}

std::optional<SampleTime> SoundPlayer::Impl::TakePendingRanges(SampleTime at)
{
    if (!rangesChanged_)
        return std::nullopt;
    rangesChanged_ = false;
    const Ensemble next = pendingRanges_.ToSingleChannel();
    PN_ASSERT(!next.Empty());
    if (next.Empty())
        return std::nullopt;
    const Scrambling old = scrubber_.GetScrambling();
    const Scrambling timeline(next);
    endPosition_ = next.End();
    scrubber_.SetScrambling(timeline);
    ranges_ = pendingRanges_;
    BuildScrambler();
    feeder_->SetRanges(pendingRanges_);
    const SampleTime p = timeline.ScrambledPosition(old.SourcePosition(at));
    return p == totalLength_ ? 0 : p;
}

void SoundPlayer::Impl::ApplyPendingChanges(SampleTime heard)
{
    SampleTime position = heard;
    if (const std::optional<SampleTime> moved = TakePendingRanges(heard))
        position = *moved;
    if (jumpPending_) {
        jumpPending_ = false;
        position = scrubber_.GetScrambling().ScrambledPosition(jumpTarget_);
    }
    playedPosition_ = position;
}

int SoundPlayer::Impl::GetSamples(float* out, int frames)
{
    if (!playing_.load(std::memory_order_acquire) || ended_.load(std::memory_order_acquire))
        return 0;
    if (renderFailed_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(mutex_);
        throw std::runtime_error(renderFailure_);
    }
    const Source source = source_.load(std::memory_order_relaxed);
    // While the worker alone reads the data it may rebuild the scrambler.
    if (source != Source::Varispeed) {
        PN_ASSERT(scrambler_.get()).Value("scrambler_", scrambler_.get()).Value("this", this);
        if (!scrambler_)
            return 0;
    }

    int count = 0;
    bool scrubbed = false;
    bool rendered = false; // the position is the rendered sound's
    bool positioned = true;
    SampleTime played = 0;
    switch (source) {
    case Source::Direct:
    case Source::FadingOut:
        count = scrubber_.Render(*scrambler_, out, readPosition_, frames);
        scrubbed = scrubber_.RenderedActive();
        played = readPosition_;
        if (source == Source::FadingOut) {
            // The rendered sound goes on under the direct one while it fades in.
            const int fade = std::min(count, kFadeFrames - fadeAt_);
            if (fade > 0) {
                bool took = false;
                SampleTime ignored = 0;
                const int n = TakeRendered(fadeScratch_.data(), fade, ignored, took);
                std::fill(fadeScratch_.data() + size_t(n) * size_t(channels_),
                          fadeScratch_.data() + size_t(fade) * size_t(channels_), 0.0f);
                for (int f = 0; f < fade; ++f) {
                    const float rise = float(fadeAt_ + f) / float(kFadeFrames);
                    for (int c = 0; c < channels_; ++c) {
                        float& o = out[size_t(f) * size_t(channels_) + size_t(c)];
                        o = o * rise + fadeScratch_[size_t(f) * size_t(channels_) + size_t(c)] * (1.0f - rise);
                    }
                }
                fadeAt_ += fade;
            }
        }
        break;
    case Source::Starting:
    case Source::FadingIn: {
        if (source == Source::Starting) {
            const SampleTime direct = std::clamp<SampleTime>(handoffAt_ - readPosition_, 0, frames);
            if (direct > 0)
                count = scrubber_.Render(*scrambler_, out, readPosition_, direct);
            played = readPosition_;
            if (count < direct || readPosition_ < handoffAt_)
                break;
            fadeAt_ = 0;
            source_.store(Source::FadingIn, std::memory_order_relaxed);
        }
        // The direct sound from the hand-off on fades out under the rendered one.
        SampleTime at = 0;
        bool took = false;
        float* rest = out + size_t(count) * size_t(channels_);
        const int n = TakeRendered(rest, frames - count, at, took);
        for (int done = 0; done < n && fadeAt_ < kFadeFrames;) {
            const int fade = std::min({n - done, kFadeFrames - fadeAt_, kFadeFrames});
            MixDirect(rest + size_t(done) * size_t(channels_), fade, handoffAt_ + fadeAt_, fadeAt_, true);
            fadeAt_ += fade;
            done += fade;
        }
        if (took) {
            played = at;
            rendered = true;
        }
        // Nothing played yet of either: the position stays.
        positioned = took || source == Source::Starting;
        count += n;
        break;
    }
    case Source::Varispeed: {
        bool took = false;
        count = TakeRendered(out, frames, played, took);
        rendered = true;
        positioned = took;
        break;
    }
    }
    if (meter_) {
        std::lock_guard<std::mutex> lock(mutex_);
        meter_->Process(out, count);
    }

    bool ended = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (positioned)
            playedPosition_ = played;
        const bool wantRendered = hasWorker_ && !scrubber_.IsScrubbing() &&
                                  speed_.load(std::memory_order_relaxed) != 1.0;
        switch (source_.load(std::memory_order_relaxed)) {
        case Source::Direct:
            // The worker may still be reading the data for the varispeed just left.
            if (!workerBusy_) {
                if (const std::optional<SampleTime> moved = TakePendingRanges(readPosition_))
                    readPosition_ = playedPosition_ = *moved;
                if (jumpPending_) {
                    jumpPending_ = false;
                    readPosition_ = playedPosition_ = scrubber_.GetScrambling().ScrambledPosition(jumpTarget_);
                }
            }
            if (wantRendered && !scrubbed && readPosition_ + kHandoffLead + kFadeFrames < totalLength_) {
                handoffAt_ = renderFrom_ = readPosition_ + kHandoffLead;
                generation_.fetch_add(1, std::memory_order_acq_rel);
                source_.store(Source::Starting, std::memory_order_relaxed);
                wake = true;
            }
            break;
        case Source::Starting:
            if (!wantRendered) {
                // Still direct: on as before, and the worker stops.
                generation_.fetch_add(1, std::memory_order_acq_rel);
                source_.store(Source::Direct, std::memory_order_relaxed);
                wake = true;
            }
            break;
        case Source::FadingIn:
            if (fadeAt_ >= kFadeFrames) {
                source_.store(Source::Varispeed, std::memory_order_relaxed);
                wake = true;
            }
            break;
        case Source::Varispeed:
            if (!wantRendered) {
                // Back to direct playback from what was heard, not from the
                // input the engine read ahead.
                readPosition_ = playedPosition_;
                fadeAt_ = 0;
                source_.store(Source::FadingOut, std::memory_order_relaxed);
            }
            break;
        case Source::FadingOut:
            if (fadeAt_ >= kFadeFrames) {
                DropRendered();
                generation_.fetch_add(1, std::memory_order_acq_rel);
                source_.store(Source::Direct, std::memory_order_relaxed);
            }
            break;
        }
        if (scrubbed) {
            readPosition_ = static_cast<SampleTime>(scrubber_.Position());
            playedPosition_ = scrubber_.PlayingPosition();
        }
        if (!rendered && readPosition_ >= totalLength_ && loops_.load(std::memory_order_relaxed))
            readPosition_ = 0;
        // The varispeed engine reads its input ahead of what it has played
        // (its window and latency): the sound ends once what it played
        // reaches the end, else the stretch it still holds would be cut off.
        const SampleTime reached = rendered ? playedPosition_ : readPosition_;
        ended = reached >= totalLength_ || (count == 0 && feederFinished_);
        framesSinceReport_ += count;
        if (reportArmed_ && positionCallback_ && (framesSinceReport_ >= reportInterval_ || ended)) {
            reportArmed_ = false;
            positionTrigger_.Call();
        }
    }
    if (wake)
        workerWake_.Wake();
    if (ended)
        ended_.store(true, std::memory_order_release);
    return count;
}


void SoundPlayer::Impl::Work()
{
    ConfigureNewThread("SoundPlayer varispeed", NewThreadQOS::UserInteractive);
    VarispeedEngine current, fading; // fading: the engine a change of speed fades out
    int fadeAt = kFadeFrames;
    uint64_t generation = 0;
    SampleTime played = 0, total = 0;
    bool finished = false, failed = false;
    std::shared_ptr<SoundScrambler> scrambler;
    std::vector<float> old(size_t(kRenderBlockFrames) * size_t(channels_));
    const auto make = [&](VarispeedEngine& e, double speed, bool preserve, bool loops, SampleTime from) {
        e.input = std::make_shared<SoundDataSource>(scrambler, loops, 0);
        e.input->SetPosition(from);
        e.engine = std::make_unique<PitchSpeedSource>(FindPitchSpeedEngine(0) ? 0 : 1, e.input,
                                                      preserve ? 1.0 : speed, speed);
        e.speed = speed;
        e.preserve = preserve;
        e.loops = loops;
    };
    // Called under mutex_.
    const auto wanted = [&] {
        if (workerQuit_)
            return true;
        if (!Rendering(source_.load(std::memory_order_relaxed)))
            return current.engine != nullptr;
        if (failed)
            return false;
        if (generation_.load(std::memory_order_relaxed) != generation)
            return true;
        if (source_.load(std::memory_order_relaxed) == Source::Varispeed && (jumpPending_ || rangesChanged_))
            return true;
        return !finished && ring_.FreeBlock() != nullptr;
    };
    for (;;) {
        workerWake_.WaitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return wanted();
        });
        bool restart = false, idle = false;
        SampleTime from = 0;
        double speed = 1.0;
        bool preserve = true, loops = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (workerQuit_)
                break;
            const Source source = source_.load(std::memory_order_relaxed);
            if (!Rendering(source)) {
                idle = true;
            } else if (!failed) {
                if (source == Source::Varispeed && (jumpPending_ || rangesChanged_)) {
                    ApplyPendingChanges(playedPosition_);
                    renderFrom_ = playedPosition_;
                    generation_.fetch_add(1, std::memory_order_acq_rel);
                }
                if (generation_.load(std::memory_order_relaxed) != generation) {
                    restart = true;
                    generation = generation_.load(std::memory_order_relaxed);
                    from = renderFrom_;
                    scrambler = scrambler_;
                    total = totalLength_;
                }
                workerBusy_ = true;
            } else {
                idle = true;
            }
            speed = speed_.load(std::memory_order_relaxed);
            preserve = preservePitch_.load(std::memory_order_relaxed);
            loops = loops_.load(std::memory_order_relaxed);
        }
        if (idle) {
            // Released here, not on the audio thread.
            current = {};
            fading = {};
            scrambler.reset();
            continue;
        }
        std::string failure;
        try {
            // Speed 1 plays directly: the audio thread leaves varispeed at its next slice.
            if (speed == 1.0)
                speed = current.engine ? current.speed : speed;
            if (restart) {
                fading = {};
                fadeAt = kFadeFrames;
                finished = false;
                played = from;
                make(current, speed, preserve, loops, from);
            } else if (!finished && (speed != current.speed || preserve != current.preserve)) {
                // A fresh engine from where the sound is: it starts on the
                // beat, and no settings change makes an engine overshoot.
                fading = std::move(current);
                fadeAt = 0;
                make(current, speed, preserve, loops, played);
            }
            if (loops != current.loops) {
                SampleTime position = current.input->Position();
                const SampleTime length = scrambler->MaxFrameCount();
                if (current.loops && length > 0)
                    position %= length;
                current.input = std::make_shared<SoundDataSource>(scrambler, loops, 0);
                current.input->SetPosition(position);
                current.engine->SetSource(current.input);
                current.loops = loops;
            }
            RenderedBlock* block = finished ? nullptr : ring_.FreeBlock();
            if (block && ownFeeder_)
                AwaitReadAhead(current.input->Position(), current.loops, total, generation);
            if (block) {
                const SampleTime before = current.engine->InputFramesConsumed();
                const int count = std::max(current.engine->GetSamples(block->frames.data(), kRenderBlockFrames), 0);
                SampleTime to = played + current.engine->InputFramesConsumed() - before;
                if (fading.engine) {
                    const int got = std::max(fading.engine->GetSamples(old.data(), count), 0);
                    std::fill(old.begin() + ptrdiff_t(got) * channels_, old.begin() + ptrdiff_t(count) * channels_, 0.0f);
                    for (int f = 0; f < count && fadeAt + f < kFadeFrames; ++f) {
                        const float rise = float(fadeAt + f) / float(kFadeFrames);
                        for (int c = 0; c < channels_; ++c) {
                            float& o = block->frames[size_t(f) * size_t(channels_) + size_t(c)];
                            o = o * rise + old[size_t(f) * size_t(channels_) + size_t(c)] * (1.0f - rise);
                        }
                    }
                    fadeAt += count;
                    if (fadeAt >= kFadeFrames)
                        fading = {};
                }
                if (current.loops) {
                    const SampleTime length = scrambler->MaxFrameCount();
                    if (length > 0)
                        to %= length;
                } else if (to >= total || count < kRenderBlockFrames) {
                    // Past the end the engine plays out its tail and then silence.
                    to = std::min(to, total);
                    finished = true;
                }
                block->count = count;
                block->playedFrom = played;
                block->playedTo = to;
                block->generation = generation;
                played = to;
                ring_.Publish();
            }
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "Unknown audio error";
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            workerBusy_ = false;
            if (finished)
                finishedGeneration_.store(generation, std::memory_order_release);
            if (!failure.empty()) {
                failed = true;
                renderFailure_ = failure;
                renderFailed_.store(true, std::memory_order_release);
            }
        }
        rendered_.notify_all();
    }
    current = {};
    fading = {};
}

void SoundPlayer::Impl::AwaitReadAhead(SampleTime position, bool loops, SampleTime total, uint64_t generation)
{
    // The worker renders faster than the sound plays, so unlike the audio
    // thread it can overtake the read-ahead (after new ranges emptied its
    // window, say), whose missing frames would come out as silence in place
    // of part of the selection. It waits a while for them instead; past that
    // it goes on, so that a stuck read-ahead cannot hold playback up.
    BidirectionalCache& cache = feeder_->Cache();
    const SampleTime length = cache.Length();
    if (length <= 0)
        return;
    SampleTime wanted = kReadAheadFrames;
    if (!loops)
        wanted = std::min(wanted, total - position);
    if (wanted <= 0)
        return;
    cache.SetWantedPosition(loops ? position % length : position);
    for (int waits = 0; waits < kReadAheadWaits && cache.FramesAhead() < wanted; ++waits) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (workerQuit_ || generation_.load(std::memory_order_relaxed) != generation)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void SoundPlayer::Impl::StartWorker()
{
    StopWorker();
    if (!hasWorker_)
        return;
    ring_.Allocate(channels_, aheadBlocks_);
    ring_.MLock(memoryHints_);
    fadeScratch_.assign(size_t(kFadeFrames) * size_t(channels_), 0.0f);
    PlatformMemoryHint(memoryHints_, fadeScratch_.data(), fadeScratch_.capacity() * sizeof(float));
    takenOfFront_ = 0;
    workerQuit_ = false;
    workerBusy_ = false;
    renderFailed_.store(false);
    renderFailure_.clear();
    renderMissed_.store(0);
    worker_ = std::thread([this] { Work(); });
}

void SoundPlayer::Impl::StopWorker()
{
    if (!worker_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workerQuit_ = true;
    }
    workerWake_.Wake();
    worker_.join();
    const int64_t missed = renderMissed_.exchange(0);
    if (missed != 0)
        PN_LOG_WARN << "Varispeed rendering fell behind during playback: " << missed << " frames played as silence";
}

void SoundPlayer::Impl::Stop(bool notify, bool byError)
{
    bool wasPlaying = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wasPlaying = playing_.load(std::memory_order_relaxed);
        if (wasPlaying) {
            playing_.store(false, std::memory_order_release);
            stoppedByError_ = byError;
        }
    }
    if (!wasPlaying)
        return;
    StopWorker();
    if (feeder_)
        feeder_->Stop();
    positionTrigger_.Disable();
    if (callbackSource_) {
        hw_.outputStreamer().RemoveSource(callbackSource_);
        callbackSource_.reset();
    }
    if (feeder_) {
        int64_t reads = 0, frames = 0;
        feeder_->TakeUnderrunCounts(reads, frames);
        if (reads != 0)
            PN_LOG_WARN << "Feeder cache misses during playback: " << reads << " reads, " << frames
                        << " frames played as silence";
    }
    hw_.trySyncRunningState();
    if (notify) {
        boost::function<void()> callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callback = positionCallback_;
        }
        if (callback)
            callback();
    }
}

void SoundPlayer::Impl::OnError(const std::string& text)
{
    PN_LOG_ERROR << "Playback error: " << text;
    Stop(true, true);
    if (errorCallback_)
        errorCallback_(text);
}

void SoundPlayer::Impl::OnFeederFinished()
{
    std::lock_guard<std::mutex> lock(mutex_);
    feederFinished_ = true;
}

SoundPlayer::SoundPlayer(bool meter) : pimpl_(new Impl(meter)) {}

SoundPlayer::~SoundPlayer()
{
    pimpl_->Stop(false, false);
}

void SoundPlayer::SetData(SoundDataPtr data)
{
    pimpl_->Stop(false, false);
    pimpl_->data_ = std::move(data);
}

SoundDataPtr SoundPlayer::Data() const
{
    return pimpl_->data_;
}

void SoundPlayer::Play(SampleTime start, const MCEnsemble& ranges, bool loops,
                       const std::shared_ptr<FeederThread>& feeder)
{
    Impl& p = *pimpl_;
    PN_ASSERT(pimpl_->data_);
    if (!p.data_)
        return;
    p.memoryHints_.clear();
    p.Stop(false, false);
    if (ranges.Empty())
        return;

    p.ranges_ = ranges;
    const Ensemble all = ranges.ToSingleChannel();
    const Scrambling timeline(all);
    p.scrubber_.SetScrambling(timeline);
    const int channels = p.data_->ChannelCount();
    if (p.wantsMeter_)
        p.meter_ = std::make_unique<LoudnessMeter>(channels, p.data_->FrameRate(),
                                                   TheLoudnessWindowLength().Get(), false, false, false);
    p.readPosition_ = p.playedPosition_ = timeline.ScrambledPosition(start);
    p.endPosition_ = all.End();
    p.loops_.store(loops);
    p.scrubber_.SetLoops(loops);

    // A feeder of an earlier playback may live on with its owner: it must not
    // call this player any more.
    if (p.feeder_ && p.feeder_ != feeder) {
        p.feeder_->SetFinishedCallback({});
        p.feeder_->SetErrorCallback({});
    }
    if (!feeder) {
        p.feeder_ = std::make_shared<FeederThread>(p.data_, ranges, [&p] { p.OnFeederFinished(); }, false);
        p.scramblerInput_ = p.feeder_;
    } else {
        p.feeder_ = feeder;
        p.feeder_->SetFinishedCallback([&p] { p.OnFeederFinished(); });
        p.feeder_->SetRanges(ranges);
        p.scramblerInput_ = p.data_;
    }
    p.scramblerInput_->MLock(p.memoryHints_);
    p.BuildScrambler();
    p.positionTrigger_.Enable();
    p.feeder_->SetErrorCallback([&p](const std::string& text) { p.OnError(text); });
    {
        std::lock_guard<std::mutex> lock(p.mutex_);
        p.jumpPending_ = false;
        p.rangesChanged_ = false;
        p.stoppedByError_ = false;
        // Before the worker starts: a short timeline may finish during Start.
        p.feederFinished_ = false;
        p.ended_.store(false);
        p.reportArmed_ = true;
        p.framesSinceReport_ = 0;
        p.reportInterval_ = static_cast<SampleTime>(p.data_->FrameRate() / kReportsPerSecond);
        p.playing_.store(true);
    }
    p.feeder_->SetPosition(start);
    p.feeder_->Start();

    // At another speed the sound starts rendered; the worker gets ahead
    // before it is heard.
    p.channels_ = p.scrambler_->ChannelCount();
    p.aheadBlocks_ = std::clamp<size_t>(size_t(std::ceil(kRenderAheadSeconds * p.data_->FrameRate() / kRenderBlockFrames)),
                                        kMinRenderBlocks, kMaxRenderBlocks);
    p.ownFeeder_ = p.scramblerInput_ == p.feeder_;
    p.hasWorker_ = FindPitchSpeedEngine(0) || FindPitchSpeedEngine(1);
    const bool rendered = p.hasWorker_ && p.speed_.load() != 1.0;
    p.source_.store(rendered ? Source::Varispeed : Source::Direct);
    p.renderFrom_ = p.readPosition_;
    const uint64_t generation = p.generation_.fetch_add(1) + 1;
    p.StartWorker();
    if (rendered) {
        std::unique_lock<std::mutex> lock(p.mutex_);
        p.rendered_.wait(lock, [&] {
            return p.ring_.Filled() >= p.aheadBlocks_ / 2 || p.finishedGeneration_.load() == generation ||
                   p.renderFailed_.load();
        });
    }

    p.hw_ = CurrentPlayerHardware();
    p.hw_.setBufferSize(ClampToInt(p.hw_.preferredBufferSize()));
    if (!p.keepDeviceRate_ && !p.hw_.inputHasDests())
        p.hw_.setSampleRate(p.data_->FrameRate());
    try {
        p.hw_.applyOutput();
        AudioStreamer& streamer = p.hw_.outputStreamer();
        if (p.callbackSource_) {
            streamer.RemoveSource(p.callbackSource_);
            p.callbackSource_.reset();
        }
        p.callbackSource_ = std::make_shared<CallbackSoundSource>(
            p.data_->FrameRate(), channels,
            [&p](float* out, SampleTime frames) { return p.GetSamples(out, static_cast<int>(frames)); });
        PlatformMemoryHint(p.memoryHints_, p.callbackSource_.get(), sizeof(CallbackSoundSource));
        streamer.AddSource(
            p.callbackSource_, [&p](const std::string& text) { p.OnError(text); },
            [&p] {
                if (p.ended_.load(std::memory_order_acquire))
                    p.Stop(true, false);
            });
        p.hw_.syncRunningState();
    } catch (...) {
        // Not left "playing" with a running read-ahead and maybe no source.
        p.Stop(false, false);
        throw;
    }
}

void SoundPlayer::Stop()
{
    pimpl_->Stop(false, false);
}

bool SoundPlayer::IsPlaying() const
{
    std::lock_guard<std::mutex> lock(pimpl_->mutex_);
    return pimpl_->playing_.load(std::memory_order_relaxed);
}

void SoundPlayer::SetLoops(bool loops)
{
    pimpl_->loops_.store(loops, std::memory_order_relaxed);
    pimpl_->scrubber_.SetLoops(loops);
    pimpl_->workerWake_.Wake();
}

bool SoundPlayer::Loops() const
{
    return pimpl_->loops_.load(std::memory_order_relaxed);
}

void SoundPlayer::SetRanges(const MCEnsemble& ranges)
{
    Impl& p = *pimpl_;
    {
        std::lock_guard<std::mutex> lock(p.mutex_);
        if (ranges == p.ranges_)
            return;
        p.rangesChanged_ = true;
        p.pendingRanges_ = ranges;
        if (p.scramblerInput_ && p.scramblerInput_->ChannelCount() != p.pendingRanges_.ChannelCount())
            p.pendingRanges_.SetChannelCount(p.scramblerInput_->ChannelCount());
    }
    p.workerWake_.Wake();
}

MCEnsemble SoundPlayer::Ranges() const
{
    std::lock_guard<std::mutex> lock(pimpl_->mutex_);
    return pimpl_->ranges_;
}

void SoundPlayer::JumpTo(SampleTime position)
{
    {
        std::lock_guard<std::mutex> lock(pimpl_->mutex_);
        pimpl_->jumpPending_ = true;
        pimpl_->jumpTarget_ = position;
    }
    pimpl_->workerWake_.Wake();
}

void SoundPlayer::SetGain(double gain)
{
    if (pimpl_->callbackSource_)
        pimpl_->hw_.outputStreamer().SetSourceGain(pimpl_->callbackSource_, gain);
}

void SoundPlayer::SetSpeedup(double speed)
{
    if (FindPitchSpeedEngine(0) || FindPitchSpeedEngine(1))
        pimpl_->speed_.store(speed, std::memory_order_relaxed);
    pimpl_->workerWake_.Wake();
}

void SoundPlayer::SetPreservePitch(bool preserve)
{
    pimpl_->preservePitch_.store(preserve, std::memory_order_relaxed);
    pimpl_->workerWake_.Wake();
}

void SoundPlayer::SetKeepDeviceRate(bool keep)
{
    pimpl_->keepDeviceRate_ = keep;
}

void SoundPlayer::SetPositionCallback(boost::function<void()> callback)
{
    std::lock_guard<std::mutex> lock(pimpl_->mutex_);
    pimpl_->positionCallback_ = callback;
    pimpl_->positionTrigger_.Reset(std::move(callback));
}

void SoundPlayer::SetErrorCallback(boost::function<void(const std::string&)> callback)
{
    pimpl_->errorCallback_ = std::move(callback);
}

SampleTime SoundPlayer::PlayingPosition()
{
    Impl& p = *pimpl_;
    std::lock_guard<std::mutex> lock(p.mutex_);
    p.reportArmed_ = true;
    p.framesSinceReport_ = 0;
    if (!p.playing_.load(std::memory_order_relaxed) && !p.stoppedByError_)
        return p.endPosition_;
    if (p.ranges_.Empty() || p.scrubber_.IsScrubbing())
        return p.playedPosition_;
    return p.scrubber_.GetScrambling().SourcePosition(p.playedPosition_);
}

Scrubber& SoundPlayer::GetScrubber()
{
    return pimpl_->scrubber_;
}

LoudnessMeter& SoundPlayer::Meter()
{
    if (pimpl_->meter_)
        return *pimpl_->meter_;
    static LoudnessMeter idle;
    return idle;
}

void SetMatchSampleRate(bool) {}

} // namespace PN
