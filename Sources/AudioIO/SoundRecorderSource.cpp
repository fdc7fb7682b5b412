/*
 * Turns a live recording into a sound source that another thread reads at a fixed frame rate.
 * Input goes from the recorder into a ring, through a rate converter if needed and a block
 * adapter, and leaves through DoGetSamples. The main thread records, stops and handles rate
 * changes, while chain_ belongs to the reader, which gets new chains through the locked queue
 * pendingChains_. Counts and glitch positions of replaced recorders live on as offsets in the
 * current recorder's frames. Stop gives up the recorder, so Record cannot follow it.
 */
#include "AudioIO/SoundRecorderSource.h"

#include "SoundFile/BufferSizeAdapter.h"
#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/LoudnessMeter.h"
#include "SoundFile/RingBuffer.h"
#include "SoundFile/SoundDataSource.h"
#include "Utils/Assert.h"
#include "Utils/Logging.h"
#include "Utils/SentryUtils.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace PN {
namespace {

std::atomic<int> gInputRateChanges{0};

// Seconds of input a chain's ring holds: a reader this far behind loses input.
constexpr double kRingSeconds = 15.0;

} // namespace

int InputRateChangeCount()
{
    return gInputRateChanges.load();
}

// The base class reads the channel count before the pointer is moved; afterwards only recorder_ is
// valid, so the rate comes from there.
SoundRecorderSource::SoundRecorderSource(double frameRate, const std::vector<int>& inputChannels, bool playThrough,
                                         SoundDataPtr preRollData, SoundRecorderPtr recorder)
    : SoundSource(frameRate, recorder->ChannelCount()), recorder_(std::move(recorder)), inputChannels_(inputChannels),
      playThroughOn_(playThrough), hasPreRoll_(preRollData != nullptr), deviceFrameRate_(recorder_->FrameRate())
{
    SoundSourcePtr preRoll;
    if (preRollData) {
        preRoll = std::make_shared<SoundDataSource>(preRollData, false, 0);
        // The monitor plays the pre-roll in step with the input, so it has to be at the recorder's
        // rate, not this source's.
        if (preRollData->FrameRate() != recorder_->FrameRate())
            preRoll = std::make_shared<FrameRateConverter>(preRoll, recorder_->FrameRate(), false);
    }
    const Chain chain = BuildChain(recorder_, preRoll, false);
    ring_ = chain.ring;
    chain_ = chain.source;
}

SoundRecorderSource::~SoundRecorderSource()
{
    if (!recorder_)
        return;
    try {
        Stop();
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "~SoundRecorderSource: Stop() threw: " << e;
    } catch (...) {
        PN_LOG_ERROR << "~SoundRecorderSource: Stop() threw an unknown exception";
    }
}

SoundRecorderSource::Chain SoundRecorderSource::BuildChain(const SoundRecorderPtr& recorder,
                                                           const SoundSourcePtr& preRoll, bool keepDeviceRate)
{
    const double rate = recorder->FrameRate();
    auto ring = std::make_shared<RingBuffer>(rate, ChannelCount(), SampleTime(rate * kRingSeconds), true, false);
    SoundSourcePtr source = ring;
    if (FrameRate() != rate) {
        PN_LOG_INFO << "Using sample rate converter: " << rate << " -> " << FrameRate();
        source = std::make_shared<FrameRateConverter>(source, FrameRate(), false);
    }
    // The converter comes first, so blocks are counted at this source's rate: 2205 frames at 44100
    // Hz.
    const SampleTime block = SampleTime(FrameRate() / 20); // 50 ms
    source = std::make_shared<BufferSizeAdapter>(source, block, block);
    // The recorder shares the ring with the chain, so neither outlives the other's use of it.
    recorder->SetDestination(ring);
    recorder->SetupPlayThrough(playThroughOn_, inputChannels_, preRoll, keepDeviceRate);
    return {ring.get(), source};
}

boost::function<void(const std::string&)> SoundRecorderSource::RateChangeHandler()
{
    return [this](const std::string& message) { OnInputRateChange(message); };
}

void SoundRecorderSource::Record(boost::function<void()> update, SampleTime limit,
                                 boost::function<void(const std::string&)> onError)
{
    PN_ASSERT(recorder_).Msg("recorder_.get()");
    if (!recorder_)
        throw std::runtime_error("The recording has already ended.");
    finalRecorded_ = 0;
    finalSeen_ = 0;
    // Kept as copies because ReplaceRecorder hands the same callbacks to the next recorder; the
    // arguments themselves are moved from below.
    update_ = update;
    onError_ = onError;
    limit_ = limit;
    SampleTime recorderLimit = 0;
    if (limit != 0) {
        // The ratio first, as the limit's rounding up depends on it.
        const double ratio = recorder_->FrameRate() / FrameRate();
        // Rounding up keeps the recorder from ending short: a limit of 1000 frames at 44100 Hz is
        // 1088.4 frames of 48000 Hz input, so it becomes 1089.
        recorderLimit = SampleTime(std::ceil(double(limit) * ratio));
    }
    recorder_->Record(std::move(update), recorderLimit, std::move(onError), RateChangeHandler());
}

void SoundRecorderSource::OnInputRateChange(const std::string& message)
{
    if (!recorder_)
        return;
    ++gInputRateChanges;
    PN_LOG_INFO << message;
    // A pre-roll or a limit is tied to the old rate: the recording ends there.
    if (hasPreRoll_ || limit_ != 0) {
        if (onError_)
            onError_(message);
        return;
    }
    try {
        ReplaceRecorder();
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Couldn't replace the recorder: " << e;
        if (onError_)
            onError_(message);
    }
}

