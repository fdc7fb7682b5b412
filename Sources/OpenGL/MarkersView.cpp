/*
 * Draws the markers as flags with names and turns presses and drags into edits of the shared list.
 * A press copies the list to saved_; each drag step starts again from that copy and publishes the
 * result, and the release reports the edit only if the list then differs from the copy. Drawing
 * measures the labels, and hit testing uses those widths. Unless playback runs, the cursor follows
 * the gesture.
 */
#include "OpenGL/MarkersView.h"

#include "OpenGL/BackgroundPainter.h"
#include "OpenGL/DarkAppearance.h"
#include "OpenGL/Painter.h"
#include "OpenGL/WaveColors.h"

#include <boost/signals2/shared_connection_block.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace PN {

namespace {
// Pixels a press may wander before it becomes a move.
constexpr int kMoveThreshold = 10;
// Height of the flag zone, where hits are judged by the flag alone.
constexpr int kFlagZone = 10;
} // namespace

MarkersView::MarkersView(TrackableValue<Markers> markers, TrackableValue<CursorPosition> cursor,
                         const boost::function<void(int)>& edit, const boost::function<void(MarkerEdition)>& edited,
                         const boost::function<bool()>& isPlaying)
    : edit_(edit), edited_(edited), isPlaying_(isPlaying), markers_(markers), cursor_(cursor)
{
    markersConnection_ = markers_.Observe([this](const Markers& list) {
        // The list can shrink under the highlight; an index past its end is dropped.
        if (highlighted_ >= list.Size())
            highlighted_ = -1;
        SetNeedsDisplay();
    });
}

MarkersView::~MarkersView()
{
    // The observer captures this, so it must be gone before the view is, as other holders may keep
    // the markers alive.
    markersConnection_.disconnect();
}

void MarkersView::SetPixelsPerFrame(double pixelsPerFrame)
{
    pixelsPerFrame_ = pixelsPerFrame;
    SetNeedsDisplay();
}

void MarkersView::SetZeroX(int64_t x)
{
    zeroX_ = x;
    SetNeedsDisplay();
}

// Rounds the opposite way to XToFrame, so that a pixel turned into a frame comes back as the same
// pixel. At 0.4 pixels a frame and zeroX_ 0, x = 1 gives 2.5, so frame 3, and frame 3 gives 1.2,
// so x = 1.
int64_t MarkersView::FrameToX(SampleTime frame) const
{
    const double x = double(frame) * pixelsPerFrame_ + double(zeroX_);
    return int64_t(pixelsPerFrame_ >= 1 ? std::ceil(x) : std::trunc(x));
}

SampleTime MarkersView::XToFrame(int x) const
{
    // The scale must not be zero here.
    const double f = (x - double(zeroX_)) / pixelsPerFrame_;
    return SampleTime(pixelsPerFrame_ < 1 ? std::ceil(f) : std::trunc(f));
}

void MarkersView::DoResize(int width, int height)
{
    OGLView::DoResize(width, height);
    SetNeedsDisplay();
}

void MarkersView::DoMove(int x, int y)
{
    OGLView::DoMove(x, y);
    SetNeedsDisplay();
}

// Of the markers that take the point, the nearest wins, and the lower index on a tie. Speech
// markers are passed over.
int MarkersView::HitTest(const Markers& markers, int x, int y) const
{
    int found = -1;
    int64_t best = 0;
    for (int i = 0; i < markers.Size(); ++i) {
        const Marker& m = markers.At(i);
        if (m.IsSpeech())
            continue;
        const int64_t X = FrameToX(m.Position());
        const int64_t d = std::llabs(x - X);
        if (found >= 0 && d >= best)
            continue;
        bool taken;
        if (y <= kFlagZone) {
            taken = d < 15;
        } else {
            const int label = i < int(labelWidths_.size()) ? labelWidths_[size_t(i)] : 0;
            // The label is drawn from 4 left of X, hence the -4. With X = 100 and a width of 60, x
            // from 85 to 154 hits.
            taken = X <= x + 15 && x < X + label - 4;
        }
        if (taken) {
            found = i;
            best = d;
        }
    }
    return found;
}

void MarkersView::MoveCursor(SampleTime position)
{
    TrackableValue<CursorPosition>::Editor editor(cursor_);
    editor->SetPosition(position);
}

void MarkersView::MouseDown(int x, int y, Modifiers modifiers)
{
    // Such a press only hands the marker to edit_; it starts no gesture, so its release reports
    // nothing.
    if (modifiers & 16) {
        const int i = HitTest(markers_.Get(), x, y);
        if (i >= 0)
            edit_(i);
        return;
    }
    pressed_ = true;
    moved_ = false;
    pressX_ = x;
    saved_ = markers_.Get();
    grabOffset_ = 0;
    hit_ = HitTest(saved_, x, y);
    if (hit_ < 0) {
        dragged_ = Marker(0, NewMarkerName(saved_, "Marker "));
    } else {
        dragged_ = saved_.At(hit_);
        // Keeps the marker from jumping to the pointer: grabbed at 107 with its flag at 100, the
        // offset is 7, and a drag to 150 puts it at 143.
        grabOffset_ = int(x - FrameToX(dragged_.Position()));
        if (!isPlaying_())
            MoveCursor(dragged_.Position());
    }
    // The press is itself the first step, so a press beside the markers adds one at once.
    MouseDragged(x, y, modifiers);
}

