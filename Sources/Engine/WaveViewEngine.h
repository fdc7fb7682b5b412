#pragma once
// The engine of one document window: the document's core (EffectsEngine)
// plus its whole OpenGL canvas. It opens an untitled document or a file,
// builds every view of the canvas with its mouse controller, lays them out
// for the ruler font and the display scale, draws each coalesced pass (with
// the automatic vertical zoom and the file-drop message), follows the display
// switches and the scripts' preferences, runs its animations on the host's
// tick only while one needs it, and keeps the movie the document came from.
//
//   WaveViewEngine engine(documentNumber, path);   // path empty: untitled
//   engine.SetWindow(&host);                        // once the canvas exists
//   engine.SetViewSize(width, height);              // device pixels
//   host tick: engine.RunTimers();  host paint: engine.Draw();
//
// Main thread only.

#include "Engine/EffectsEngine.h"
#include "Utils/FDHandle.h"

#include <memory>
#include <string>

namespace PN {

class OGLViewManager;
class PrefsEngine;
class WaveViewInterface;

class DragHandle;
class MarkersView;
class PeakMeter;
class Separator;
class VerticalRuler;
class WaveRuler;
class WaveView;

class WaveViewEngine : public PN::EffectsEngine {
public:
    // Throws what opening the file throws; nothing is left behind then.
    WaveViewEngine(int documentNumber, const std::string& path);
    ~WaveViewEngine() override;

    // Attaches the canvas host (null detaches) and draws.
    void SetWindow(WaveViewInterface* host);
    // The host's 16 ms tick.
    void RunTimers();

    // The canvas's size in device pixels.
    void SetViewSize(int width, int height);
    // The host's paint event.
    void Draw();
    // Marks every view; with redraw false no pass is posted for it.
    void InvalidateAll(bool redraw);
    // Files are dragged over the canvas (true) or left it.
    void SetDropHighlight(bool on);
    // A separator was dragged: lays out and tells the scripts the new sizes.
    void SeparatorMoved();
    void InvalidateMainView();
    bool NeedsDisplay() const;
    double ScaleFactor() const;
    // The vertical zoom that the automatic mode aims at for the largest level
    // shown, at most `maxDb` above full scale (never limited below 1).
    static double AutoVerticalZoomTarget(double peak, double maxDb);

    // The markers strip's reports: a drag ended having done `edition` to the
    // markers (0 none, 1 added, 2 removed, 3 moved), or a marker is to be edited.
    void MarkersEdited(int edition);
    void EditMarker(int index);

    // Transport, for the scripts and the scrubbing ruler: the current node, the
    // whole document, through the feeder thread.
    using PN::EffectsEngine::StartPlaying;
    void StartPlaying(bool loop);
    void SetPlayerGain(double gain);
    void SetPlayerSpeedup(double speedup);
    void SetPlayerPreservePitch(bool preserve);
    // Where the current (or last) playback started.
    SampleTime PlayerStartPosition() const;
    // Before the document goes.
    void StopRecordingAndPlaying();

    PN::EffectStack* GetEffectStack();
    using PN::EffectsEngine::InsertSoundFile;
    void InsertSoundFile(const std::string& path);
    // The document became the current one: its processing comes first.
    void SetProcessingHighPriority();
    // A duplicated document takes over the other's history, visible area,
    // selection, cursor and linked movie.
    void CopyStateFrom(const WaveViewEngine& other);

    // The observable values, one change signal per assignment.
    VisibleArea GetVisibleArea() const;
    void SetVisibleArea(const VisibleArea& area);
    PN::MCEnsemble GetSelection() const;
    // Keeps the document's channel count: surplus channels are dropped, missing ones added empty.
    void SetSelection(const PN::MCEnsemble& selection);
    PN::CursorPosition GetCursorPosition() const;
    // Limits the position to the document; an unchanged cursor sends nothing.
    void SetCursorPosition(const PN::CursorPosition& cursor);
    // Where an edit goes: the cursor, or where playback started while playing.
    PN::CursorPosition InsertPosition() const;
    double VerticalZoom() const;
    // With manual false while the automatic zoom is on, only the manual flag changes.
    void SetVerticalZoom(double zoom, bool manual);
    // An animated step about `centre`: ×2 in, ×½ out.
    void DynamicZoom(SampleTime centre, bool in);
    // The main ruler shows sample numbers (true) or times.
    void SetRulerScaleKind(bool samples);
    PrefsEngine& DisplayPreferences();

