#include "Speech/WhisperRealtimeRecognizer.h"

#include "Platform/Whisper/WhisperLibrary.h"
#include "Speech/WhisperModel.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <stdexcept>

namespace PN {
namespace {

constexpr SampleTime kFresh = 48000;   // 3 s of new sound between inferences
constexpr SampleTime kWindow = 160000; // 10 s: the longest window
constexpr SampleTime kUnit = 160;      // whisper.cpp's 10 ms time unit
// A window read to catch up commits through here: its last 3 s are read
// again at the start of the next window.
constexpr SampleTime kCatchUpCommit = kWindow - kFresh;

int InferenceThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores < 2 ? 1 : int(std::min(cores, 4u));
}

} // namespace

SpeechRecognizerWhisperRealtime::SpeechRecognizerWhisperRealtime(
    int channelCount, double frameRate, const std::string& model, const std::string& language,
    SpeechRecognitionParams::SegmentCallback segmentCallback, SpeechRecognitionParams::ErrorCallback errorCallback)
    : RealtimeWorkerRecognizer(channelCount, frameRate, "Whisper Real-time Speech Recognition",
                               "Real-time Whisper speech recognition failed: ", std::move(segmentCallback),
                               std::move(errorCallback)),
      model_(model),
      language_(language)
{
    if (const WhisperLibrary* whisper = WhisperLibrary::Shared())
        InstallWhisperLogHook(*whisper);
}

SpeechRecognizerWhisperRealtime::~SpeechRecognizerWhisperRealtime() = default;

void SpeechRecognizerWhisperRealtime::Work()
{
    std::string reason;
    whisper_ = WhisperLibrary::Shared(&reason);
    if (!whisper_)
        throw std::runtime_error(reason);
    std::unique_ptr<whisper_context, decltype(whisper_->free)> ctx(CreateWhisperContext(*whisper_, model_),
                                                                   whisper_->free);
    if (!ctx) {
        PostError("Couldn't init Whisper.");
        return;
    }

    std::vector<float> buffer; // the last buffer.size() samples of the run's `total`
    SampleTime total = 0, fresh = 0;
    SampleTime committedEnd = 0; // words starting before it are never sent again
    SampleTime nextCommit = 0;   // where the last inference's commit range ended
    const auto append = [&](const std::vector<float>& out) {
        buffer.insert(buffer.end(), out.begin(), out.end());
        total += SampleTime(out.size());
        fresh += SampleTime(out.size());
    };
    const auto window = [&](SampleTime start, SampleTime length) {
        const auto from = buffer.begin() + std::ptrdiff_t(start - (total - SampleTime(buffer.size())));
        return std::vector<float>(from, from + std::ptrdiff_t(length));
    };
    for (;;) {
        bool finished = false;
        if (!TakeConverted(append, finished))
            return;
        if (!finished && fresh < kFresh)
            continue;
        if (buffer.empty()) {
            if (finished) {
                PostSegments({}, true, false);
                return;
            }
            continue;
        }
        // Fallen behind by more than a round: read from the last commit on, a
        // window at a time. A round that brought a little more than kFresh
        // is taken by the next window, a little longer, not by a window of
        // its own.
        while (total - nextCommit > kWindow + kFresh) {
            const SampleTime limit = nextCommit + kCatchUpCommit;
            SampleTime resumeAt = limit;
            if (!RunOneInference(ctx.get(), window(nextCommit, kWindow), nextCommit, limit, committedEnd, resumeAt,
                                 false))
                return;
            // A word at the very start that is still not settled would hold
            // the catch-up in place: it moves on to the limit then.
            nextCommit = resumeAt > nextCommit ? resumeAt : limit;
        }
        // The last 10 s, or from the last commit when that lies earlier: a
        // word that began before the commit point and was still tentative is
        // read whole.
        const SampleTime latest = total - std::min(SampleTime(buffer.size()), kWindow);
        const SampleTime start = std::min(nextCommit, latest);
        const SampleTime length = total - start;
        const SampleTime limit = finished ? total + 1 : latest + kFresh;
        SampleTime resumeAt = limit;
        if (!RunOneInference(ctx.get(), window(start, length), start, limit, committedEnd, resumeAt, finished) ||
            finished)
            return;
        nextCommit = std::max(nextCommit, resumeAt > start ? resumeAt : limit);
        // Keep what the next window needs, and what a catch-up would.
        const SampleTime keepFrom = std::min(nextCommit, total - kWindow);
        const SampleTime bufferStart = total - SampleTime(buffer.size());
        if (keepFrom > bufferStart)
            buffer.erase(buffer.begin(), buffer.begin() + std::ptrdiff_t(keepFrom - bufferStart));
        fresh = 0;
    }
}

