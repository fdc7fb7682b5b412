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

#include "Speech/RealtimeWorkerRecognizer.h"

#include <cstdint>
#include <string>
#include <vector>

struct whisper_context;
struct whisper_state;

namespace PN {

struct WhisperLibrary;

class SpeechRecognizerWhisperRealtime : public RealtimeWorkerRecognizer {
public:
    // An empty language lets whisper.cpp detect it in every window.
    SpeechRecognizerWhisperRealtime(int channelCount, double frameRate, const std::string& model,
                                    const std::string& language,
                                    SpeechRecognitionParams::SegmentCallback segmentCallback,
                                    SpeechRecognitionParams::ErrorCallback errorCallback);
    ~SpeechRecognizerWhisperRealtime() override;

private:
    void Work() override;
    // One inference over `window` (16 kHz samples from `windowStart`, counted
    // from the start of the run); words ending before `commitLimit` are
    // committed. `resumeAt` becomes where the next window must start so that
    // no word left uncommitted is cut: the start of the earliest tentative
    // word, or the limit when there is none. False when the worker must end.
    bool RunOneInference(whisper_context* ctx, const std::vector<float>& window, SampleTime windowStart,
                         SampleTime commitLimit, SampleTime& committedEnd, SampleTime& resumeAt, bool final);
    static bool OnEncoderBegin(whisper_context* ctx, whisper_state* state, void* userData);

    std::string model_;
    std::string language_;
    const WhisperLibrary* whisper_ = nullptr; // worker only
};

} // namespace PN
