#pragma once
// The time ruler over a wave view: positions as time, sample counts or SMPTE
// time code, with labelled ticks whose spacing follows the zoom. One
// process-wide format chooses the scale of every ruler; one switch shifts the
// labels by the document's time reference. Main thread only.

#include "OpenGL/OGLView.h"
#include "Utils/Range.h"
#include "Utils/TrackableValue.h"

#include <boost/signals2/connection.hpp>

#include <string>

namespace PN {

class WaveRuler : public OGLView {
public:
    // 0 time, 1 samples, 2 SMPTE 24, 3 SMPTE 25, 4 SMPTE 30, 5 SMPTE 30 in
    // seconds of 1.001 s, 6 SMPTE 24 likewise.
    using ScaleKind = int;

    WaveRuler(int width, int height);
    ~WaveRuler() override;

    void SetScaleKind(ScaleKind kind);
    ScaleKind GetScaleKind() const { return scaleKind_; }
    void Zoom(double zoom);
    double GetZoom() const { return zoom_; }
    void SetFrameRate(double frameRate);
    double FrameRate() const { return frameRate_; }
    void SetPixelOffset(SampleTime offset);
    SampleTime PixelOffset() const { return pixelOffset_; }
    void SetTimeReference(SampleTime reference) { timeReference_ = reference; }
    SampleTime TimeReference() const { return timeReference_; }
    void SetShowLabels(bool show);
    bool ShowLabels() const { return showLabels_; }
    void SetDebugColors(bool debug) { debugColors_ = debug; }
    bool DebugColors() const { return debugColors_; }
    void SetTrackScrolling(bool track) { trackScrolling_ = track; }
    bool TrackScrolling() const { return trackScrolling_; }
    double Step() const { return step_; }
    int Subdivisions() const { return subdivisions_; }
    void SetInterface(WaveViewInterface* host) { host_ = host; }
    void Invalidate();

    void DoResize(int width, int height) override;
    void DoMove(int x, int y) override;
    void Draw() override;
    // The label of position v (frames).
    std::string Label(double v) const;

    // The label texts, shared with tests.
    static std::string TimeText(double seconds);
    static std::string SampleText(double frames);
    static std::string SMPTEText(double seconds, int fps);

private:
    void CalcStep();
    void CalcTimeStep();
    void CalcSampleStep();
    void CalcSMPTEStep(int fps);
    void Changed();

    ScaleKind scaleKind_ = 0;
    bool showLabels_ = true;
    bool trackScrolling_ = true;
    bool debugColors_ = false;
    double zoom_ = 0.001;
    double step_ = 1;
    int subdivisions_ = 0;
    SampleTime pixelOffset_ = 0;
    double frameRate_ = 1.0;
    SampleTime timeReference_ = 0;
    bool dirty_ = true;
    int accumulatedShift_ = 0;
    WaveViewInterface* host_ = nullptr;
    TrackableValue<ScaleKind> scaleKindValue_;
    boost::signals2::scoped_connection scaleKindConnection_;
    TrackableValue<bool> useTimeReference_;
    boost::signals2::scoped_connection useTimeReferenceConnection_;
};

// Process-wide: the scale of every ruler (initially time) and whether labels
// count from the document's time reference (initially not).
TrackableValue<WaveRuler::ScaleKind>& RulerScaleKind();
TrackableValue<bool>& UseTimeReference();

} // namespace PN
