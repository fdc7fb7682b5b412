#pragma once
// The markers strip between the time ruler and the waveform: a flag with its
// name for every ordinary marker, and the mouse gestures that add, move,
// delete and open markers. A drag edits the list as it was at the press at
// every step, so moving back restores it. The waveform keeps the strip on its
// horizontal mapping. Main thread only.

#include "InterfaceEngine/CursorPosition.h"
#include "MetaData/Markers.h"
#include "OpenGL/OGLView.h"
#include "Utils/TrackableValue.h"

#include <boost/function.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <vector>

namespace PN {

class MarkersView : public OGLView {
public:
    // What a finished drag did to the markers.
    enum MarkerEdition { none = 0, added = 1, removed = 2, moved = 3 };

    MarkersView(TrackableValue<Markers> markers, TrackableValue<CursorPosition> cursor,
                const boost::function<void(int index)>& edit, const boost::function<void(MarkerEdition)>& edited,
                const boost::function<bool()>& isPlaying);
    ~MarkersView() override;

    void SetInterface(WaveViewInterface* host) { host_ = host; }
    void Invalidate() { SetNeedsDisplay(); }
    void SetPixelsPerFrame(double pixelsPerFrame);
    void SetZeroX(int64_t x);
    double PixelsPerFrame() const { return pixelsPerFrame_; }
    int64_t ZeroX() const { return zeroX_; }
    int64_t FrameToX(SampleTime frame) const;
    SampleTime XToFrame(int x) const;
    int HighlightedIndex() const { return highlighted_; }
    // The marker a point falls on, or −1.
    int HitTest(const Markers& markers, int x, int y) const;

    void DoResize(int width, int height) override;
    void DoMove(int x, int y) override;
    void MouseDown(int x, int y, Modifiers modifiers) override;
    void MouseUp(int x, int y, Modifiers modifiers) override;
    void MouseDragged(int x, int y, Modifiers modifiers) override;
    void Draw() override;

private:
    void DrawMarker(int index);
    void MoveCursor(SampleTime position);

    boost::function<void(int)> edit_;
    boost::function<void(MarkerEdition)> edited_;
    boost::function<bool()> isPlaying_;
    TrackableValue<Markers> markers_;
    boost::signals2::connection markersConnection_;
    TrackableValue<CursorPosition> cursor_;
    int highlighted_ = -1;
    std::vector<int> labelWidths_;
    bool pressed_ = false;
    bool moved_ = false;
    int pressX_ = 0;
    int grabOffset_ = 0;
    int hit_ = -1;
    Markers saved_;
    Marker dragged_;
    MarkerEdition editKind_ = none;
    double pixelsPerFrame_ = 1.0;
    int64_t zeroX_ = 0;
    WaveViewInterface* host_ = nullptr;
};

// The square that drags the document's audio out as a file.
class DragHandle : public OGLView {
public:
    DragHandle() = default;
    void SetInterface(WaveViewInterface* host) { host_ = host; }
    void Invalidate() { SetNeedsDisplay(); }
    void DoResize(int width, int height) override;
    void DoMove(int x, int y) override;
    void MouseDown(int x, int y, Modifiers modifiers) override;
    void Draw() override;

private:
    WaveViewInterface* host_ = nullptr;
};

} // namespace PN
