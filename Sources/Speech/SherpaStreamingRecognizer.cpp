/*
 * Runs a streaming sherpa-onnx transducer on a worker thread and hands its growing text on as
 * timed words. Work opens the library, a recogniser and one stream, then loops: take converted
 * input, decode what is ready, fetch the result so far and post it to the main thread. There
 * DeliverWords picks out the words not yet handed on, so its counter needs no lock.
 */
#include "Speech/SherpaStreamingRecognizer.h"

#include "Platform/Sherpa/SherpaLibrary.h"
#include "Speech/SherpaModels.h"
#include "Utils/DelayedCall.h"

#include <cstring>
#include <stdexcept>

namespace PN {

SpeechRecognizerSherpaOnlineStreaming::SpeechRecognizerSherpaOnlineStreaming(
    int channelCount, double frameRate, const std::string& modelId,
    SpeechRecognitionParams::SegmentCallback segmentCallback, SpeechRecognitionParams::ErrorCallback errorCallback)
    : RealtimeWorkerRecognizer(channelCount, frameRate, "sherpa-onnx Streaming Speech Recognition",
                               "Real-time speech recognition failed: ", std::move(segmentCallback),
                               std::move(errorCallback)),
      modelId_(modelId)
{
}

// Work can return at several points of its setup, so each handle is tested. The stream goes before
// the recogniser it was created from.
SpeechRecognizerSherpaOnlineStreaming::~SpeechRecognizerSherpaOnlineStreaming()
{
    if (sherpa_) {
        if (stream_)
            sherpa_->DestroyOnlineStream(stream_);
        if (recognizer_)
            sherpa_->DestroyOnlineRecognizer(recognizer_);
    }
}

void SpeechRecognizerSherpaOnlineStreaming::Work()
{
    if (!IsSherpaStreamingModel(modelId_) || !IsSherpaModelInstalled(modelId_)) {
        PostError("Streaming model not installed: " + modelId_);
        return;
    }
    std::string reason;
    sherpa_ = SherpaLibrary::Shared(&reason);
    if (!sherpa_)
        throw std::runtime_error(reason);

    SherpaOnnxOnlineRecognizerConfig config;
    // The library reads the whole struct, so fields not set below must be zero or null, not stray
    // stack bytes.
    std::memset(&config, 0, sizeof config);
    // The config only borrows the c_str() pointers, so these strings must be named locals that
    // outlive the CreateOnlineRecognizer call.
    const std::string encoder = SherpaEncoderPath(modelId_), decoder = SherpaDecoderPath(modelId_),
                      joiner = SherpaJoinerPath(modelId_), tokens = SherpaTokensPath(modelId_);
    config.feat_config.sample_rate = kModelRate;
    config.feat_config.feature_dim = SherpaModelFeatureDim(modelId_);
    config.model_config.transducer.encoder = encoder.c_str();
    config.model_config.transducer.decoder = decoder.c_str();
    config.model_config.transducer.joiner = joiner.c_str();
    config.model_config.tokens = tokens.c_str();
    config.model_config.num_threads = 3;
    config.model_config.provider = "cpu";
    config.decoding_method = "greedy_search";
    recognizer_ = sherpa_->CreateOnlineRecognizer(&config);
    if (!recognizer_) {
        PostError("Couldn't create sherpa-onnx streaming recognizer.");
        return;
    }
    stream_ = sherpa_->CreateOnlineStream(recognizer_);
    if (!stream_) {
        PostError("Couldn't create sherpa-onnx online stream.");
        return;
    }

    const float chunkSeconds = SherpaModelChunkSeconds(modelId_);
    std::string lastText;
    for (;;) {
        bool finished = false;
        if (!TakeConverted([this](const std::vector<float>& out) { Feed(out); }, finished))
            return;
        if (finished) {
            // A second of silence lets the model's look-ahead reach the last words.
            Feed(std::vector<float>(size_t(kModelRate), 0.0f));
            // Comes after the silence, because the stream takes this as the end of its input.
            sherpa_->OnlineStreamInputFinished(stream_);
        }
        // Testing for a stop before each decode step keeps a stop request from waiting for a whole
        // backlog.
        while (!input_.Stopped() && sherpa_->IsOnlineStreamReady(recognizer_, stream_))
            sherpa_->DecodeOnlineStream(recognizer_, stream_);
        if (input_.Stopped())
            return;

        std::string text;
        std::vector<WordTiming> words;
        if (const SherpaOnnxOnlineRecognizerResult* result = sherpa_->GetOnlineStreamResult(recognizer_, stream_)) {
            text = result->text ? result->text : "";
            words = AlignTokensToWords(text, result->tokens_arr, result->timestamps, result->count, FrameRate(),
                                       chunkSeconds);
            // The text was copied into a std::string above, so the library's result can be freed
            // here.
            sherpa_->DestroyOnlineRecognizerResult(result);
        }
        // A round that leaves the text unchanged posts nothing, except the finishing one, which
        // must report the end even without a new word.
        if (text != lastText || finished) {
            lastText = text;
            // The lambda holds a shared reference, so the recogniser outlives the worker until
            // this report has run.
            MainThreadCaller().Call(
                [self = SharedThis<SpeechRecognizerSherpaOnlineStreaming>(), words = std::move(words), finished] {
                    self->DeliverWords(words, finished);
                });
        }
        if (finished)
            return;
    }
}

void SpeechRecognizerSherpaOnlineStreaming::Feed(const std::vector<float>& samples)
{
    if (!samples.empty())
        sherpa_->OnlineStreamAcceptWaveform(stream_, kModelRate, samples.data(), int32_t(samples.size()));
}

void SpeechRecognizerSherpaOnlineStreaming::DeliverWords(const std::vector<WordTiming>& words, bool final)
{
    if (input_.Stopped())
        return;
    uint64_t count = words.size();
    // With 5 words and 3 delivered, count drops to 4 and only index 3 goes out. Zero is tested
    // first because count is unsigned and 0 - 1 would wrap to a huge number.
    if (!final) {
        // The last word may still grow.
        if (count == 0 || wordsDelivered_ >= count - 1)
            return;
        --count;
    } else if (wordsDelivered_ >= count) {
        // No word is left, but the receiver still needs a call with final set.
        DeliverSegments({}, true, false);
        return;
    }
    std::vector<SpeechSegment> batch;
    batch.reserve(size_t(count - wordsDelivered_));
    for (uint64_t i = wordsDelivered_; i < count; ++i)
        batch.emplace_back(words[size_t(i)].position, words[size_t(i)].text);
    wordsDelivered_ = count;
    DeliverSegments(batch, final, false);
}

} // namespace PN
