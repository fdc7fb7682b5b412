#pragma once
// The per-document core: the document's edit history, its observable values
// (visible area, vertical zoom, selection, cursor, play head, markers), its
// player and its recording half (EngineRecorder). Every change of those values, of playback, of recording and of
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

#include "EffectStack/EffectStack.h"
#include "Engine/EngineRecorder.h"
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

class SoundPlayer;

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
    using RecordingErrorHook = EngineRecorder::ErrorHook;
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
    void SetRecordingErrorHook(RecordingErrorHook hook) { recording_.SetErrorHook(std::move(hook)); }
    // When set it receives every error report instead of the scripts.
    void SetErrorReportHook(ErrorReportHook hook) { errorReportHook_ = std::move(hook); }

    bool IsMouseTracking() const;
    bool IsPlaying() const;
    bool IsRecording() const { return recording_.IsRecording(); }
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

    // Recording, by the engine's recorder.
    EngineRecorder& Recording() { return recording_; }
    void StartRecording(const SoundEffectPtr& node, double prerollSeconds, SampleTime limit, bool insert,
                        bool startPaused, const std::string& deviceName)
    {
        recording_.Start(node, prerollSeconds, limit, insert, startPaused, deviceName);
    }
    void StopRecording() { recording_.Stop(); }
    void SetPlayThrough(bool on) { recording_.SetPlayThrough(on); }
    void PauseRecording(bool paused) { recording_.Pause(paused); }
    bool IsRecordingPaused() const { return recording_.IsPaused(); }
    SampleTime SamplesRecorded() const { return recording_.SamplesRecorded(); }
    SampleTime SamplesSeen() const { return recording_.SamplesSeen(); }
    double RecorderDeviceFrameRate() const { return recording_.DeviceFrameRate(); }
    int VisibleGlitchCount() const { return recording_.VisibleGlitchCount(); }
    const std::vector<RecordingGlitch>& Glitches() const { return recording_.Glitches(); }
    const std::vector<int>& RecordedChannels() const { return recording_.RecordedChannels(); }
    SoundInserterEffect* RecordingTarget() const { return recording_.Target(); }
    void RecordingPoll() { recording_.Poll(); }
    void RecorderFailed(const std::string& message) { recording_.RecorderFailed(message); }
    void RecordingError(const std::string& message) { recording_.Error(message); }
    void CacheFillFailed(const std::exception& error) { recording_.CacheFillFailed(error); }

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
    // The recorder reaches the document's values, hooks and posting handle.
    friend class EngineRecorder;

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
    EffectInstalledHook effectInstalledHook_;
    MeterValuesHook meterValuesHook_;
    FrameCountsHook frameCountsHook_;
    TransportStoppedHook transportStoppedHook_;
    MouseTrackingHook mouseTrackingHook_;
    PlayingStateHook playingStateHook_;
    ErrorReportHook errorReportHook_;
    boost::weak_ptr<SoundEffect> lastErrorNode_;
    std::shared_ptr<DelayedCallerProxy> delayedCall_;
    double lastCursorNotification_ = 0;
    EngineRecorder recording_{*this};
};

} // namespace PN