// Starts the new recorder before stopping the old one. If making or starting it throws, recorder_,
// ring_ and the offsets still describe the old recording, and OnInputRateChange passes its message
// to the error callback.
void SoundRecorderSource::ReplaceRecorder()
{
    auto next = std::make_shared<SoundRecorder>();
    const Chain chain = BuildChain(next, nullptr, true);
    next->SetPaused(recorder_->IsPaused());
    next->Record(update_, 0, onError_, RateChangeHandler());
    recorder_->Stop();

    const double ratio = next->FrameRate() / recorder_->FrameRate();
    std::vector<RecordingGlitch> glitches;
    // Taken while recorder_ and the offsets are still the old ones, so the records come out as
    // totals at the old rate, earlier carried ones included, and one scaling fits them all.
    TakeGlitches(glitches);
    for (RecordingGlitch& g : glitches) {
        g.inputPos = std::llround(double(g.inputPos) * ratio);
        g.outputPos = std::llround(double(g.outputPos) * ratio);
    }
    carriedGlitches_ = std::move(glitches);
    // The old total, offset included, is converted to the new rate: 441000 frames at 44100 Hz
    // become an offset of 480000 at 48000 Hz.
    recordedOffset_ = std::llround(double(recorder_->RecordedFrames() + recordedOffset_) * ratio);
    seenOffset_ = std::llround(double(recorder_->SeenFrames() + seenOffset_) * ratio);

    recorder_ = next;
    deviceFrameRate_ = next->FrameRate();
    RingBuffer* old = ring_;
    ring_ = chain.ring;
    {
        // The new chain is queued before the old ring closes; a reader that drained the old chain
        // and found nothing pending would report the end.
        std::lock_guard<std::mutex> lock(chainMutex_);
        pendingChains_.push_back(chain.source);
    }
    // Readers drain the old chain, then go on with the new one.
    old->Close();
}

// Returns 0 only when the current chain has ended and none is pending, or when no frames were
// asked for. The lock covers just the queue, as GetSamples can wait for input while
// ReplaceRecorder needs the mutex.
int SoundRecorderSource::DoGetSamples(float* out, SampleTime frames)
{
    int n = chain_->GetSamples(out, frames);
    while (n == 0 && frames > 0) {
        {
            std::lock_guard<std::mutex> lock(chainMutex_);
            if (pendingChains_.empty())
                return 0;
            chain_ = std::move(pendingChains_.front());
            pendingChains_.pop_front();
        }
        n = chain_->GetSamples(out, frames);
    }
    return n;
}

void SoundRecorderSource::Stop()
{
    PN_ASSERT(recorder_).Msg("recorder_.get()");
    if (!recorder_)
        return;
    // With recorder_ empty, late rate reports are ignored and the counts come from the final
    // values.
    SoundRecorderPtr recorder = std::move(recorder_);
    // The readers reach the end and the counts freeze even when the streams
    // fail to settle afterwards.
    std::exception_ptr failure;
    try {
        recorder->Stop();
    } catch (...) {
        failure = std::current_exception();
    }
    finalRecorded_ = recorder->RecordedFrames() + recordedOffset_;
    finalSeen_ = recorder->SeenFrames() + seenOffset_;
    ring_->Close();
    recorder.reset();
    if (finalSeen_ == 0)
        CaptureCrashReporterMessage("Recorder didn't see any sample.");
    if (failure)
        std::rethrow_exception(failure);
}

void SoundRecorderSource::SetPaused(bool paused)
{
    if (recorder_)
        recorder_->SetPaused(paused);
}

bool SoundRecorderSource::IsPaused() const
{
    return recorder_ && recorder_->IsPaused();
}

bool SoundRecorderSource::IsRecording() const
{
    return recorder_ && recorder_->IsRecording();
}

bool SoundRecorderSource::LimitReached() const
{
    return recorder_ && recorder_->LimitReached();
}

LoudnessMeter& SoundRecorderSource::Meter()
{
    if (recorder_)
        return recorder_->Meter();
    static LoudnessMeter idle;
    return idle;
}

void SoundRecorderSource::SetPlayThrough(bool on)
{
    // Remembered for BuildChain, which sets up monitoring on a replacement recorder with it.
    playThroughOn_ = on;
    if (recorder_)
        recorder_->SetPlayThrough(on);
}

double SoundRecorderSource::DeviceFrameRate() const
{
    return deviceFrameRate_;
}

SampleTime SoundRecorderSource::SamplesRecorded() const
{
    return recorder_ ? recorder_->RecordedFrames() + recordedOffset_ : finalRecorded_;
}

SampleTime SoundRecorderSource::SamplesSeen() const
{
    return recorder_ ? recorder_->SeenFrames() + seenOffset_ : finalSeen_;
}

bool SoundRecorderSource::TakeGlitches(std::vector<RecordingGlitch>& out)
{
    bool any = !carriedGlitches_.empty();
    out.insert(out.end(), carriedGlitches_.begin(), carriedGlitches_.end());
    carriedGlitches_.clear();
    if (recorder_) {
        // Carried records are already in current totals. Only those the recorder appends need the
        // offsets, and entries the caller already had in out stay as they are.
        const size_t first = out.size();
        if (recorder_->TakeGlitches(out)) {
            any = true;
            for (size_t i = first; i < out.size(); ++i) {
                out[i].inputPos += seenOffset_;
                out[i].outputPos += recordedOffset_;
            }
        }
    }
    return any;
}

} // namespace PN
