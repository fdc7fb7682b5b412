#pragma once
// The real-time recogniser over sherpa-onnx's streaming transducer models
// (the Zipformer and Nemotron rows of the catalogue). The recording side feeds
// mono samples at the recording's rate; a worker converts them to 16 kHz and
// feeds one online stream for the whole recording, without endpoint
// detection, so the result is one utterance whose text keeps growing. A word
// is handed on once a later word follows it (until then it may still grow),
// and the last word with the final batch when the input ends. Handed-on words
// are never revised.

#include "Speech/AlignTokensToWords.h"
#include "Speech/RealtimeInput.h"
#include "Speech/SpeechRecognizer.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <boost/enable_shared_from_this.hpp>

struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

namespace PN {

struct SherpaLibrary;

class SpeechRecognizerSherpaOnlineStreaming
    : public RealtimeSpeechRecognizer,
      public boost::enable_shared_from_this<SpeechRecognizerSherpaOnlineStreaming> {
public:
    using WordTiming = PN::WordTiming;

    // Must be owned by a boost::shared_ptr before Start.
    SpeechRecognizerSherpaOnlineStreaming(int channelCount, double frameRate, const std::string& modelId,
                                          SpeechRecognitionParams::SegmentCallback segmentCallback,
                                          SpeechRecognitionParams::ErrorCallback errorCallback);
    ~SpeechRecognizerSherpaOnlineStreaming() override;

    void Start() override;
    void Stop() override;
    void FinishInput() override;

    // Samples accepted and not yet taken by the worker.
    size_t PendingSampleCount() const;

protected:
    int DoAcceptSamples(const float* samples, SampleTime count) override;

private:
    static void ThreadFunc(boost::shared_ptr<SpeechRecognizerSherpaOnlineStreaming> self);
    void ThreadFuncImpl();
    void Feed(const std::vector<float>& samples);
    // On the main thread; both drop what comes after a stop request.
    void ReportError(const std::string& text);
    void DeliverWords(const std::vector<WordTiming>& words, bool final);
    void PostError(const std::string& text);

    std::string modelId_;
    SpeechRecognitionParams::SegmentCallback segmentCallback_;
    SpeechRecognitionParams::ErrorCallback errorCallback_;
    RealtimeInput input_;
    uint64_t wordsDelivered_ = 0; // main thread only
    std::thread worker_;
    // Worker only (and the destructor, once the worker has let go).
    const SherpaLibrary* sherpa_ = nullptr;
    const SherpaOnnxOnlineRecognizer* recognizer_ = nullptr;
    const SherpaOnnxOnlineStream* stream_ = nullptr;
};

} // namespace PN
