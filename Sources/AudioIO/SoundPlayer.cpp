#include "AudioIO/SoundPlayer.h"

#include "AudioIO/AudioStreamer.h"
#include "AudioIO/PlayerHardware.h"
#include "Utils/RTEntry.h"
#include "AudioIO/Scrubber.h"
#include "SoundFile/FeederThread.h"
#include "SoundFile/LoudnessSettings.h"
#include "SoundFile/LoudnessMeter.h"
#include "SoundFile/PitchSpeedEngine.h"
#include "SoundFile/Scrambler.h"
#include "SoundFile/SoundDataSource.h"
#include "SoundFile/SoundSource.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/RTCaller.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

namespace PN {
namespace {

// The position report's rate: reports per second of played audio.
constexpr double kReportsPerSecond = 60.0;
// Frames per block of the varispeed meter feed.
constexpr SampleTime kMeterBlockFrames = 1024;

int ClampToInt(long value)
{
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

} // namespace

// Lock design: mutex_ is shared by the main thread and the audio thread. The
// audio thread renders outside it and takes it only to feed the meter and to
// update the positions and flags after a slice. Play sets fields up without it
// while no source of this player is registered: removing a source waits for a
// running callback, and a slice that starts after `playing_` was cleared
// returns at once.
class SoundPlayer::Impl {
public:
    explicit Impl(bool wantsMeter) : wantsMeter_(wantsMeter) {}
    ~Impl();

