#pragma once
// One channel of a wave view: background, selection, the waveform in colour
// runs that change exactly at the selection's pixel edges, centre and
// full-scale lines, the veil over unprocessed ranges, markers, cursor, play
// head, speech-marker labels, manipulator handles and the overview's window.
// The y axis points up: a sample v sits at (v + 1) × 0.5 × height.
// Main thread only.

#include "InterfaceEngine/CursorPosition.h"
#include "OpenGL/OGLView.h"
#include "Utils/MCEnsemble.h"
#include "Utils/TrackableValue.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <vector>

namespace PN {
class WaveViewData;

class EffectManipulator;
class Markers;

// Where along x the wave's colour kind changes: kinds 0 unselected, 1
// selected, 3 selection edge (a one-pixel column).
class ColorChanger {
public:
    struct Change {
        int x;
        int color;
    };
    // Region spans (pixels) and the pixel ranges of the selection's ranges.
    void FillColorChanges(const std::vector<Range>& unselectedSpans, const std::vector<Range>& selectedSpans,
                          const std::vector<Range>& edgeRanges);
    const std::vector<Change>& Changes() const { return colorChanges_; }
    // The kind in force at x0; then NextPos(x) for each following x.
    int Start(int x0);
    // The new kind when it changes at x, else -1.
    int NextPos(int x);

private:
    std::vector<Change> colorChanges_;
    size_t currentIndx_ = 0;
    bool initialized_ = false;
};

class WavePainter : public OGLView {
public:
    enum { unselected = 0, selected = 1, secondarySelection = 2, selectionEdge = 3 };

    WavePainter(WaveViewData* data, TrackableValue<MCEnsemble> selection, TrackableValue<CursorPosition> cursor,
                TrackableValue<CursorPosition> playHead, TrackableValue<Markers> markers, int channel);
    ~WavePainter() override;

    void SetZoom(double zoom);
    double Zoom() const { return zoom_; }
    void SetOffset(double offset);
    double Offset() const { return offset_; }
    void SetVerticalZoom(double verticalZoom);
    double VerticalZoom() const { return verticalZoom_; }
    double MaxPeak() const { return maxPeak_; }
    void SetSmoothLines(bool smooth);
    void SetDebugColors(bool debug) { debugColors_ = debug; }
    void SetDrawMarkerLabels(bool draw) { drawMarkerLabels_ = draw; }
    void SetWindow(SampleTime begin, SampleTime end);
    Range Window() const { return {windowBegin_, windowEnd_}; }
    int WindowEdgeWidth() const { return windowEdgeWidth_; }
    void SetManipulator(std::shared_ptr<EffectManipulator> manipulator);
    void SetInterface(WaveViewInterface* host) { host_ = host; }
    int Channel() const { return channel_; }

    SampleTime PixelAt(SampleTime frame) const { return PixelAt(frame, zoom_, offset_); }
    SampleTime PositionAt(int x) const { return PositionAt(x, zoom_, offset_); }
    Range FramesToPixels(Range frames) const { return FramesToPixels(frames, zoom_, offset_); }
    Range PixelsToFrames(Range pixels) const { return PixelsToFrames(pixels, zoom_, offset_); }
    // The conversions with any zoom and offset (the wave view shares them).
    static SampleTime PixelAt(SampleTime frame, double zoom, double offset);
    static SampleTime PositionAt(int x, double zoom, double offset);
    static Range FramesToPixels(Range frames, double zoom, double offset);
    static Range PixelsToFrames(Range pixels, double zoom, double offset);

    void Draw() override;

private:
    struct DrawState;
    void ApplyKind(int kind);
    void DrawLowZoom(int x0, int x1, ColorChanger& changer);
    void DrawHighZoom(int x0, int x1, const Ensemble& sel);
    void DrawMarkerLine(SampleTime position, bool handle);
    void DrawCursorLine(const CursorPosition& c, bool playHead, bool inSelection, bool markerAtCursor);
    void DrawHandlePair(SampleTime a, SampleTime b, bool mode);
    void DrawCutHandle(SampleTime position, bool value);
    void DrawSpeechLabels();
    void DrawLabel(const std::string& text, int x, int width, int fontSize);

    TrackableValue<MCEnsemble> selection_;
    boost::signals2::scoped_connection selectionConnection_;
    TrackableValue<CursorPosition> cursor_;
    boost::signals2::scoped_connection cursorConnection_;
    TrackableValue<CursorPosition> playHead_;
    boost::signals2::scoped_connection playHeadConnection_;
    TrackableValue<Markers> markers_;
    boost::signals2::scoped_connection markersConnection_;
    WaveViewData* data_;
    int channel_;
    double zoom_ = 1.0;
    double offset_ = 0.0;
    double verticalZoom_ = 1.0;
    double maxPeak_ = 1.0;
    bool smoothLines_ = true;
    bool debugColors_ = false;
    bool drawMarkerLabels_ = false;
    SampleTime windowBegin_ = 0;
    SampleTime windowEnd_ = 0;
    int windowEdgeWidth_ = 7;
    WaveViewInterface* host_ = nullptr;
    std::shared_ptr<EffectManipulator> manipulator_;
    std::unique_ptr<DrawState> state_;
};

} // namespace PN
