#pragma once
// A document's channels stacked from top to bottom, one wave painter each,
// kept on one offset and zoom together with the time ruler above them. The
// view draws nothing itself: its painters are views of the same manager.
// Main thread only.

#include "InterfaceEngine/CursorPosition.h"
#include "OpenGL/OGLView.h"
#include "Utils/MCEnsemble.h"
#include "Utils/TrackableValue.h"

#include <memory>
#include <vector>

namespace PN {
class WaveViewData;

class EffectManipulator;
class Markers;
class MarkersView;
class WavePainter;
class WaveRuler;

class WaveView : public OGLView {
public:
    WaveView(WaveViewData* data, TrackableValue<MCEnsemble> selection, TrackableValue<CursorPosition> cursor,
             TrackableValue<CursorPosition> playHead, TrackableValue<Markers> markers);
    ~WaveView() override;

    // Shows frames [begin, end) across the width.
    void Range(double begin, double end);
    void DoResize(int width, int height) override;
    void DoMove(int x, int y) override;
    void AddedToManager(OGLViewManager* manager) override;
    // Recreates the painters when the channel count changed, then redraws all.
    void Invalidate();
    void SyncPainters();

    void SetRuler(WaveRuler* ruler);
    void SetMarkersView(MarkersView* markersView);
    void SetInterface(WaveViewInterface* host);
    void SetManipulator(std::shared_ptr<EffectManipulator> manipulator);
    void SetVerticalZoom(double verticalZoom);
    double VerticalZoom() const { return verticalZoom_; }
    void SetWindow(SampleTime begin, SampleTime end);
    PN::Range Window() const { return {windowBegin_, windowEnd_}; }
    void SetDrawMarkerLabels(bool draw);
    void SetSmoothLines(bool smooth);
    void SetDebugColors(bool debug);

    double Zoom() const { return zoom_; }
    double Offset() const { return offset_; }
    SampleTime FrameCount() const;
    int WindowEdgeWidth() const;
    SampleTime PositionAt(int x) const;
    SampleTime PixelAt(SampleTime frame) const;
    // The end pixel of a range ending at `frame`.
    SampleTime EndPixelAt(SampleTime frame) const;
    double MaxPeak() const;
    const std::vector<WavePainter*>& Painters() const { return painters_; }

private:
    void LayoutPainters();
    void UpdateAttached();
    void DeletePainters();

    TrackableValue<MCEnsemble> selection_;
    TrackableValue<CursorPosition> cursor_;
    TrackableValue<CursorPosition> playHead_;
    TrackableValue<Markers> markers_;
    bool drawMarkerLabels_ = false;
    WaveViewData* data_;
    WaveRuler* ruler_ = nullptr;
    MarkersView* markersView_ = nullptr;
    double rangeBegin_ = 0;
    double rangeEnd_ = 0;
    double zoom_ = 1.0;
    double offset_ = 0.0;
    double verticalZoom_ = 1.0;
    SampleTime windowBegin_ = 0;
    SampleTime windowEnd_ = 0;
    std::vector<WavePainter*> painters_;
    std::shared_ptr<EffectManipulator> manipulator_;
    WaveViewInterface* host_ = nullptr;
};

} // namespace PN
