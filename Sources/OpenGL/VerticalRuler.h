#pragma once
// The amplitude ruler left of the waveform: dB marks for every channel lane
// at the current vertical zoom, which a vertical drag changes and a double
// click resets. Main thread only.

#include "OpenGL/OGLView.h"
#include "Utils/TrackableValue.h"

#include <boost/signals2/connection.hpp>

namespace PN {

class VerticalRuler : public OGLView {
public:
    // The lowest and highest zoom a drag reaches.
    static constexpr double kMinimumZoom = 0.03162277660168379;
    static constexpr double kMaximumZoom = 31622.776601683792;

    VerticalRuler(int width, int height, TrackableValue<double> verticalZoom, TrackableValue<bool> manualZoom);
    ~VerticalRuler() override;

    void SetInterface(WaveViewInterface* host) { host_ = host; }
    void SetShowLabels(bool show);
    void Invalidate();
    void SetChannelCount(int count);
    void SetTopMargin(int margin);

    void DoResize(int width, int height) override;
    void DoMove(int x, int y) override;
    void MouseDown(int x, int y, Modifiers modifiers) override;
    void MouseUp(int x, int y, Modifiers modifiers) override;
    void MouseDragged(int x, int y, Modifiers modifiers) override;
    void Draw() override;

private:
    void Changed();
    void SetZoomQuietly(double zoom);
    void DrawHalfLane(int center, int halfHeight, int clipY0, int clipY1);
    void DrawMark(double level, int center, int halfHeight, bool labelled);

    WaveViewInterface* host_ = nullptr;
    int channels_ = 1;
    int topMargin_ = 20;
    bool showLabels_ = true;
    bool changed_ = true;
    bool dragging_ = false;
    int dragStartY_ = 0;
    double zoomAtStart_ = 1.0;
    TrackableValue<double> zoom_;
    boost::signals2::connection zoomConnection_;
    TrackableValue<bool> manualZoom_;
};

} // namespace PN
