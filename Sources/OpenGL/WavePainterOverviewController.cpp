/*
 * Turns mouse events on the overview into new values of the shared visible area and, on a double
 * click, of the cursor and selection. A press asks RegionAt what was hit and sets either moving_
 * or resizing_, along with the range or anchor that later drags start from. Drags recompute the
 * area from those stored values, and the release clears both flags. The result returns through the
 * observer, which updates the framed window that RegionAt measures next.
 */
#include "OpenGL/WavePainterOverviewController.h"

#include "OpenGL/WaveView.h"

#include <algorithm>
#include <cmath>

namespace PN {

WavePainterOverviewController::WavePainterOverviewController(WaveView* overview,
                                                             TrackableValue<VisibleArea> visibleArea,
                                                             TrackableValue<MCEnsemble> selection,
                                                             TrackableValue<CursorPosition> cursor)
    : view_(overview), visibleArea_(visibleArea), selection_(selection), cursor_(cursor)
{
    // The full range is set again each time, so the overview follows the view's current frame
    // count.
    visibleAreaConnection_ = visibleArea_.Observe([this](const VisibleArea& area) {
        const PN::Range r = area.Range();
        view_->SetWindow(r.begin, r.end);
        view_->Range(0, double(view_->FrameCount()));
    });
}

WavePainterOverviewController::~WavePainterOverviewController()
{
    // The observer captures this and the connection does not cut itself on destruction.
    visibleAreaConnection_.disconnect();
}

WavePainterOverviewController::Region WavePainterOverviewController::RegionAt(int x) const
{
    const int w = view_->WindowEdgeWidth();
    const PN::Range window = view_->Window();
    // Each edge zone is w pixels wide and straddles the frame's line. For w = 8 and a frame from
    // 100 to 200, the left zone is 96 to 103 and the right one 196 to 203. In a very narrow frame
    // the left zone wins, as it is tested first.
    const SampleTime p0 = view_->PixelAt(window.begin) - w / 2;
    const SampleTime p1 = view_->EndPixelAt(window.end) + w / 2;
    if (x < p0 || x >= p1)
        return outside;
    if (x < p0 + w)
        return leftEdge;
    if (x < p1 - w)
        return body;
    return rightEdge;
}

void WavePainterOverviewController::UpdateCursor(int x)
{
    Cursor kind;
    // A running gesture goes before the region, since the mouse may leave the zone it started in.
    if (moving_)
        kind = 5;
    else if (resizing_)
        kind = 9;
    else
        switch (RegionAt(x)) {
        case body: kind = 4; break;
        case outside: kind = 8; break;
        default: kind = 9; break;
        }
    view_->SetCursor(kind);
}

void WavePainterOverviewController::SetAreaFrom(int x)
{
    const SampleTime f = view_->PositionAt(x);
    TrackableValue<VisibleArea>::Editor area(visibleArea_);
    // Sorting the two ends lets the mouse cross the anchor, which turns the dragged edge into the
    // other one.
    area->SetRange(PN::Range{std::min(f, anchor_), std::max(f, anchor_)});
}

void WavePainterOverviewController::SelectVisibleRange()
{
    const PN::Range r = visibleArea_->Range();
    const CursorPosition& cursor = cursor_.Get();
    // The ensemble must be large enough for the highest cursor channel as well as for the
    // selection's own channels.
    int channels = selection_->ChannelCount();
    for (int c : cursor.Channels())
        channels = std::max(channels, c + 1);
    MCEnsemble selection(channels);
    if (r.begin < r.end)
        for (int c : cursor.Channels())
            if (c >= 0)
                selection.Channel(c).Add(r);
    {
        TrackableValue<CursorPosition>::Editor editor(cursor_);
        editor->SetPosition(r.begin);
    }
    selection_.Set(selection);
}

void WavePainterOverviewController::MouseDown(int x, int y, Modifiers modifiers)
{
    pressX_ = x;
    lastY_ = y;
    zoomFactor_ = 1.0;
    const PN::Range window = view_->Window();
    switch (RegionAt(x)) {
    case outside: {
        moving_ = true;
        const SampleTime length = window.Length();
        // Centres a range of the same length on the click: length 1000 at frame 5000 gives 4500 to
        // 5500. The call to MouseDragged then applies it with no displacement.
        const SampleTime d = view_->PositionAt(x) - length / 2;
        grabBegin_ = d;
        grabEnd_ = d + length;
        MouseDragged(x, y, modifiers);
        break;
    }
    case leftEdge:
        resizing_ = true;
        // The edge opposite the grabbed one stays fixed.
        anchor_ = window.end;
        SetAreaFrom(x);
        break;
    case rightEdge:
        resizing_ = true;
        anchor_ = window.begin;
        SetAreaFrom(x);
        break;
    case body: {
        if (modifiers & 16)
            SelectVisibleRange();
        moving_ = true;
        const PN::Range r = visibleArea_->Range();
        grabBegin_ = r.begin;
        grabEnd_ = r.end;
        break;
    }
    }
    UpdateCursor(x);
}

void WavePainterOverviewController::MouseDragged(int x, int y, Modifiers modifiers)
{
    UpdateCursor(x);
    if (moving_) {
        const int dy = lastY_ - y;
        // Updated even without command, so that pressing the key mid-drag does not apply earlier
        // vertical movement at once.
        lastY_ = y;
        if (modifiers & 1)
            zoomFactor_ *= std::pow(1.02, dy);
        VisibleArea area = visibleArea_.Get();
        // Starts from the grabbed range at each event, so displacement and zoom are totals since
        // the press and rounding does not build up. A total of 35 pixels with command held gives a
        // factor of about 2.
        area.SetRange(PN::Range{grabBegin_, grabEnd_});
        area.Translate((x - pressX_) / view_->Zoom());
        area.Zoom(zoomFactor_, double(view_->PositionAt(x)), false);
        if (!(area == visibleArea_.Get()))
            visibleArea_.Set(area);
    } else if (resizing_) {
        SetAreaFrom(x);
    }
}

void WavePainterOverviewController::MouseUp(int x, int, Modifiers)
{
    moving_ = resizing_ = false;
    UpdateCursor(x);
}

} // namespace PN
