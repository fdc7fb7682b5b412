#pragma once
// The per-document core: the document's edit history, its observable values
// (visible area, vertical zoom, selection, cursor, play head, markers), its
// player and, while recording, a link to the recorder that the recording node
// owns. Every change of those values, of playback, of recording and of
// background processing reaches the scripts as a call of a named procedure
// whose first argument is the document number.
//
//   PN::EffectsEngine engine(documentNumber);
//   engine.AddEffect(node, false);         // installs it into player, views, cursor and view
//   engine.StartPlaying(false, engine.Stack().CurrentEffect(), true, true);
//
// Main thread only. Callbacks that may arrive after the engine is gone (the
// player's, the recorder's, posted reports) carry its alive flag or go through
// its delayed call, and do nothing once it is destroyed. The owner stops a
// recording before destroying the engine.

#include "AudioIO/RecordingGlitch.h"
#include "EffectStack/EffectStack.h"
#include "InterfaceEngine/CursorPosition.h"
#include "InterfaceEngine/MyWaveViewData.h"
#include "InterfaceEngine/VisibleArea.h"
#include "MetaData/Markers.h"
#include "SoundFile/LoudnessMeter.h"
#include "Utils/DelayedCall.h"
#include "Utils/MCEnsemble.h"
#include "Utils/TrackableValue.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

namespace PN {

class SoundInserterEffect;
class SoundPlayer;
class SoundRecorderSource;
class RealTimeSpeechSource;

class EffectsEngine {
public:
    using EffectInstalledHook =
        boost::function<void(const SoundEffectPtr& previous, const SoundEffectPtr& current, bool forward, bool audioChanged)>;
    using MeterValuesHook =
        boost::function<void(const std::vector<float>& peaks, const std::vector<float>& powers, LoudnessMode mode)>;
    using FrameCountsHook = boost::function<void(const SoundEffectPtr& node, const MCEnsemble& updated)>;
    using TransportStoppedHook = boost::function<void()>;
    using MouseTrackingHook = boost::function<bool()>;
    using PlayingStateHook = boost::function<void(bool playing)>;
    using RecordingErrorHook = boost::function<void(const std::string& message)>;
    using ErrorReportHook = boost::function<void(const std::string& title, const std::string& message)>;

    explicit EffectsEngine(int documentId);
    virtual ~EffectsEngine();
    EffectsEngine(const EffectsEngine&) = delete;
    EffectsEngine& operator=(const EffectsEngine&) = delete;

    int DocumentId() const { return documentId_; }
    TrackableValue<VisibleArea>& VisibleAreaValue() { return visibleArea_; }
    TrackableValue<double>& VerticalZoom() { return verticalZoom_; }
    TrackableValue<bool>& ManualVerticalZoom() { return manualVerticalZoom_; }
    TrackableValue<MCEnsemble>& Selection() { return selection_; }
    TrackableValue<CursorPosition>& Cursor() { return cursor_; }
    TrackableValue<CursorPosition>& PlayHead() { return playHead_; }
    TrackableValue<Markers>& MarkersValue() { return markers_; }
    EffectStack& Stack() { return stack_; }
    MyWaveViewData& ViewData() { return viewData_; }
    SoundPlayer& Player() { return *player_; }

    // Hook slots; empty ones are skipped (an empty mouse-tracking hook answers false).
    void SetEffectInstalledHook(EffectInstalledHook hook) { effectInstalledHook_ = std::move(hook); }
    void SetMeterValuesHook(MeterValuesHook hook) { meterValuesHook_ = std::move(hook); }
    void SetFrameCountsHook(FrameCountsHook hook) { frameCountsHook_ = std::move(hook); }
    void SetTransportStoppedHook(TransportStoppedHook hook) { transportStoppedHook_ = std::move(hook); }
    void SetMouseTrackingHook(MouseTrackingHook hook) { mouseTrackingHook_ = std::move(hook); }
    void SetPlayingStateHook(PlayingStateHook hook) { playingStateHook_ = std::move(hook); }
    void SetRecordingErrorHook(RecordingErrorHook hook) { recordingErrorHook_ = std::move(hook); }
    // When set it receives every error report instead of the scripts.
    void SetErrorReportHook(ErrorReportHook hook) { errorReportHook_ = std::move(hook); }

    bool IsMouseTracking() const;
    bool IsPlaying() const;
    bool IsRecording() const { return recorder_ != nullptr; }
    // False while the processor is busy with nodes.
    bool CanRecord() const;
    void PauseProcessing() { stack_.PauseProcessing(); }
    void ResumeProcessing() { stack_.ResumeProcessing(); }

    // Reports on a later turn of the main loop; dropped when the engine goes first.
    void ReportError(const std::string& title, const std::string& message);
    void ReportErrorImpl(const std::string& title, const std::string& message);

    // Playback.
    void StartPlaying(bool loop, const SoundEffectPtr& node, bool playDocument, bool useFeederThread);
    void StopPlaying();
    void SetPlayerLoops(bool loops);
    void NotifyPlayerStopped(bool reachedEnd);
    void PlayingPositionChanged();
    void ScrollToCursor();
    SampleTime PlayStartPosition() const { return playStartPosition_; }
    bool IsScrubbing() const { return scrubbing_; }
    void SetScrubbing(bool scrubbing) { scrubbing_ = scrubbing; }
    bool AutoScrollActive() const { return autoScrollActive_; }

