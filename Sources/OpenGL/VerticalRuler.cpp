/*
 * Paints a dB scale for each channel lane and turns vertical drags into zoom changes. Whatever
 * affects the picture ends in Changed, which sets a flag; Draw paints only while that flag is set
 * and then clears it. Draw splits each lane into an upper and a lower half, DrawHalfLane chooses
 * the marks with FindStep, and DrawMark places them. A drag writes the shared zoom with the
 * ruler's own observer blocked, then calls Changed itself.
 */
#include "OpenGL/VerticalRuler.h"

#include "OpenGL/DarkAppearance.h"
#include "OpenGL/Painter.h"
#include "OpenGL/WaveColors.h"

#include <boost/signals2/shared_connection_block.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace PN {

VerticalRuler::VerticalRuler(int width, int height, TrackableValue<double> verticalZoom,
                             TrackableValue<bool> manualZoom)
    : OGLView(0, 0, width, height), zoom_(verticalZoom), manualZoom_(manualZoom)
{
    zoomConnection_ = zoom_.Observe([this](const double&) { Changed(); });
}

VerticalRuler::~VerticalRuler()
{
    // The observer captures this, so it must not be called once the ruler is gone.
    zoomConnection_.disconnect();
}

void VerticalRuler::Changed()
{
    changed_ = true;
    SetNeedsDisplay();
}

void VerticalRuler::SetShowLabels(bool show)
{
    if (show == showLabels_)
        return;
    showLabels_ = show;
    Changed();
}

void VerticalRuler::Invalidate()
{
    Changed();
}

void VerticalRuler::SetChannelCount(int count)
{
    channels_ = count;
    Changed();
}

void VerticalRuler::SetTopMargin(int margin)
{
    topMargin_ = margin;
    Changed();
}

void VerticalRuler::DoResize(int width, int height)
{
    OGLView::DoResize(width, height);
    Changed();
}

void VerticalRuler::DoMove(int x, int y)
{
    OGLView::DoMove(x, y);
    Changed();
}

// The block lasts until the end of the function and covers only this ruler's connection. Callers
// have to call Changed themselves.
void VerticalRuler::SetZoomQuietly(double zoom)
{
    boost::signals2::shared_connection_block block(zoomConnection_);
    zoom_.Set(zoom);
}

void VerticalRuler::MouseDown(int, int y, Modifiers modifiers)
{
    // The reset comes before the zoom is remembered below, so a drag that continues from this
    // press starts at 1.
    if (modifiers & 16) {
        SetZoomQuietly(1.0);
        Changed();
    }
    dragging_ = true;
    dragStartY_ = y;
    zoomAtStart_ = zoom_.Get();
    manualZoom_.Set(true);
}

void VerticalRuler::MouseUp(int, int, Modifiers)
{
    dragging_ = false;
    manualZoom_.Set(false);
}

void VerticalRuler::MouseDragged(int, int y, Modifiers)
{
    if (!dragging_)
        return;
    // Each pixel upwards multiplies the zoom by 1.02, so 35 pixels about double it. Working from
    // the zoom at the press, not the last one, keeps the snap from trapping the drag: starting at
    // 1, 4 pixels give 1.08 and snap to 1, while 5 give 1.104 and stay.
    double z = std::pow(1.02, y - dragStartY_) * zoomAtStart_;
    // A small drag snaps back, so that full scale is easy to return to.
    if (std::fabs(z - 1) < 0.1)
        z = 1;
    z = std::clamp(z, kMinimumZoom, kMaximumZoom);
    SetZoomQuietly(z);
    Changed();
}

namespace {

float TextGrey()
{
    return DarkAppearance().Get() ? 1.0f : 0.0f;
}

// The first step that divides the attenuation and leaves room for a label
// between two labelled marks; 0 when none does.
int FindStep(int a, double zoom, int halfLane, int minimumDistance)
{
    // A coarser step is allowed only where it divides the attenuation, which keeps labels on its
    // multiples: from 12 only step 3 is possible, from 27 also 9 and 27.
    for (int step : {3, 9, 27, 81, 243, 729}) {
        if (a % step != 0)
            continue;
        // The gap in pixels between the marks at a and a + step; it shrinks as the attenuation
        // grows.
        const double distance = (std::pow(10.0, -a / 20.0) - std::pow(10.0, -(a + step) / 20.0)) * zoom * halfLane;
        if (distance > minimumDistance)
            return step;
    }
    return 0;
}

} // namespace

