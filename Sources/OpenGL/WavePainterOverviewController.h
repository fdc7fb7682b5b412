#pragma once
// The mouse on the overview, which always shows the whole document and frames
// the main view's visible area: a click moves the area, its edges resize it,
// a double click inside selects what the main view shows. Main thread only.

#include "InterfaceEngine/CursorPosition.h"
#include "InterfaceEngine/VisibleArea.h"
#include "OpenGL/OGLView.h"
#include "Utils/MCEnsemble.h"
#include "Utils/TrackableValue.h"

#include <boost/signals2/connection.hpp>

namespace PN {

class WaveView;

class WavePainterOverviewController : public OGLViewController {
public:
    // Where an x falls relative to the framed area.
    enum Region { body = 0, outside = 1, leftEdge = 2, rightEdge = 3 };

    WavePainterOverviewController(WaveView* overview, TrackableValue<VisibleArea> visibleArea,
                                  TrackableValue<MCEnsemble> selection, TrackableValue<CursorPosition> cursor);
    ~WavePainterOverviewController() override;

    void MouseDown(int x, int y, Modifiers modifiers) override;
    void MouseUp(int x, int y, Modifiers modifiers) override;
    void MouseDragged(int x, int y, Modifiers modifiers) override;

    Region RegionAt(int x) const;

private:
    void UpdateCursor(int x);
    void SetAreaFrom(int x);
    void SelectVisibleRange();

    int pressX_ = 0;
    int lastY_ = 0;
    bool moving_ = false;
    bool resizing_ = false;
    SampleTime anchor_ = 0;
    SampleTime grabBegin_ = 0;
    SampleTime grabEnd_ = 0;
    double zoomFactor_ = 1.0;
    WaveView* view_;
    TrackableValue<VisibleArea> visibleArea_;
    boost::signals2::connection visibleAreaConnection_;
    TrackableValue<MCEnsemble> selection_;
    TrackableValue<CursorPosition> cursor_;
};

} // namespace PN
