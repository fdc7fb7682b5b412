/*
 * Transcribes a finished sound on a worker thread and hands the words to the callbacks on the main
 * thread. Start launches the worker, which reads the whole sound as 16 kHz samples, makes a
 * context and runs one long inference. During it whisper.cpp's progress callback sends the
 * segments found since the last batch, and a closing call sends the rest marked final. Stop only
 * raises a flag: the encoder callback reads it to end the inference, and deliveries read it to
 * stay silent. Shared ownership by the worker and by posted calls keeps the object alive until
 * they are through.
 */
#include "Speech/WhisperRecognizer.h"

#include "Platform/Whisper/WhisperLibrary.h"
#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/SoundDataSource.h"
#include "Speech/WhisperModel.h"
#include "Utils/Assert.h"
#include "Utils/DelayedCall.h"
#include "Utils/Stopwatch.h"
#include "Utils/ThreadEdge.h"
#include "Utils/Threads.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace PN {
namespace {

constexpr double kWhisperRate = 16000.0;
// Frames asked for per read, about one second at 16 kHz.
constexpr SampleTime kBlockFrames = 16384;

// Segments are collected from the progress callback instead, in batches.
void IgnoreNewSegment(whisper_context*, whisper_state*, int, void*) {}

// Minutes of sound fill tens of megabytes touched once, front to back: in
// 2 MiB pages that is a few dozen page faults instead of thousands. Only the
// whole huge pages inside the buffer are advised; a refusal changes nothing.
void AdviseHugePages(void* data, size_t bytes)
{
    // The start is rounded up and the end down to 2 MiB: a buffer from 3 to 9 MiB is advised from
    // 4 to 8. One without a whole huge page inside ends up with end at or below begin and is
    // skipped.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

// Runs inside the call to full, while ThreadFunc still holds its shared pointer, so the raw
// pointer in userData stays valid.
void SpeechRecognizerWhisper::OnProgress(whisper_context* ctx, whisper_state*, int, void* userData)
{
    auto* self = static_cast<SpeechRecognizerWhisper*>(userData);
    // Nothing may unwind through whisper.cpp's frames: a failure here is
    // logged and the inference goes on.
    RunAtThreadEdge("Sending Whisper's segments", [self, ctx] { self->SendSegments(ctx, false); });
}

// False tells whisper.cpp to give up before the next encoder run, so a stop takes effect there and
// not in the middle of one.
bool SpeechRecognizerWhisper::OnEncoderBegin(whisper_context*, whisper_state*, void* userData)
{
    return !static_cast<SpeechRecognizerWhisper*>(userData)->shouldStop_.load();
}

SpeechRecognizerWhisper::SpeechRecognizerWhisper(SoundDataPtr data, const std::string& model,
                                                 SpeechRecognitionParams::SegmentCallback segmentCallback,
                                                 SpeechRecognitionParams::ErrorCallback errorCallback,
                                                 SampleTime start, bool useVad, const std::string& language)
    : start_(start),
      data_(std::move(data)),
      model_(model),
      useVad_(useVad),
      language_(language),
      segmentCallback_(std::move(segmentCallback)),
      errorCallback_(std::move(errorCallback))
{
    // A library that cannot be loaded is passed over here; the worker asks again and reports the
    // reason.
    if (const WhisperLibrary* whisper = WhisperLibrary::Shared())
        InstallWhisperLogHook(*whisper);
}

SpeechRecognizerWhisper::~SpeechRecognizerWhisper()
{
    // The last owner may be the worker itself, which cannot join itself.
    if (thread_.joinable())
        thread_.detach();
}

// To be called once, and not after Stop, since nothing here lowers the flag again. The object must
// already be owned by a boost::shared_ptr, or shared_from_this fails.
void SpeechRecognizerWhisper::Start()
{
    PN_ASSERT(!shouldStop_.load());
    thread_ = std::thread(&SpeechRecognizerWhisper::ThreadFunc, shared_from_this());
}

// Returns without waiting for the worker, which may run on for a while. Called on the main thread,
// it also silences batches already posted, because their delivery tests the flag there.
void SpeechRecognizerWhisper::Stop()
{
    shouldStop_.exchange(true);
    if (thread_.joinable())
        thread_.detach();
}

// Takes its own shared pointer, so the object outlives the work even if every other owner lets go.
// An exception from the work becomes a message to the error callback.
void SpeechRecognizerWhisper::ThreadFunc(boost::shared_ptr<SpeechRecognizerWhisper> self)
{
    ConfigureNewThread("Whisper Speech Recognition", NewThreadQOS::Utility);
    const std::exception_ptr failure = CatchAtThreadEdge([&self] { self->ThreadFuncImpl(); });
    if (failure)
        self->PostError("Whisper speech recognition failed: " + ExceptionText(failure));
}

std::vector<float> SpeechRecognizerWhisper::ReadInput(const SoundDataPtr& data, SampleTime start)
{
    SoundSourcePtr input = std::make_shared<SoundDataSource>(data, false, start);
    if (input->FrameRate() != kWhisperRate)
        input = std::make_shared<FrameRateConverter>(input, kWhisperRate, true);
    // Room for the whole input at once: growing a buffer of minutes of sound
    // step by step costs more than converting it.
    std::vector<float> samples;
    // A start past the end counts as zero frames; a negative number would turn into a huge size
    // below.
    const SampleTime frames = std::max<SampleTime>(data->MaxFrameCount() - start, 0);
    // Ten seconds at 48000 Hz are 480000 frames, which make 160000 samples, plus two blocks of
    // 16384: 192768. The spare room covers the block that each read adds before it knows how much
    // will come.
    samples.reserve(size_t(double(frames) * kWhisperRate / data->FrameRate()) + size_t(2 * kBlockFrames));
    // The advice has to come before the first write, as pages already touched have been handed out
    // in the small size.
    AdviseHugePages(samples.data(), samples.capacity() * sizeof(float));
    for (;;) {
        const size_t at = samples.size();
        samples.resize(at + size_t(kBlockFrames));
        const int got = input->GetSamples(samples.data() + at, kBlockFrames);
        // Cuts the block back to what was really read; the max keeps a negative result from
        // becoming a huge size.
        samples.resize(at + size_t(std::max(got, 0)));
        if (got <= 0)
            break;
    }
    input->Stop();
    return samples;
}

void SpeechRecognizerWhisper::ThreadFuncImpl()
{
    std::string reason;
    whisper_ = WhisperLibrary::Shared(&reason);
    // The exception is caught in ThreadFunc and reaches the user with this reason in its text.
    if (!whisper_)
        throw std::runtime_error(reason);
    const WhisperLibrary* whisper = whisper_;

    const std::vector<float> samples = ReadInput(data_, start_);

    // whisper.cpp counts samples in an int.
    if (samples.size() > size_t(std::numeric_limits<int>::max()))
        throw std::runtime_error("The sound is too long for Whisper.");

    // The library's free runs on every way out of this function, exceptions included.
    std::unique_ptr<whisper_context, decltype(whisper->free)> ctx(CreateWhisperContext(*whisper, model_),
                                                                  whisper->free);
    if (!ctx) {
        PostError("Couldn't init Whisper.");
        return;
    }

    // The parameters keep only a pointer to this text, so it has to live until full returns.
    const std::string vadModel = WhisperVadModelFile();

    whisper_full_params params = WordTimedParams(*whisper, language_);
    params.new_segment_callback = IgnoreNewSegment;
    params.new_segment_callback_user_data = this;
    params.progress_callback = OnProgress;
    params.progress_callback_user_data = this;
    params.encoder_begin_callback = OnEncoderBegin;
    params.encoder_begin_callback_user_data = this;
    // Sound counts as speech from a probability of 0.5. Speech shorter than 150 ms is ignored, a
    // second of silence ends a stretch, and one longer than 60 s is split.
    if (useVad_) {
        params.vad = true;
        params.vad_model_path = vadModel.c_str();
        params.vad_params = whisper->vad_default_params();
        params.vad_params.threshold = 0.5f;
        params.vad_params.min_speech_duration_ms = 150;
        params.vad_params.min_silence_duration_ms = 1000;
        params.vad_params.max_speech_duration_s = 60.0f;
    }

    {
        Stopwatch stopwatch("Whisper speech recognition", __FILE__, __LINE__);
        const int result = whisper->full(ctx.get(), params, samples.data(), int(samples.size()));
        // An inference ended by Stop may also come back as a failure; ReportError then drops the
        // message because the flag is up.
        if (result != 0)
            PostError("Whisper failed to process the audio.");
        else if (!shouldStop_.load())
            SendSegments(ctx.get(), true);
    }
}

// Sends the segments from segmentsSent_ up to the present count: with 5 sent and 8 found, numbers
// 5, 6 and 7. The batch is posted even when empty, so the final mark always goes out.
void SpeechRecognizerWhisper::SendSegments(whisper_context* ctx, bool final)
{
    const WhisperLibrary& whisper = *whisper_;
    const int count = whisper.full_n_segments(ctx);
    const double rate = data_->FrameRate();
    std::vector<SpeechSegment> batch;
    SampleTime previous = 0; // 0: none yet in this batch
    for (int i = segmentsSent_; i < count; ++i) {
        const char* raw = whisper.full_get_segment_text(ctx, i);
        std::string text = raw ? raw : "";
        if (!text.empty() && text.front() == ' ')
            text.erase(0, 1);
        if (text.empty() || text == "[BLANK_AUDIO]")
            continue;
        const int64_t t0 = whisper.full_get_segment_t0(ctx, i);
        // The first token marks where the word begins. Its DTW time is preferred; a negative one
        // means none was worked out, and the segment's start is used.
        const whisper_token_data token = whisper.full_get_token_data(ctx, i, 0);
        const int64_t t = token.t_dtw >= 0 ? token.t_dtw : t0; // units of 10 ms
        // Positions are frames of the original sound, not of the 16 kHz copy: start 1000, rate
        // 48000 and t 150 give 1000 + 72000 = 73000.
        SampleTime position = SampleTime(double(start_) + rate * double(t) / 100.0);
        // Two words on one frame: the later one goes 10 ms after the earlier.
        if (previous != 0 && previous >= position)
            position = SampleTime(double(previous) + rate * 0.01);
        batch.emplace_back(position, std::move(text));
        // Keeps the shifted position, so three words that all fall on 73000 at 48000 Hz go to
        // 73000, 73480 and 73960.
        previous = position;
    }
    // Blank segments that were skipped count as sent too and are not looked at again.
    segmentsSent_ = count;
    Post([self = shared_from_this(), batch = std::move(batch), final] { self->DeliverSegments(batch, final); });
}

void SpeechRecognizerWhisper::DeliverSegments(const std::vector<SpeechSegment>& batch, bool final)
{
    // Tested at delivery and not only when posting, since Stop may come while the call is waiting.
    if (shouldStop_.load())
        return;
    if (segmentCallback_)
        segmentCallback_(batch, final, false);
}

void SpeechRecognizerWhisper::ReportError(const std::string& message)
{
    if (shouldStop_.load())
        return;
    if (errorCallback_)
        errorCallback_(message);
}

void SpeechRecognizerWhisper::PostError(const std::string& message)
{
    Post([self = shared_from_this(), message] { self->ReportError(message); });
}

// The callbacks are reached only through here, so the receiver is called on the main thread and
// never on the worker.
void SpeechRecognizerWhisper::Post(boost::function<void()> call) { MainThreadCaller().Call(std::move(call)); }

} // namespace PN
