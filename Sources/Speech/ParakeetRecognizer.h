#pragma once
// The offline Parakeet recogniser: transcribes a one-channel sound from a
// start frame to its end with a sherpa-onnx NeMo transducer model, on a
// worker thread of its own. The whole sound is read into memory at 16 kHz
// first. Without voice-activity detection the words come in one final batch;
// with it, one batch per speech segment and then an empty final batch.
// Word positions are frames of the sound given (start frame included), not
// of the 16 kHz copy.

#include "Speech/SpeechRecognizer.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/enable_shared_from_this.hpp>

struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxVoiceActivityDetector;

namespace PN {

struct SherpaLibrary;
struct SpeechToken;

class SpeechRecognizerParakeetSherpa : public SpeechRecognizer,
                                       public boost::enable_shared_from_this<SpeechRecognizerParakeetSherpa> {
public:
    // `data` must have one channel. Must be owned by a boost::shared_ptr before Start.
    SpeechRecognizerParakeetSherpa(SoundDataPtr data, const std::string& model,
                                   SpeechRecognitionParams::SegmentCallback segmentCallback,
                                   SpeechRecognitionParams::ErrorCallback errorCallback, SampleTime start,
                                   bool useVad);
    ~SpeechRecognizerParakeetSherpa() override;

    void Start() override;
    void Stop() override;

    // A token's text as the word joiner takes it: null gives "", a leading
    // U+2581 (the word-start mark) becomes a space.
    static std::string NormalizeToken(const char* token);

private:
    static void ThreadFunc(boost::shared_ptr<SpeechRecognizerParakeetSherpa> self);
    void ThreadFuncImpl();
    void TranscribeWithVad(const std::vector<float>& samples);
    void DrainDetector();
    // Decodes the samples in a stream of their own and appends the tokens,
    // `offset` seconds added; false when no stream could be made.
    bool Decode(const float* samples, size_t count, double offset, std::vector<SpeechToken>& tokens);
    // On the main thread; both drop what comes after a stop request.
    void DeliverSegments(const std::vector<SpeechSegment>& batch, bool final);
    void ReportError(const std::string& text);
    void PostSegments(std::vector<SpeechSegment> batch, bool final);
    void PostError(const std::string& text);

    SampleTime start_;
    SoundDataPtr data_;
    std::string model_;
    bool useVad_;
    SpeechRecognitionParams::SegmentCallback segmentCallback_;
    SpeechRecognitionParams::ErrorCallback errorCallback_;
    std::thread worker_;
    std::atomic<bool> stop_{false};
    // Worker only (and the destructor, once the worker has let go).
    const SherpaLibrary* sherpa_ = nullptr;
    const SherpaOnnxOfflineRecognizer* recognizer_ = nullptr;
    const SherpaOnnxVoiceActivityDetector* detector_ = nullptr;
};

} // namespace PN
