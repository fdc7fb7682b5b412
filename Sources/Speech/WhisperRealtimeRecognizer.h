#pragma once
// The real-time Whisper recogniser: the recording side feeds mono samples at
// the recording's rate; a worker converts them to 16 kHz and, each time 3 s of
// new sound have come in, runs one whisper.cpp inference over a window of at
// most the last 10 s. Words that end within the first 3 s of the window are
// committed for good; the rest go out as a tentative batch that the next one
// replaces. A last inference when the input ends commits everything left.
//
// When an inference falls behind (more than one window of sound waits beyond
// the last commit), the worker reads the waiting sound in windows one after
// another, each starting where the previous commit ended, so no word between
// two windows is lost; the buffer keeps the sound those windows need.

#include "Speech/RealtimeInput.h"
#include "Speech/SpeechRecognizer.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <boost/enable_shared_from_this.hpp>

struct whisper_context;
struct whisper_state;

namespace PN {

struct WhisperLibrary;

class SpeechRecognizerWhisperRealtime : public RealtimeSpeechRecognizer,
                                        public boost::enable_shared_from_this<SpeechRecognizerWhisperRealtime> {
public:
    // An empty language lets whisper.cpp detect it in every window. Must be
    // owned by a boost::shared_ptr before Start.
    SpeechRecognizerWhisperRealtime(int channelCount, double frameRate, const std::string& model,
                                    const std::string& language,
                                    SpeechRecognitionParams::SegmentCallback segmentCallback,
                                    SpeechRecognitionParams::ErrorCallback errorCallback);
    ~SpeechRecognizerWhisperRealtime() override;

    void Start() override;
    void Stop() override;
    void FinishInput() override;

    // Samples accepted and not yet taken by the worker.
    size_t PendingSampleCount() const;

protected:
    int DoAcceptSamples(const float* samples, SampleTime count) override;

private:
    static void ThreadFunc(boost::shared_ptr<SpeechRecognizerWhisperRealtime> self);
    void ThreadFuncImpl();
    // One inference over `window` (16 kHz samples from `windowStart`, counted
    // from the start of the run); words ending before `commitLimit` are
    // committed. False when the worker must end.
    bool RunOneInference(whisper_context* ctx, const std::vector<float>& window, SampleTime windowStart,
                         SampleTime commitLimit, SampleTime& committedEnd, bool final);
    static bool OnEncoderBegin(whisper_context* ctx, whisper_state* state, void* userData);
    // On the main thread; both drop what comes after a stop request.
    void DeliverSegments(const std::vector<SpeechSegment>& batch, bool final, bool tentative);
    void ReportError(const std::string& message);
    void PostSegments(std::vector<SpeechSegment> batch, bool final, bool tentative);
    void PostError(const std::string& message);

    std::string model_;
    std::string language_;
    SpeechRecognitionParams::SegmentCallback segmentCallback_;
    SpeechRecognitionParams::ErrorCallback errorCallback_;
    RealtimeInput input_;
    std::thread thread_;
    const WhisperLibrary* whisper_ = nullptr; // worker only
};

} // namespace PN