bool SpeechRecognizerWhisperRealtime::OnEncoderBegin(whisper_context*, whisper_state*, void* userData)
{
    return !static_cast<SpeechRecognizerWhisperRealtime*>(userData)->input_.Stopped();
}

bool SpeechRecognizerWhisperRealtime::RunOneInference(whisper_context* ctx, const std::vector<float>& window,
                                                      SampleTime windowStart, SampleTime commitLimit,
                                                      SampleTime& committedEnd, SampleTime& resumeAt, bool final)
{
    const WhisperLibrary& whisper = *whisper_;
    whisper_full_params params = WordTimedParams(whisper, language_);
    params.n_threads = InferenceThreads();
    params.translate = false;
    params.no_context = true;
    params.no_timestamps = false;
    params.single_segment = false;
    params.print_special = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.max_tokens = 0;
    params.suppress_blank = true;
    params.encoder_begin_callback = OnEncoderBegin;
    params.encoder_begin_callback_user_data = this;

    if (whisper.full(ctx, params, window.data(), int(window.size())) != 0) {
        if (!input_.Stopped())
            PostError("Whisper failed to process the audio.");
        return false;
    }
    if (input_.Stopped())
        return false;

    const double ratio = FrameRate() / kModelRate;
    const SampleTime spacing = SampleTime(FrameRate() * 0.01);
    std::vector<SpeechSegment> committed, tentative;
    SampleTime lastCommitted = 0, lastTentative = 0; // 0: none yet
    const int count = whisper.full_n_segments(ctx);
    for (int i = 0; i < count; ++i) {
        const char* raw = whisper.full_get_segment_text(ctx, i);
        if (!raw)
            continue;
        std::string text = raw;
        if (!text.empty() && text.front() == ' ')
            text.erase(0, 1);
        if (text.empty() || text == "[BLANK_AUDIO]")
            continue;
        const int64_t t0 = whisper.full_get_segment_t0(ctx, i);
        const int64_t t1 = whisper.full_get_segment_t1(ctx, i);
        const whisper_token_data token = whisper.full_get_token_data(ctx, i, 0);
        const int64_t s = token.t_dtw >= 0 ? token.t_dtw : t0;
        const SampleTime wordStart = windowStart + SampleTime(s) * kUnit;
        if (wordStart < committedEnd)
            continue;
        const SampleTime wordEnd = windowStart + SampleTime(t1) * kUnit;
        SampleTime position = SampleTime(double(wordStart) * ratio);
        // The last window's words are all settled, even one that the stop cut
        // short (the model may time its end past the sound's end).
        const bool firm = final || wordEnd < commitLimit;
        SampleTime& previous = firm ? lastCommitted : lastTentative;
        // Two words on one frame: the later one goes 10 ms after the earlier.
        if (previous != 0 && previous >= position)
            position = previous + spacing;
        previous = position;
        (firm ? committed : tentative).emplace_back(position, std::move(text));
        if (firm && wordEnd > committedEnd)
            committedEnd = wordEnd;
        if (!firm)
            resumeAt = std::min(resumeAt, wordStart);
    }
    if (final || !committed.empty())
        PostSegments(std::move(committed), final, false);
    if (!final && !tentative.empty())
        PostSegments(std::move(tentative), false, true);
    return true;
}

} // namespace PN
