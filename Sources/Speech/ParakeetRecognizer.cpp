/*
 * Transcribes a sound on a worker thread and hands the words to callbacks on the main thread. The
 * worker reads the sound into one 16 kHz buffer, creates the sherpa-onnx recogniser, then decodes
 * the buffer whole or in the speech segments a detector finds. The thread and the posted calls
 * hold shared pointers to the object, so it lives until the last of them is done. Stop only raises
 * a flag: the worker tests it between steps, and the delivery methods test it again before they
 * call back.
 */
#include "Speech/ParakeetRecognizer.h"

#include "Platform/Sherpa/SherpaLibrary.h"
#include "SoundFile/FrameRateConverter.h"
#include "SoundFile/SoundDataSource.h"
#include "Speech/SherpaModels.h"
#include "Speech/TokensToWords.h"
#include "Utils/DelayedCall.h"
#include "Utils/Stopwatch.h"
#include "Utils/ThreadEdge.h"
#include "Utils/Threads.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace PN {
namespace {

constexpr int kRate = 16000;
constexpr SampleTime kBlockFrames = 16384;
// This is both the number of samples fed per step and the window size given to the detector, 32 ms
// at 16 kHz; the two uses must agree.
constexpr size_t kVadWindow = 512;

} // namespace

SpeechRecognizerParakeetSherpa::SpeechRecognizerParakeetSherpa(
    SoundDataPtr data, const std::string& model, SpeechRecognitionParams::SegmentCallback segmentCallback,
    SpeechRecognitionParams::ErrorCallback errorCallback, SampleTime start, bool useVad)
    : start_(start),
      data_(std::move(data)),
      model_(model),
      useVad_(useVad),
      segmentCallback_(std::move(segmentCallback)),
      errorCallback_(std::move(errorCallback))
{
}

SpeechRecognizerParakeetSherpa::~SpeechRecognizerParakeetSherpa()
{
    // While the worker runs it holds a shared pointer, so the handles are no longer in use here.
    // Without the library neither handle was ever made.
    if (sherpa_) {
        if (detector_)
            sherpa_->DestroyVoiceActivityDetector(detector_);
        if (recognizer_)
            sherpa_->DestroyOfflineRecognizer(recognizer_);
    }
    // The last owner may be the worker itself, which cannot join itself.
    if (worker_.joinable())
        worker_.detach();
}

void SpeechRecognizerParakeetSherpa::Start()
{
    // The thread owns a shared pointer of its own, so the caller may drop the recogniser while it
    // works.
    worker_ = std::thread(&SpeechRecognizerParakeetSherpa::ThreadFunc, shared_from_this());
}

void SpeechRecognizerParakeetSherpa::Stop()
{
    // Stop doesn't wait: a decode already under way runs to its end, and the worker leaves at its
    // next look at the flag.
    stop_.exchange(true);
    if (worker_.joinable())
        worker_.detach();
}

std::string SpeechRecognizerParakeetSherpa::NormalizeToken(const char* token)
{
    if (!token)
        return {};
    // The mark is three bytes in UTF-8. A lone mark becomes a single space, not an empty string,
    // so Decode keeps it.
    if (std::strncmp(token, "\xE2\x96\x81", 3) == 0)
        return " " + std::string(token + 3);
    return token;
}

void SpeechRecognizerParakeetSherpa::ThreadFunc(boost::shared_ptr<SpeechRecognizerParakeetSherpa> self)
{
    ConfigureNewThread("Parakeet (sherpa-onnx) Speech Recognition", NewThreadQOS::Utility);
    // An exception that left the thread function would end the process, so failures are caught
    // here and posted as an error text. The throws in ThreadFuncImpl rely on this.
    const std::exception_ptr failure = CatchAtThreadEdge([&self] { self->ThreadFuncImpl(); });
    if (failure)
        self->PostError("Parakeet (sherpa-onnx) speech recognition failed: " + ExceptionText(failure));
}

