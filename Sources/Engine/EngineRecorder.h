#pragma once
// The recording half of a document's engine: from the audio input into the
// document at the cursor, with pre-roll, limit, pause, glitch markers, the
// silent-input warning, speech markers, and the reports that say why a
// recording stopped. While it records, the recorder it links to is owned by
// the recording node.
//
// Owned by its EffectsEngine, whose recording methods forward here; main
// thread only, like the engine.

#include "AudioIO/RecordingGlitch.h"
#include "SoundFile/SoundData.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

namespace PN {

class EffectsEngine;
class SoundEffect;
using SoundEffectPtr = boost::shared_ptr<SoundEffect>;
class RealTimeSpeechSource;
class SoundInserterEffect;
class SoundRecorderSource;

class EngineRecorder {
public:
    using ErrorHook = boost::function<void(const std::string& message)>;

    explicit EngineRecorder(EffectsEngine& engine);
    ~EngineRecorder();
    EngineRecorder(const EngineRecorder&) = delete;
    EngineRecorder& operator=(const EngineRecorder&) = delete;

    void SetErrorHook(ErrorHook hook) { errorHook_ = std::move(hook); }

    bool IsRecording() const { return recorder_ != nullptr; }
    // Throws "No audio input available." without input, and what starting the
    // recorder or adding the node throws (the recorder is then stopped and
    // nothing stays attached).
    void Start(const SoundEffectPtr& node, double prerollSeconds, SampleTime limit, bool insert, bool startPaused,
               const std::string& deviceName);
    void Stop();
    void SetPlayThrough(bool on);
    void Pause(bool paused);
    bool IsPaused() const;
    // Of the recording under way (counting on as it goes), else of the last one.
    SampleTime SamplesRecorded() const;
    SampleTime SamplesSeen() const;
    double DeviceFrameRate() const;
    int VisibleGlitchCount() const { return visibleGlitchCount_; }
    const std::vector<RecordingGlitch>& Glitches() const { return glitches_; }
    const std::vector<int>& RecordedChannels() const { return recordedChannels_; }
    SoundInserterEffect* Target() const { return target_; }
    // Where the recording goes in, and the document's frames after that point
    // when it started.
    SampleTime InsertionPosition() const { return insertionPosition_; }
    SampleTime FramesAfterInsertion() const { return framesAfterInsertion_; }

    void Poll();
    void RecorderFailed(const std::string& message);
    void Error(const std::string& message);
    // On a cache filler's thread: posts the stop to the main thread.
    void CacheFillFailed(const std::exception& error);

private:
    void SilentInputCheck(const std::vector<float>& peaks);
    void ReportSilentInput(int silent, int signal);
    void SpeechSegments(const std::vector<std::pair<SampleTime, std::string>>& segments);
    // The reply of "locale-for-real-time-speech-recognition"; false for #f or a malformed reply.
    bool RealTimeSpeechLocale(std::string& model, bool& useVad, std::string& language);

    EffectsEngine& engine_;
    ErrorHook errorHook_;
    // Set while recording; the recording node owns both.
    SoundRecorderSource* recorder_ = nullptr;
    SoundInserterEffect* target_ = nullptr;
    // In document frames; the recorder's first frame lies the pre-roll
    // before the insertion.
    SampleTime framesAfterInsertion_ = 0;
    SampleTime insertionPosition_ = 0;
    SampleTime recorderOrigin_ = 0;
    // Kept from the last recording once it has stopped.
    SampleTime samplesRecorded_ = 0;
    SampleTime samplesSeen_ = 0;
    double lastDeviceRate_ = 0;
    // Of the recording under way, or the last one.
    int visibleGlitchCount_ = 0;
    std::vector<RecordingGlitch> glitches_;
    std::vector<int> recordedChannels_;
    std::shared_ptr<RealTimeSpeechSource> speechSource_;
    // The meter's pace and the silent-input warning's clock, in seconds.
    double lastMeterTime_ = 0;
    double lastPollTime_ = 0;
    double silentTime_ = 0;
    std::vector<double> signalTimes_;
    bool silenceReported_ = false;
};

// For each node channel the input channel recorded into it, or -1 for a
// channel outside the cursor's (which keeps its audio); `recorded` receives
// the inputs of the recorded channels in order. Recorded channels take inputs
// 0, 1, 2 ... in turn, so a mono input feeds them all.
std::vector<int> RecordingChannelMap(int nodeChannels, const std::vector<int>& cursorChannels, int inputs,
                                     std::vector<int>& recorded);

// The `frames` frames of the node just before `position` (each channel its
// own), preceded by silence where fewer precede it: what a recording's
// monitor plays while it starts.
SoundDataPtr PreRollSound(const SoundEffectPtr& node, SampleTime position, SampleTime frames);

} // namespace PN
