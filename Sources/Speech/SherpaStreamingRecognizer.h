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
#include "Speech/RealtimeWorkerRecognizer.h"

#include <cstdint>
#include <string>
#include <vector>

struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

namespace PN {

struct SherpaLibrary;

class SpeechRecognizerSherpaOnlineStreaming : public RealtimeWorkerRecognizer {
public:
    using WordTiming = PN::WordTiming;

    SpeechRecognizerSherpaOnlineStreaming(int channelCount, double frameRate, const std::string& modelId,
                                          SpeechRecognitionParams::SegmentCallback segmentCallback,
                                          SpeechRecognitionParams::ErrorCallback errorCallback);
    ~SpeechRecognizerSherpaOnlineStreaming() override;

private:
    void Work() override;
    void Feed(const std::vector<float>& samples);
    // On the main thread; drops what comes after a stop request.
    void DeliverWords(const std::vector<WordTiming>& words, bool final);

    std::string modelId_;
    uint64_t wordsDelivered_ = 0; // main thread only
    // Worker only (and the destructor, once the worker has let go).
    const SherpaLibrary* sherpa_ = nullptr;
    const SherpaOnnxOnlineRecognizer* recognizer_ = nullptr;
    const SherpaOnnxOnlineStream* stream_ = nullptr;
};

} // namespace PN