void SpeechRecognizerParakeetSherpa::ThreadFuncImpl()
{
    std::string reason;
    sherpa_ = SherpaLibrary::Shared(&reason);
    if (!sherpa_)
        throw std::runtime_error(reason);
    if (data_->ChannelCount() != 1)
        throw std::runtime_error("the sound must have one channel.");

    SoundSourcePtr source = std::make_shared<SoundDataSource>(data_, false, start_);
    if (source->FrameRate() != kRate)
        source = std::make_shared<FrameRateConverter>(source, double(kRate), true);
    std::vector<float> samples;
    for (;;) {
        const size_t at = samples.size();
        // The buffer grows by a block, is filled at its tail and is cut back to what arrived:
        // 16384 samples plus a read of 5000 leave 21384. A result of zero or less adds nothing and
        // ends the loop.
        samples.resize(at + size_t(kBlockFrames));
        const int got = source->GetSamples(samples.data() + at, kBlockFrames);
        samples.resize(at + size_t(std::max(got, 0)));
        if (got <= 0)
            break;
        if (stop_.load())
            return;
    }
    source->Stop();
    // sherpa-onnx counts samples in an int32_t.
    if (samples.size() > size_t(std::numeric_limits<int32_t>::max()))
        throw std::runtime_error("the sound is too long.");
    // An empty sound still gets its final batch, so the receiver learns that the work is over.
    if (samples.empty()) {
        PostSegments({}, true);
        return;
    }

    SherpaOnnxOfflineRecognizerConfig config;
    // The C library reads the whole struct, so the fields not set below must be zero rather than
    // stack garbage.
    std::memset(&config, 0, sizeof config);
    // The config holds only pointers into these strings, so they must stay alive until the
    // recogniser has been created.
    const std::string encoder = SherpaEncoderPath(model_), decoder = SherpaDecoderPath(model_),
                      joiner = SherpaJoinerPath(model_), tokens = SherpaTokensPath(model_);
    config.feat_config.sample_rate = kRate;
    config.feat_config.feature_dim = 80;
    config.model_config.transducer.encoder = encoder.c_str();
    config.model_config.transducer.decoder = decoder.c_str();
    config.model_config.transducer.joiner = joiner.c_str();
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = 2;
    config.model_config.provider = "cpu";
    config.model_config.model_type = "nemo_transducer";
    config.decoding_method = "greedy_search";
    // Kept in a member so that the destructor frees it whichever way the worker leaves.
    recognizer_ = sherpa_->CreateOfflineRecognizer(&config);
    if (!recognizer_) {
        PostError("Couldn't create sherpa-onnx Parakeet recognizer.");
        return;
    }

    Stopwatch stopwatch("Parakeet (sherpa-onnx) speech recognition", __FILE__, __LINE__);
    if (useVad_) {
        TranscribeWithVad(samples);
        return;
    }
    std::vector<SpeechToken> found;
    if (!Decode(samples.data(), samples.size(), 0.0, found)) {
        PostError("Couldn't create sherpa-onnx offline stream.");
        return;
    }
    // Decoding can't be interrupted, so the flag is read again before words are built that nobody
    // would receive.
    if (stop_.load())
        return;
    PostSegments(TokensToWords(found, data_->FrameRate(), start_), true);
}

bool SpeechRecognizerParakeetSherpa::Decode(const float* samples, size_t count, double offset,
                                            std::vector<SpeechToken>& tokens)
{
    // A fresh stream for each call keeps the audio of one segment out of the next. Both the stream
    // and the result are freed before returning, after the token texts have been copied.
    const SherpaOnnxOfflineStream* stream = sherpa_->CreateOfflineStream(recognizer_);
    if (!stream)
        return false;
    // The narrowing can't overflow: the whole sound was checked against the int32_t limit, and a
    // segment's length is an int32_t already.
    sherpa_->AcceptWaveformOffline(stream, kRate, samples, int32_t(count));
    sherpa_->DecodeOfflineStream(recognizer_, stream);
    if (const SherpaOnnxOfflineRecognizerResult* result = sherpa_->GetOfflineStreamResult(stream)) {
        for (int32_t i = 0; i < result->count; ++i) {
            std::string text = NormalizeToken(result->tokens_arr ? result->tokens_arr[i] : nullptr);
            if (text.empty())
                continue;
            const double time = result->timestamps ? double(result->timestamps[i]) : 0.0;
            // A token 0.5 s into a segment that starts at 12 s is stored at 12.5 s. Without
            // timestamps, tokens take the offset itself.
            tokens.push_back({time + offset, std::move(text)});
        }
        sherpa_->DestroyOfflineRecognizerResult(result);
    }
    sherpa_->DestroyOfflineStream(stream);
    return true;
}