    // Keys over the canvas; `pressed` is false on the key's release. Modifier
    // bits: 1 Control, 2 right button, 4 Alt, 8 Shift, 16 double click.
    void Space(bool pressed, int modifiers);
    void BackSpace(bool pressed, int modifiers);
    void Suppr(bool pressed, int modifiers);
    // Move the cursor a ruler tick; with Shift the selection follows.
    void LeftArrow(bool pressed, int modifiers);
    void RightArrow(bool pressed, int modifiers);
    // Zoom for as long as the key is held.
    void UpArrow(bool pressed);
    void DownArrow(bool pressed);
    void NumpadPlus(bool pressed);
    void NumpadMinus(bool pressed);
    void ModifiersChanged(int modifiers);
    // Any other character key; false when the window should handle it itself.
    bool OtherKey(wchar_t key, bool pressed);

    // The mouse over the canvas, in device pixels from the bottom-left corner.
    // A press in a time ruler scrubs until the release.
    void MouseDown(int x, int y, int modifiers);
    void MouseMoved(int x, int y, int modifiers);
    void MouseUp(int x, int y, int modifiers);
    // Wheel steps: Shift swaps panning and zooming, Control zooms vertically.
    void ScrollWheel(int x, int y, double dx, double dy, int modifiers);
    // A pinch of ln(factor).
    void Magnify(int x, int y, double amount);
    // Positive: the document's start; negative: its end.
    void ScrollToEdge(double direction);
    // The scroll bar: 0 shows the start, 1 the end.
    void ScrollToFraction(double fraction);
    // Files dragged over the canvas: the cursor follows the pointer.
    void MoveCursorToMouse();
    // Playback that follows a scrubbing gesture; it ends with the gesture.
    void Scrub(bool active, SampleTime position, int amount);

    // Writes the selection (the whole document when nothing is selected) for
    // a file drag, in the scripts' drag format, into the session's drop
    // folder, named after `name`. Returns the file, or "" when nothing was
    // written: no format, an export failure, or the button released meanwhile.
    std::string ExportForDrag(const std::string& name);
    // Where the session folder is (the drop folder lies in it); the shell
    // sets it once its session folder exists.
    static void SetSessionFolderSource(std::string (*source)());

    // The canvas's views, for the window's input handling and for inspection.
    struct CanvasViews {
        PN::WaveView* mainView;
        PN::WaveView* overview;
        PN::WaveRuler* mainRuler;
        PN::WaveRuler* overviewRuler;
        PN::VerticalRuler* verticalRuler;
        PN::PeakMeter* meter;
        PN::Separator* overviewSeparator;
        PN::Separator* meterSeparator;
        PN::MarkersView* markersView;
        PN::DragHandle* dragHandle;
    };
    CanvasViews Views() const;
    OGLViewManager& ViewManager();

    // The linked movie. LinkVideoFile throws SystemError and keeps the earlier
    // link when the path cannot be opened.
    void LinkVideoFile(const std::string& path);
    bool HasVideoLinked() const;
    std::string LinkedVideoPath() const;
    // A descriptor of the caller's own (empty without a link).
    PN::FDHandle DupVideoFD() const;
    int LinkedVideoFD() const;
    std::string LinkedVideoLinkPath() const;
    // The linked path no longer names the file that was opened.
    bool VideoFileChanged() const;
    // The node (creation number) and frame rate that the movie's times refer to; −1 and 0 when none.
    int VideoSourceEffectId() const;
    double VideoSourceFrameRate() const;
    bool GetTranscodeVideo() const;
    void SetTranscodeVideo(bool transcode);

private:
    struct Impl;
    void EffectInstalled(const PN::SoundEffectPtr& previous, const PN::SoundEffectPtr& node, bool forward,
                         bool dataChanged);

    std::unique_ptr<Impl> impl_;
};

} // namespace PN
