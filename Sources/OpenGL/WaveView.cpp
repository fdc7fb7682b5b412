/*
 * Keeps one painter per channel stacked in this view's rectangle and moves them together. Values
 * such as offset, zoom and window are stored here as well as pushed down, so that SyncPainters can
 * hand them to painters it creates later. Range and DoResize decide the zoom, then pass it to the
 * painters and, through UpdateAttached, to the ruler and markers view. The painters are owned
 * here, while the ruler, markers view and host are only borrowed.
 */
#include "OpenGL/WaveView.h"

#include "InterfaceEngine/WaveViewData.h"
#include "MetaData/Markers.h"
#include "OpenGL/MarkersView.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/WavePainter.h"
#include "OpenGL/WaveRuler.h"
#include "Utils/Assert.h"

#include <algorithm>
#include <cmath>

namespace PN {

WaveView::WaveView(WaveViewData* data, TrackableValue<MCEnsemble> selection, TrackableValue<CursorPosition> cursor,
                   TrackableValue<CursorPosition> playHead, TrackableValue<Markers> markers)
    : selection_(selection), cursor_(cursor), playHead_(playHead), markers_(markers), data_(data)
{
    // These painters belong to no manager yet; AddedToManager registers them. Null data leaves the
    // stack empty.
    for (int i = 0; data_ && i < data_->ChannelCount(); ++i)
        painters_.push_back(new WavePainter(data_, selection_, cursor_, playHead_, markers_, i));
}

WaveView::~WaveView() { DeletePainters(); }

void WaveView::DeletePainters()
{
    // A painter leaves its manager when destroyed.
    for (WavePainter* p : painters_)
        delete p;
    // Emptied at once, so that no later loop meets a deleted painter.
    painters_.clear();
}

// Zoom is pixels per frame: 800 pixels for frames 1000 to 5000 give 0.2, with offset 1000. An
// empty range, or a view without width, falls back to 1. An end below begin makes the zoom
// negative, which the assertion rejects.
void WaveView::Range(double begin, double end)
{
    rangeBegin_ = begin;
    rangeEnd_ = end;
    if (end != begin && Width() > 0) {
        zoom_ = Width() / (end - begin);
        PN_ASSERT(zoom_ > 0 && !std::isnan(zoom_) && !std::isinf(zoom_)).Value("zoom_", zoom_);
    } else {
        zoom_ = 1.0;
    }
    offset_ = begin;
    for (WavePainter* p : painters_) {
        p->SetOffset(offset_);
        p->SetZoom(zoom_);
    }
    UpdateAttached();
}

void WaveView::DoResize(int width, int height)
{
    const int w = std::max(1, width);
    const SampleTime frames = FrameCount();
    // Width() is still the old width here, because the base class learns the new one only below.
    // Scaling by new over old keeps the same frames in view: 0.2 at 800 pixels becomes 0.3 at
    // 1200, both 4000 frames.
    if (frames == 0)
        zoom_ = 1.0;
    else if (zoom_ != 0)
        zoom_ = static_cast<double>(w) / Width() * zoom_;
    else
        zoom_ = static_cast<double>(w) / static_cast<double>(frames);
    PN_ASSERT(zoom_ > 0 && !std::isnan(zoom_) && !std::isinf(zoom_))
        .Value("zoom_", zoom_)
        .Value("data_->FrameCount()", frames)
        .Value("width", width)
        .Value("Width()", Width());
    for (WavePainter* p : painters_)
        p->SetZoom(zoom_);
    // The base class goes first, since LayoutPainters reads the new size from it.
    OGLView::DoResize(width, height);
    LayoutPainters();
    UpdateAttached();
}

void WaveView::DoMove(int x, int y)
{
    OGLView::DoMove(x, y);
    LayoutPainters();
    for (WavePainter* p : painters_)
        p->SetNeedsDisplay();
    SetNeedsDisplay();
}

void WaveView::AddedToManager(OGLViewManager* manager)
{
    for (WavePainter* p : painters_)
        manager->AddView(p);
}

void WaveView::Invalidate()
{
    SyncPainters();
    for (WavePainter* p : painters_)
        p->SetNeedsDisplay();
    SetNeedsDisplay();
}

void WaveView::SyncPainters()
{
    const int channels = data_ ? data_->ChannelCount() : 0;
    // An unchanged channel count keeps the painters, so calling this on every Invalidate costs
    // little.
    if (static_cast<int>(painters_.size()) == channels)
        return;
    DeletePainters();
    for (int i = 0; i < channels; ++i) {
        auto* p = new WavePainter(data_, selection_, cursor_, playHead_, markers_, i);
        p->SetManipulator(manipulator_);
        p->SetVerticalZoom(verticalZoom_);
        p->SetOffset(offset_);
        p->SetZoom(zoom_);
        p->SetWindow(windowBegin_, windowEnd_);
        p->SetInterface(host_);
        // Without a manager the new painters wait for AddedToManager.
        if (Manager())
            Manager()->AddView(p);
        painters_.push_back(p);
    }
    // Only the top channel shows marker labels, so they appear once and not on every channel.
    if (!painters_.empty())
        painters_.front()->SetDrawMarkerLabels(drawMarkerLabels_);
    LayoutPainters();
}

// Both edges of a strip come from the same rounded division, so neighbours meet without gaps.
// Three channels in 100 pixels start at 66, 33 and 0 and are 34, 33 and 33 high. The first channel
// has the largest y, as y grows upward.
void WaveView::LayoutPainters()
{
    const int n = static_cast<int>(painters_.size());
    const int h = Height();
    for (int i = 0; i < n; ++i) {
        const int below = (n - i - 1) * h / n;
        painters_[size_t(i)]->SetOrigin(X(), Y() + below);
        painters_[size_t(i)]->SetSize(Width(), (n - i) * h / n - below);
    }
}

// Needed after each change of offset or zoom and on attaching, as the ruler and markers view hold
// their own copies. Both take the pixel of frame 0 as their origin.
void WaveView::UpdateAttached()
{
    if (ruler_) {
        ruler_->SetPixelOffset(PixelAt(0));
        ruler_->Zoom(zoom_);
    }
    if (markersView_) {
        markersView_->SetZeroX(PixelAt(0));
        markersView_->SetPixelsPerFrame(zoom_);
    }
}

void WaveView::SetRuler(WaveRuler* ruler)
{
    ruler_ = ruler;
    UpdateAttached();
}

void WaveView::SetMarkersView(MarkersView* markersView)
{
    markersView_ = markersView;
    UpdateAttached();
}

void WaveView::SetInterface(WaveViewInterface* host)
{
    host_ = host;
    for (WavePainter* p : painters_)
        p->SetInterface(host);
}

void WaveView::SetManipulator(std::shared_ptr<EffectManipulator> manipulator)
{
    manipulator_ = manipulator;
    for (WavePainter* p : painters_)
        p->SetManipulator(manipulator);
}

void WaveView::SetVerticalZoom(double verticalZoom)
{
    verticalZoom_ = verticalZoom;
    for (WavePainter* p : painters_)
        p->SetVerticalZoom(verticalZoom);
}

void WaveView::SetWindow(SampleTime begin, SampleTime end)
{
    windowBegin_ = begin;
    windowEnd_ = end;
    for (WavePainter* p : painters_)
        p->SetWindow(begin, end);
}

void WaveView::SetDrawMarkerLabels(bool draw)
{
    drawMarkerLabels_ = draw;
    if (!painters_.empty())
        painters_.front()->SetDrawMarkerLabels(draw);
}

void WaveView::SetSmoothLines(bool smooth)
{
    for (WavePainter* p : painters_)
        p->SetSmoothLines(smooth);
}

void WaveView::SetDebugColors(bool debug)
{
    for (WavePainter* p : painters_)
        p->SetDebugColors(debug);
}

SampleTime WaveView::FrameCount() const { return data_ ? data_->FrameCount() : 0; }

int WaveView::WindowEdgeWidth() const { return painters_.empty() ? 7 : painters_.front()->WindowEdgeWidth(); }

SampleTime WaveView::PositionAt(int x) const { return WavePainter::PositionAt(x, zoom_, offset_); }

SampleTime WaveView::PixelAt(SampleTime frame) const { return WavePainter::PixelAt(frame, zoom_, offset_); }

// Asks for the one-frame range that ends at this frame and takes its end, so the result follows
// the painters' own rounding of range ends.
SampleTime WaveView::EndPixelAt(SampleTime frame) const
{
    return WavePainter::FramesToPixels({frame - 1, frame}, zoom_, offset_).end;
}

// The highest peak over all channels, or 0 without painters.
double WaveView::MaxPeak() const
{
    double peak = 0;
    for (const WavePainter* p : painters_)
        peak = std::max(peak, p->MaxPeak());
    return peak;
}

} // namespace PN