    PN_RT_ENTRY int GetSamples(float* out, int frames);
    void Stop(bool notify, bool byError);
    void OnError(const std::string& text);
    void OnFeederFinished();
    void BuildScrambler();
    PN_RT_ENTRY int VarispeedRender(float* out, int frames, SampleTime& played);
    PN_RT_ENTRY void FeedMeterFromScrambler(SampleTime start, SampleTime frames);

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
    std::shared_ptr<SoundDataSource> varispeedInput_;
    std::unique_ptr<PitchSpeedSource> varispeedSource_;
    bool builtLoops_ = false;
    bool builtPreservePitch_ = true;
    double builtSpeed_ = 1.0;
    std::vector<float> meterBlock_; // the varispeed meter feed's block, sized at Play
    std::shared_ptr<CallbackSoundSource> source_;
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
    varispeedSource_.reset();
    varispeedInput_.reset();
    scrambler_ = std::make_shared<SoundScrambler>(scramblerInput_, scramblings);
    scrambler_->MLock(memoryHints_);
    totalLength_ = 0;
    for (int i = 0; i < all.RangeCount(); ++i)
        totalLength_ += all.RangeAt(i).end - all.RangeAt(i).begin;
}

void SoundPlayer::Impl::FeedMeterFromScrambler(SampleTime start, SampleTime frames)
{
    const int channels = scrambler_->ChannelCount();
    if (meterBlock_.size() < static_cast<size_t>(kMeterBlockFrames * channels))
        return;
    SampleTime position = start;
    while (frames > 0) {
        const int got = scrambler_->GetSamples(meterBlock_.data(), position, std::min(frames, kMeterBlockFrames));
        if (got <= 0) {
            if (!loops_.load(std::memory_order_relaxed) || position == 0)
                return;
            position = 0;
            continue;
        }
        meter_->Process(meterBlock_.data(), got);
        position += got;
        frames -= got;
    }
}

int SoundPlayer::Impl::VarispeedRender(float* out, int frames, SampleTime& played)
{
    const bool loops = loops_.load(std::memory_order_relaxed);
    const bool preserve = preservePitch_.load(std::memory_order_relaxed);
    const double speed = speed_.load(std::memory_order_relaxed);
    if (!varispeedSource_) {
        builtLoops_ = loops;
        builtPreservePitch_ = preserve;
        builtSpeed_ = speed;
        varispeedInput_ = std::make_shared<SoundDataSource>(scrambler_, builtLoops_, 0);
        const int engine = FindPitchSpeedEngine(0) ? 0 : 1;
        varispeedSource_ =
            std::make_unique<PitchSpeedSource>(engine, varispeedInput_, preserve ? 1.0 : speed, speed);
    }
    if (speed != builtSpeed_ || preserve != builtPreservePitch_) {
        varispeedSource_->SetTimeAndPitch(preserve ? 1.0 : speed, speed);
        builtSpeed_ = speed;
        builtPreservePitch_ = preserve;
    }
    if (loops != builtLoops_) {
        varispeedInput_ = std::make_shared<SoundDataSource>(scrambler_, loops, 0);
        varispeedSource_->SetSource(varispeedInput_);
        builtLoops_ = loops;
    }
    const SampleTime start = playedPosition_;
    varispeedInput_->SetPosition(readPosition_);
    const SampleTime before = varispeedSource_->InputFramesConsumed();
    const int count = varispeedSource_->GetSamples(out, frames);
    const SampleTime consumed = varispeedSource_->InputFramesConsumed() - before;
    readPosition_ = varispeedInput_->Position();
    played = start + consumed;
    if (builtLoops_) {
        const SampleTime length = varispeedInput_->Data()->MaxFrameCount();
        if (length > 0) {
            readPosition_ %= length;
            played %= length;
        }
    } else {
        // Past the end the engine plays out its tail and then silence.
        played = std::min(played, totalLength_);
    }
    if (meter_) {
        std::lock_guard<std::mutex> lock(mutex_);
        FeedMeterFromScrambler(start, consumed);
    }
    return count;
}

int SoundPlayer::Impl::GetSamples(float* out, int frames)
{
    if (!playing_.load(std::memory_order_acquire) || ended_.load(std::memory_order_acquire))
        return 0;
    PN_ASSERT(scrambler_.get()).Value("scrambler_", scrambler_.get()).Value("this", this);
    if (!scrambler_)
        return 0;

    int count = 0;
    bool scrubbed = false;
    bool varispeed = false;
    SampleTime played = 0;
    if (!scrubber_.IsScrubbing() && speed_.load(std::memory_order_relaxed) != 1.0) {
        count = VarispeedRender(out, frames, played);
        varispeed = true;
    } else {
        if (varispeedSource_) {
            // Back at normal speed: on from what the engine played, not from
            // the input it read ahead, and with none of its old stretch left
            // for the next change of speed.
            readPosition_ = playedPosition_;
            varispeedSource_.reset();
            varispeedInput_.reset();
        }
        count = scrubber_.Render(*scrambler_, out, readPosition_, frames);
        scrubbed = scrubber_.RenderedActive();
        played = readPosition_;
        if (meter_) {
            std::lock_guard<std::mutex> lock(mutex_);
            meter_->Process(out, count);
        }
    }

    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        playedPosition_ = played;
        if (rangesChanged_) {
            rangesChanged_ = false;
            const Ensemble next = pendingRanges_.ToSingleChannel();
            PN_ASSERT(!next.Empty());
            if (!next.Empty()) {
                const Scrambling old = scrubber_.GetScrambling();
                const Scrambling timeline(next);
                endPosition_ = next.End();
                scrubber_.SetScrambling(timeline);
                ranges_ = pendingRanges_;
                BuildScrambler();
                const SampleTime p = timeline.ScrambledPosition(old.SourcePosition(readPosition_));
                readPosition_ = playedPosition_ = p == totalLength_ ? 0 : p;
                feeder_->SetRanges(pendingRanges_);
            }
        }
        if (jumpPending_) {
            jumpPending_ = false;
            readPosition_ = playedPosition_ = scrubber_.GetScrambling().ScrambledPosition(jumpTarget_);
        }
        if (scrubbed) {
            readPosition_ = static_cast<SampleTime>(scrubber_.Position());
            playedPosition_ = scrubber_.PlayingPosition();
        }
        if (readPosition_ >= totalLength_ && loops_.load(std::memory_order_relaxed))
            readPosition_ = 0;
        // The varispeed engine reads its input ahead of what it has played
        // (its window and latency): the sound ends once what it played
        // reaches the end, else the stretch it still holds would be cut off.
        const SampleTime reached = varispeed ? playedPosition_ : readPosition_;
        ended = reached >= totalLength_ || (count == 0 && feederFinished_);
        framesSinceReport_ += count;
        if (reportArmed_ && positionCallback_ && (framesSinceReport_ >= reportInterval_ || ended)) {
            reportArmed_ = false;
            positionTrigger_.Call();
        }
    }
    if (ended)
        ended_.store(true, std::memory_order_release);
    return count;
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
    if (feeder_)
        feeder_->Stop();
    positionTrigger_.Disable();
    if (source_) {
        hw_.outputStreamer().RemoveSource(source_);
        source_.reset();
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
    p.meterBlock_.assign(p.meter_ ? static_cast<size_t>(kMeterBlockFrames * channels) : 0, 0.0f);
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

    p.hw_ = CurrentPlayerHardware();
    p.hw_.setBufferSize(ClampToInt(p.hw_.preferredBufferSize()));
    if (!p.keepDeviceRate_ && !p.hw_.inputHasDests())
        p.hw_.setSampleRate(p.data_->FrameRate());
    try {
        p.hw_.applyOutput();
        AudioStreamer& streamer = p.hw_.outputStreamer();
        if (p.source_) {
            streamer.RemoveSource(p.source_);
            p.source_.reset();
        }
        p.source_ = std::make_shared<CallbackSoundSource>(
            p.data_->FrameRate(), channels,
            [&p](float* out, SampleTime frames) { return p.GetSamples(out, static_cast<int>(frames)); });
        PlatformMemoryHint(p.memoryHints_, p.source_.get(), sizeof(CallbackSoundSource));
        streamer.AddSource(
            p.source_, [&p](const std::string& text) { p.OnError(text); },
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
}

bool SoundPlayer::Loops() const
{
    return pimpl_->loops_.load(std::memory_order_relaxed);
}

void SoundPlayer::SetRanges(const MCEnsemble& ranges)
{
    Impl& p = *pimpl_;
    std::lock_guard<std::mutex> lock(p.mutex_);
    if (ranges == p.ranges_)
        return;
    p.rangesChanged_ = true;
    p.pendingRanges_ = ranges;
    if (p.scramblerInput_ && p.scramblerInput_->ChannelCount() != p.pendingRanges_.ChannelCount())
        p.pendingRanges_.SetChannelCount(p.scramblerInput_->ChannelCount());
}

MCEnsemble SoundPlayer::Ranges() const
{
    std::lock_guard<std::mutex> lock(pimpl_->mutex_);
    return pimpl_->ranges_;
}

void SoundPlayer::JumpTo(SampleTime position)
{
    std::lock_guard<std::mutex> lock(pimpl_->mutex_);
    pimpl_->jumpPending_ = true;
    pimpl_->jumpTarget_ = position;
}

void SoundPlayer::SetGain(double gain)
{
    if (pimpl_->source_)
        pimpl_->hw_.outputStreamer().SetSourceGain(pimpl_->source_, gain);
}

void SoundPlayer::SetSpeedup(double speed)
{
    if (FindPitchSpeedEngine(0) || FindPitchSpeedEngine(1))
        pimpl_->speed_.store(speed, std::memory_order_relaxed);
}

void SoundPlayer::SetPreservePitch(bool preserve)
{
    pimpl_->preservePitch_.store(preserve, std::memory_order_relaxed);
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