void SpeechRecognizerParakeetSherpa::TranscribeWithVad(const std::vector<float>& samples)
{
    SherpaOnnxVadModelConfig config;
    std::memset(&config, 0, sizeof config);
    const std::string model = SileroVadModelPath();
    config.silero_vad.model = model.c_str();
    config.silero_vad.threshold = 0.5f;
    config.silero_vad.min_silence_duration = 1.0f;
    config.silero_vad.min_speech_duration = 0.15f;
    config.silero_vad.window_size = int32_t(kVadWindow);
    config.silero_vad.max_speech_duration = 60.0f;
    config.sample_rate = kRate;
    config.num_threads = 1;
    config.provider = "cpu";
    config.debug = 0;
    // The second argument is the detector's buffer length in seconds, here equal to the longest
    // speech segment allowed.
    detector_ = sherpa_->CreateVoiceActivityDetector(&config, 60.0f);
    if (!detector_) {
        PostError("Couldn't create sherpa-onnx VAD. Is silero_vad.onnx installed?");
        return;
    }
    for (size_t offset = 0; offset < samples.size(); offset += kVadWindow) {
        if (stop_.load())
            return;
        // The last window may be short: 1300 samples are fed as 512, 512 and 276.
        const size_t count = std::min(kVadWindow, samples.size() - offset);
        sherpa_->VoiceActivityDetectorAcceptWaveform(detector_, samples.data() + offset, int32_t(count));
        // Draining after every window delivers a segment's words soon after it ends and keeps
        // finished segments from piling up in the detector.
        DrainDetector();
    }
    if (stop_.load())
        return;
    // Speech that runs up to the end of the sound has no closing silence; the flush completes that
    // segment so that the next drain finds it.
    sherpa_->VoiceActivityDetectorFlush(detector_);
    DrainDetector();
    if (stop_.load())
        return;
    PostSegments({}, true);
}

void SpeechRecognizerParakeetSherpa::DrainDetector()
{
    while (!sherpa_->VoiceActivityDetectorEmpty(detector_)) {
        if (stop_.load())
            return;
        const SherpaOnnxSpeechSegment* segment = sherpa_->VoiceActivityDetectorFront(detector_);
        if (!segment)
            return;
        std::vector<SpeechToken> tokens;
        // The segment's start counts samples from the first one fed, so 192000 becomes 12 s.
        const bool decoded = Decode(segment->samples, size_t(std::max(segment->n, 0)),
                                    double(segment->start) / double(kRate), tokens);
        // Decode reads the segment's samples, so it is freed only afterwards. The pop must come
        // before the `continue` below, or the loop would meet the same segment again.
        sherpa_->DestroySpeechSegment(segment);
        sherpa_->VoiceActivityDetectorPop(detector_);
        // A segment without a stream is skipped; the next one may fare better.
        if (!decoded || tokens.empty() || stop_.load())
            continue;
        std::vector<SpeechSegment> words = TokensToWords(tokens, data_->FrameRate(), start_);
        if (!words.empty())
            PostSegments(std::move(words), false);
    }
}

void SpeechRecognizerParakeetSherpa::DeliverSegments(const std::vector<SpeechSegment>& batch, bool final)
{
    // The call may have been queued before Stop, so the flag is tested at delivery too.
    if (stop_.load())
        return;
    if (segmentCallback_)
        segmentCallback_(batch, final, false);
}

void SpeechRecognizerParakeetSherpa::ReportError(const std::string& text)
{
    if (stop_.load())
        return;
    if (errorCallback_)
        errorCallback_(text);
}

void SpeechRecognizerParakeetSherpa::PostSegments(std::vector<SpeechSegment> batch, bool final)
{
    // The captured shared pointer keeps the object alive until the main thread has run the call,
    // even if the worker has finished by then.
    MainThreadCaller().Call(
        [self = shared_from_this(), batch = std::move(batch), final] { self->DeliverSegments(batch, final); });
}

void SpeechRecognizerParakeetSherpa::PostError(const std::string& text)
{
    MainThreadCaller().Call([self = shared_from_this(), text] { self->ReportError(text); });
}

} // namespace PN