// Draws one mark at a level in dB. A negative halfHeight mirrors it below the centre line.
void VerticalRuler::DrawMark(double level, int center, int halfHeight, bool labelled)
{
    const double zoom = zoom_.Get();
    const double fraction = std::pow(10.0, level / 20.0) * zoom;
    // Skips levels beyond the lane's edge at this zoom; the negated test also rejects a fraction
    // that is not a number.
    if (!(fraction >= 0 && fraction <= 1))
        return;
    Painter* p = GetPainter();
    const double s = ScaleFactor();
    const int w = Width();
    const double y = halfHeight * fraction + center;
    const int x0 = labelled ? w - 11 : w - 7;
    p->FillRect(1, 1, 1, x0, int(y - 1), w - 4, int(y));
    p->FillRect(0, 0, 0, x0, int(y), w - 4, int(y + 1));
    if (!labelled)
        return;
    const int size = int(s * RulerFontSize());
    const std::string text = std::to_string(int(std::lround(level)));
    const int tw = p->TextWidth(text, size);
    // The label sits on the side of the mark that faces the centre line, in both halves.
    const int ty = halfHeight > 0 ? int(y + 1 - size) : int(y + 2);
    const float g = TextGrey();
    p->DrawText(text, w - tw - 9, ty, size, RulerFontAntialias(), g, g, g);
}

void VerticalRuler::DrawHalfLane(int center, int halfHeight, int clipY0, int clipY1)
{
    if (!PrepareGL(0, clipY0, Width(), clipY1 - clipY0))
        return;
    const double zoom = zoom_.Get();
    const double s = ScaleFactor();
    const int halfLane = ((Height() - topMargin_) / 2) / std::max(1, channels_);
    const int minimumDistance = int(s * RulerFontSize()) * 15 / 12;
    // The level that falls exactly on the lane's edge: 0 dB at zoom 1, 20 dB at zoom 0.1.
    const double edge = 20 * std::log10(1 / zoom);
    int a = -3;
    // Starts at or beyond the edge on a negative power of three, so that coarse steps can divide
    // it: an edge of 20 dB gives k = 27 and a = -27.
    if (edge > 3) {
        int k = 9;
        while (k < edge)
            k *= 3;
        a = -k;
    }
    // With a half lane of 200 pixels, zoom 1, scale 1 and font size 13, the minimum distance is
    // 16. Step 3 fits from -3 through 9, labelling 0 to -12 dB; at 12 the gap is 14.7 and 9 does
    // not divide 12, so the loop ends.
    for (int i = 0; i < 200; ++i) {
        const int step = FindStep(a, zoom, halfLane, minimumDistance);
        if (step == 0)
            break;
        DrawMark(-(a + step / 3.0), center, halfHeight, false);
        DrawMark(-(a + 2 * step / 3.0), center, halfHeight, false);
        DrawMark(-(a + step), center, halfHeight, true);
        a += step;
    }
}

void VerticalRuler::Draw()
{
    // When PrepareGL fails the flag stays set, so a later Draw tries again.
    if (!changed_ || !PrepareGL())
        return;
    Painter* p = GetPainter();
    const bool dark = DarkAppearance().Get();
    const double s = ScaleFactor();
    const int w = Width();
    const int h = Height();
    if (dark)
        p->FillHorizontalGradient(0.3f, 0.3f, 0.3f, 1, 0, 0, 0, 1, 0, 0, w, h);
    else
        p->FillHorizontalGradient(1, 1, 1, 1, 0.7f, 0.7f, 0.7f, 1, 0, 0, w, h);
    p->FillRect(0.5f, 0.5f, 0.5f, w - 5, 0, w - 4, h);
    const float mid = dark ? 1.0f : 0.0f;
    p->FillRect(mid, mid, mid, w - 4, 0, w - 3, h);
    const float last = dark ? 0.3f : 1.0f;
    p->FillRect(last, last, last, w - 3, 0, w - 2, h);

    const int size = int(s * RulerFontSize());
    const float g = TextGrey();
    p->DrawText("dB", w - p->TextWidth("dB", size) - 9, int(h - 15 * s), size, RulerFontAntialias(), g, g, g);

    const int channels = std::max(1, channels_);
    const int span = h - topMargin_;
    for (int j = 0; j < channels; ++j) {
        // Multiplying before dividing makes the lanes meet without gaps: 100 pixels and 3 channels
        // give edges 0, 33, 66 and 100.
        const int y0 = j * span / channels;
        const int y1 = (j + 1) * span / channels;
        const int center = (y0 + y1) / 2;
        const int half = (y1 - y0) / 2;
        DrawHalfLane(center, half, center, y1);
        DrawHalfLane(center, -half, y0, center);
    }
    // The half lanes prepared only their own strips, so the whole view is prepared again for the
    // separators.
    if (channels > 1 && PrepareGL())
        for (int i = 1; i < channels; ++i) {
            const int y = i * span / channels;
            p->FillRect(0.25f, 0.25f, 0.25f, 0, y - 1, w, y);
            p->FillRect(1, 1, 1, 0, y - 2, w, y - 1);
        }
    changed_ = false;
}

} // namespace PN
