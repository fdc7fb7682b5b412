#pragma once
// The offline Whisper recogniser: transcribes a one-channel sound from a start
// frame to its end with a whisper.cpp model, on a worker thread of its own,
// and hands back one word a segment, placed at the DTW time of the word's
// first token. Words appear while the inference runs (whisper.cpp's progress
// callback sends those finished so far); Stop makes whisper.cpp give up at
// its next encoder pass, and nothing is delivered after it.

#include "Speech/SpeechRecognizer.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/enable_shared_from_this.hpp>

struct whisper_context;
struct whisper_state;

namespace PN {

struct WhisperLibrary;

class SpeechRecognizerWhisper : public SpeechRecognizer,
                                public boost::enable_shared_from_this<SpeechRecognizerWhisper> {
public:
    // `data` must have one channel. Must be owned by a boost::shared_ptr before Start.
    SpeechRecognizerWhisper(SoundDataPtr data, const std::string& model,
                            SpeechRecognitionParams::SegmentCallback segmentCallback,
                            SpeechRecognitionParams::ErrorCallback errorCallback, SampleTime start, bool useVad,
                            const std::string& language);
    ~SpeechRecognizerWhisper() override;

    void Start() override;
    void Stop() override;

    // The sound from `start` on as whisper.cpp takes it: 16 kHz floats (other
    // rates converted first). Throws "Bad sample rate." for a rate the
    // converter refuses.
    static std::vector<float> ReadInput(const SoundDataPtr& data, SampleTime start);

private:
    static void ThreadFunc(boost::shared_ptr<SpeechRecognizerWhisper> self);
    void ThreadFuncImpl();
    // whisper.cpp calls these on the worker, with the recogniser as user data.
    static void OnProgress(whisper_context* ctx, whisper_state* state, int progress, void* userData);
    static bool OnEncoderBegin(whisper_context* ctx, whisper_state* state, void* userData);
    void SendSegments(whisper_context* ctx, bool final);
    // On the main thread; both drop what comes after a stop request.
    void DeliverSegments(const std::vector<SpeechSegment>& batch, bool final);
    void ReportError(const std::string& message);
    void PostError(const std::string& message);
    void Post(boost::function<void()> call);

    const WhisperLibrary* whisper_ = nullptr; // worker only
    int segmentsSent_ = 0;                    // worker only
    SampleTime start_;
    SoundDataPtr data_;
    std::string model_;
    bool useVad_;
    std::string language_;
    SpeechRecognitionParams::SegmentCallback segmentCallback_;
    SpeechRecognitionParams::ErrorCallback errorCallback_;
    std::thread thread_;
    std::atomic<bool> shouldStop_{false};
};

} // namespace PN