void MarkersView::MouseDragged(int x, int y, Modifiers)
{
    const double s = ScaleFactor();
    // The pointer may stray 40 scaled pixels above or below the strip, but not sideways; beyond
    // that the marker is left out of the list.
    const bool inside = x >= 0 && x < Width() && y >= -int(40 * s) && y < Height() + int(40 * s);
    if (!pressed_) {
        const int now = inside ? HitTest(markers_.Get(), x, y) : -1;
        if (now != highlighted_) {
            highlighted_ = now;
            SetNeedsDisplay();
        }
        return;
    }
    const SampleTime p = XToFrame(x - grabOffset_);
    Markers list = saved_;
    // Once set it stays set until the next press: from 100, a drag to 110 is still a click, 111 is
    // a move, and going back to 105 remains one.
    if (!moved_)
        moved_ = !inside || std::abs(pressX_ - x) > kMoveThreshold;
    const bool beside = hit_ < 0;
    if (!isPlaying_())
        MoveCursor(moved_ || beside ? p : dragged_.Position());
    // hit_ is an index into saved_, of which list is still an exact copy here.
    if (moved_ && hit_ >= 0)
        list.Remove(hit_);
    if (!inside)
        highlighted_ = -1;
    else if (beside || moved_)
        highlighted_ = list.Add(Marker(p, dragged_.Name()), false);
    else
        highlighted_ = hit_;
    // A new marker dragged outside counts as added too, but the list then equals saved_ and
    // MouseUp reports nothing.
    editKind_ = beside ? added : moved_ && !inside ? removed : MarkerEdition::moved;
    {
        // highlighted_ already fits the new list and the redraw follows below, so the view's own
        // observer is held off.
        boost::signals2::shared_connection_block block(markersConnection_);
        markers_.Set(list);
    }
    SetNeedsDisplay();
}

void MarkersView::MouseUp(int, int, Modifiers)
{
    // A double click's release ends no drag of its own.
    const bool pressed = pressed_;
    pressed_ = false;
    if (pressed && !(markers_.Get() == saved_))
        edited_(editKind_);
}

void MarkersView::DrawMarker(int index)
{
    const Marker& m = markers_->At(index);
    if (m.IsSpeech())
        return;
    const double s = ScaleFactor();
    const int64_t X = FrameToX(m.Position());
    if (X < -10 * s || X >= Width() + 10 * s)
        return;
    Painter* p = GetPainter();
    const int size = int(s * RulerFontSize());
    const int w = p->TextWidth(m.Name(), size);
    // Draw has sized the vector to the list beforehand. A marker skipped above keeps the width
    // last measured.
    labelWidths_[size_t(index)] = w;
    const int left = std::max(0, int(X - 4 * s));
    const int b = int(12 * s);
    const int h = Height();
    // For a strip 60 high at scale 1, b is 12, and the box starts at 0.06 in dark or 0.76 in
    // light.
    const bool dark = DarkAppearance().Get();
    // The background's greys at the box's bottom and the strip's top, so the
    // box hides what lies behind the label and blends in.
    const float g = dark ? float(0.3 * b / h) : float(0.7 + 0.3 * b / h);
    const float k = dark ? 0.3f : 1.0f;
    p->FillVerticalGradient(g, g, g, 1, k, k, k, 1, int(left - 2 * s), b, left + w, h);
    const bool lit = index == highlighted_;
    const float t = dark ? (lit ? 1.0f : 0.8f) : (lit ? 0.0f : 0.2f);
    p->DrawText(m.Name(), left, b, size, true, t, t, t);
    const WaveRGB c = GetWaveColor(WaveColor::MarkerColor);
    const float fx = float(X);
    const float flag[] = {fx, 0, fx + float(5 * s), float(10 * s), fx - float(5 * s), float(10 * s)};
    const WaveRGB fill = lit ? WaveRGB{1, 1, 0} : c;
    p->DrawPolygon(flag, 3, c.r, c.g, c.b, 1, fill.r, fill.g, fill.b, 0.5f);
}

void MarkersView::Draw()
{
    if (!PrepareGL())
        return;
    BackgroundPainter(GetPainter()).FillBackground(0, 0, Width(), Height());
    const int count = markers_->Size();
    labelWidths_.resize(size_t(count), 0);
    for (int i = 0; i < count; ++i)
        if (i != highlighted_)
            DrawMarker(i);
    // Drawn last, so that its label lies over its neighbours'.
    if (highlighted_ >= 0 && highlighted_ < count)
        DrawMarker(highlighted_);
}

void DragHandle::DoResize(int width, int height)
{
    OGLView::DoResize(width, height);
    SetNeedsDisplay();
}

void DragHandle::DoMove(int x, int y)
{
    OGLView::DoMove(x, y);
    SetNeedsDisplay();
}

void DragHandle::MouseDown(int, int, Modifiers)
{
    if (host_)
        host_->StartFileDrag();
}

void DragHandle::Draw()
{
    if (!PrepareGL())
        return;
    Painter* p = GetPainter();
    BackgroundPainter(p).FillBackground(0, 0, Width(), Height());
    const std::string image = std::string("dragHandle") + (ScaleFactor() > 1.5 ? "@2x" : "");
    int w = 0, h = 0;
    p->GetImageSize(image, &w, &h);
    p->DrawImage(image, float((Width() - w) / 2), float((Height() - h) / 2));
}

} // namespace PN
