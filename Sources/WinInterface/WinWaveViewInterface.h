#pragma once
// The host through which a document's engine reaches its window: drawing and
// the viewport go to the wave view window, the scroll bar to the document
// view, the 16 ms tick runs while the engine has animations, and the
// selection can be dragged out of the window as a file. Made and owned by
// the document view, which takes it back from the engine before it goes.
// Main thread only.

#include "InterfaceEngine/WaveViewInterface.h"

#include <functional>

namespace PN {

class WinDocumentView;
class WinWaveView;

// True only while a file drag out of a wave view runs: a wave view's drop
// target refuses everything then, so a drag cannot land where it started.
extern bool fileDragInProgress;

class WinWaveViewInterface : public WaveViewInterface {
public:
    explicit WinWaveViewInterface(WinDocumentView* view);
    // A running tick timer is destroyed, and so stopped.
    ~WinWaveViewInterface() override;

    void UpdateViewport() override;
    void SwapBuffers() override;
    bool RequestRedraw() override;
    boost::shared_ptr<Painter> GetPainter() override;
    double BackingScaleFactor() override;
    // Nothing without an engine; a second start replaces the first timer.
    void StartTickTimer() override;
    void StopTickTimer() override;
    void MousePosition(int& x, int& y) override;
    void SetScrollbarPosition(float position, float visibleFraction) override;
    void SetCursor(Cursor kind) override;
    // Exports the selection into the session's drop folder and drags that file
    // out; nothing for a document numbered 0 or when nothing was exported.
    void StartFileDrag() override;
    bool IsMouseButtonDown() override;

    bool TickTimerRuns() const { return bool(stopTickTimer_); }

private:
    WinDocumentView* view_;
    WinWaveView* waveView_;
    // Holds the running timer; releasing it destroys the timer.
    std::function<void()> stopTickTimer_;
};

} // namespace PN