    // Edits and background processing. AddEffect throws what the stack throws.
    void AddEffect(const SoundEffectPtr& node, bool replaceCurrent);
    void Undo();
    void Redo();
    void InstallCurrentEffect(const SoundEffectPtr& previous, const SoundEffectPtr& current, bool forward);
    void InsertSoundFile(const std::string& path, bool replaceCurrent);
    void CacheFilled(const SoundEffectPtr& node);

    // Recording. StartRecording throws "No audio input available." without input,
    // and what starting the recorder or adding the node throws (the recorder is
    // then stopped and nothing stays attached).
    void StartRecording(const SoundEffectPtr& node, double prerollSeconds, SampleTime limit, bool insert,
                        bool startPaused, const std::string& deviceName);
    void StopRecording();
    void SetPlayThrough(bool on);
    void PauseRecording(bool paused);
    bool IsRecordingPaused() const;
    SampleTime SamplesRecorded() const { return samplesRecorded_; }
    SampleTime SamplesSeen() const { return samplesSeen_; }
    double RecorderDeviceFrameRate() const;
    int VisibleGlitchCount() const { return visibleGlitchCount_; }
    const std::vector<RecordingGlitch>& Glitches() const { return glitches_; }
    const std::vector<int>& RecordedChannels() const { return recordedChannels_; }
    SoundInserterEffect* RecordingTarget() const { return recordingTarget_; }
    void RecordingPoll();
    void RecorderFailed(const std::string& message);
    void RecordingError(const std::string& message);
    // On a cache filler's thread: posts the stop to the main thread.
    void CacheFillFailed(const std::exception& error);

private:
    // Sets the cursor, telling every observer but the engine's own when `notifySelf` is false.
    class CursorSetter {
    public:
        explicit CursorSetter(const TrackableValue<CursorPosition>& cursor) : cursor_(cursor) {}
        void Connect(boost::signals2::connection connection) { self_ = connection; }
        void Set(const CursorPosition& cursor, bool notifySelf);
        // Moves only the position, the same way.
        void SetPosition(SampleTime position, bool notifySelf);

    private:
        TrackableValue<CursorPosition> cursor_;
        boost::signals2::connection self_;
    };

    void CursorPositionChanged(const CursorPosition& cursor);
    void SelectionChanged(const MCEnsemble& selection);
    void MarkersChanged(const Markers& markers);
    void RefreshViewData();
    void SilentInputCheck(const std::vector<float>& peaks);
    void ReportSilentInput(int silent, int signal);
    void SpeechSegments(const std::vector<std::pair<SampleTime, std::string>>& segments);
    // The reply of "locale-for-real-time-speech-recognition"; false for #f or a malformed reply.
    bool RealTimeSpeechLocale(std::string& model, bool& useVad, std::string& language);

    int documentId_;
    TrackableValue<VisibleArea> visibleArea_;
    TrackableValue<double> verticalZoom_{1.0};
    TrackableValue<bool> manualVerticalZoom_{false};
    TrackableValue<MCEnsemble> selection_;
    TrackableValue<CursorPosition> cursor_;
    CursorSetter cursorSetter_;
    TrackableValue<CursorPosition> playHead_;
    TrackableValue<Markers> markers_;
    EffectStack stack_;
    MyWaveViewData viewData_;
    std::unique_ptr<SoundPlayer> player_;
    bool playingDocument_ = false;
    bool scrubbing_ = false;
    bool autoScrollActive_ = false;
    SampleTime autoScrollAnchor_ = 0;
    SampleTime playStartPosition_ = 0;
    boost::shared_ptr<bool> alive_;
    SoundRecorderSource* recorder_ = nullptr;
    SoundInserterEffect* recordingTarget_ = nullptr;
    SampleTime framesAfterInsertion_ = 0;
    SampleTime insertionPosition_ = 0;
    SampleTime recorderOrigin_ = 0;
    SampleTime samplesRecorded_ = 0;
    SampleTime samplesSeen_ = 0;
    double lastDeviceRate_ = 0;
    int visibleGlitchCount_ = 0;
    std::vector<RecordingGlitch> glitches_;
    std::vector<int> recordedChannels_;
    std::shared_ptr<RealTimeSpeechSource> speechSource_;
    double lastPollTime_ = 0;
    double silentTime_ = 0;
    std::vector<double> signalTimes_;
    bool silenceReported_ = false;
    EffectInstalledHook effectInstalledHook_;
    double lastMeterTime_ = 0;
    MeterValuesHook meterValuesHook_;
    FrameCountsHook frameCountsHook_;
    TransportStoppedHook transportStoppedHook_;
    MouseTrackingHook mouseTrackingHook_;
    PlayingStateHook playingStateHook_;
    RecordingErrorHook recordingErrorHook_;
    ErrorReportHook errorReportHook_;
    boost::weak_ptr<SoundEffect> lastErrorNode_;
    std::shared_ptr<DelayedCallerProxy> delayedCall_;
    double lastCursorNotification_ = 0;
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
