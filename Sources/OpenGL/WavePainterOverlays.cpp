// The marks a wave painter draws over the waveform: marker and handle lines,
// cursor and play head, speech-marker labels and manipulator handles.

#include "OpenGL/Painter.h"
#include "OpenGL/WaveColors.h"
#include "OpenGL/WavePainter.h"

#include "MetaData/Markers.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace PN {

// Centres a line of the scale factor's width on the position: a width of 2 covers x - 1 to x + 1.
// At position 0 it starts at x instead, since half of it would otherwise fall left of the
// document's start.
void WavePainter::DrawMarkerLine(SampleTime position, bool handle)
{
    const SampleTime px = PixelAt(position);
    if (px < 0 || px >= Width())
        return;
    const int w = static_cast<int>(ScaleFactor());
    const WaveRGB c = GetWaveColor(handle ? WaveColor::ManipColor : WaveColor::MarkerColor);
    const int x = static_cast<int>(px);
    if (position == 0)
        GetPainter()->FillRect(c.r, c.g, c.b, x, 0, x + w, Height());
    else
        GetPainter()->FillRect(c.r, c.g, c.b, x - w / 2, 0, x + (w + 1) / 2, Height());
}

// Draws the cursor or play head in this painter's channel, if the position lists that channel. A
// negative position draws nothing.
void WavePainter::DrawCursorLine(const CursorPosition& c, bool playHead, bool inSelection, bool markerAtCursor)
{
    const auto& channels = c.Channels();
    if (std::find(channels.begin(), channels.end(), channel_) == channels.end() || c.Position() < 0)
        return;
    SampleTime px = PixelAt(c.Position());
    // A position exactly at the right edge, such as the document's end, is pulled onto the last
    // pixel column so that it stays visible.
    if (px == Width())
        --px;
    if (px < 0 || px >= Width())
        return;
    const int w = std::max(1, static_cast<int>(ScaleFactor() * CursorWidth()));
    const int x = static_cast<int>(px);
    const int left = c.Position() == 0 ? x : x - w / 2;
    const int right = c.Position() == 0 ? x + w : x + (w + 1) / 2;
    int bottom = 0, top = Height();
    // A marker under the cursor stays visible at the cursor's outer ends.
    if (!playHead && markerAtCursor && !channels.empty()) {
        // The first listed channel gives up its top and the last its bottom; a single channel
        // gives up both. The gap is a quarter of the height, at most 20 pixels: 15 for a height of
        // 60.
        const int e = std::min(Height() / 4, 20);
        if (channels.front() == channel_)
            top -= e;
        if (channels.back() == channel_)
            bottom += e;
    }
    const WaveRGB rgb = GetWaveColor(playHead      ? WaveColor::PlayHeadColor
                                     : inSelection ? WaveColor::CursorSelColor
                                                   : WaveColor::CursorColor);
    GetPainter()->FillRect(rgb.r, rgb.g, rgb.b, left, bottom, right, top);
}

// Draws both handle lines and, between them, either two crossing straight lines or four root
// curves, depending on mode. The curves are left out when b does not lie right of a on screen or
// the span is out of view.
void WavePainter::DrawHandlePair(SampleTime a, SampleTime b, bool mode)
{
    DrawMarkerLine(a, true);
    DrawMarkerLine(b, true);
    const SampleTime pa = PixelAt(a), pb = PixelAt(b);
    const int width = Width(), height = Height();
    if (!(pa < pb && pa < width && pb >= 0))
        return;
    Painter* p = GetPainter();
    const WaveRGB c = GetWaveColor(WaveColor::ManipColor);
    const double L = static_cast<double>(pb - pa);
    // u counts pixels from a, not from the view's edge, so clipping keeps the shape: with pa = -30
    // drawing starts at u = 30, already partway up the slope.
    const SampleTime u0 = std::max<SampleTime>(0, -pa), u1 = std::min<SampleTime>(pb - pa, width - pa);
    const auto X = [&](SampleTime u) { return static_cast<float>(pa + u); };
    if (!mode) {
        const auto rise = [&](SampleTime u) { return static_cast<float>(height * (u / L)); };
        p->SetLineColor(c.r, c.g, c.b);
        p->AddLinePoint(X(u0), rise(u0));
        p->AddLinePoint(X(u1), rise(u1));
        p->StrokeLineStrip();
        p->SetLineColor(c.r, c.g, c.b);
        p->AddLinePoint(X(u0), height - rise(u0));
        p->AddLinePoint(X(u1), height - rise(u1));
        p->StrokeLineStrip();
        return;
    }
    const int h2 = height / 2;
    // Curves 0 and 1 spread from the middle line as u grows, 2 and 3 close towards it, each pair
    // mirrored above and below. At a quarter of the length the root is 0.5, so for a height of 200
    // the first pair stands 50 pixels from the middle. They need a point per pixel, where the
    // straight lines need two.
    for (int curve = 0; curve < 4; ++curve) {
        const bool falling = curve >= 2;
        const double sign = (curve % 2 == 0) ? 1.0 : -1.0;
        p->SetLineColor(c.r, c.g, c.b);
        for (SampleTime u = u0; u <= u1; ++u) {
            const double d = falling ? (L - static_cast<double>(u)) : static_cast<double>(u);
            p->AddLinePoint(X(u), static_cast<float>(h2 + sign * std::sqrt(d / L) * height * 0.5));
        }
        p->StrokeLineStrip();
    }
}

// Draws a small triangle near the top, left of the line when value is true and right of it
// otherwise. The main controller's HitTestHandles picks the side by the same rule, so change both
// together.
void WavePainter::DrawCutHandle(SampleTime position, bool value)
{
    DrawMarkerLine(position, true);
    const double px = static_cast<double>(PixelAt(position)), s = ScaleFactor();
    const double h = Height();
    if (!(px - 12 * s < Width() && px + 12 * s >= 0))
        return;
    float points[6];
    if (value) {
        const float p[6] = {float(px - 12 * s), float(h - 5 * s), float(px - 4 * s),
                            float(h - 9 * s),   float(px - 12 * s), float(h - 13 * s)};
        std::copy(p, p + 6, points);
    } else {
        const float p[6] = {float(px + 12 * s), float(h - 5 * s), float(px + 12 * s),
                            float(h - 13 * s),  float(px + 4 * s), float(h - 9 * s)};
        std::copy(p, p + 6, points);
    }
    const WaveRGB c = GetWaveColor(WaveColor::ManipColor);
    GetPainter()->DrawPolygon(points, 3, 0, 0, 0, 1, c.r, c.g, c.b, 1);
}

// Paints a black box and the text in white over it. With a scale of 1, a height of 200 and a font
// size of 12, the text sits at y = 180 and the box spans 174 to 192.
void WavePainter::DrawLabel(const std::string& text, int x, int textWidth, int fontSize)
{
    const double s = ScaleFactor();
    const int pad = static_cast<int>(3 * s);
    const int right = x + 2 * pad + textWidth;
    if (!(x < Width() && x >= -200 && right >= 0))
        return;
    const int y = static_cast<int>(Height() - 20 * s);
    Painter* p = GetPainter();
    p->FillRect(0, 0, 0, x, static_cast<int>(y - 3 * s - pad), right, static_cast<int>(y + fontSize - 3 * s + pad));
    p->DrawText(text, x + pad, y, fontSize, true, 1, 1, 1);
}

// Gathers neighbouring markers into one pending label and draws it when the next marker no longer
// fits. Markers must be sorted by position, because the first one past the right edge ends the
// loop.
void WavePainter::DrawSpeechLabels()
{
    Painter* p = GetPainter();
    const int width = Width();
    const int fs = static_cast<int>(ScaleFactor() * RulerFontSize());
    bool pending = false;
    std::string text;
    int labelX = 0, labelWidth = 0;
    SampleTime skipLimit = LLONG_MIN;
    for (const Marker& m : markers_.Get().List()) {
        if (!m.IsSpeech() || m.Name() == "\"(silence)")
            continue;
        const SampleTime px = PixelAt(m.Position());
        if (px < -200)
            continue;
        if (px > width)
            break;
        if (px < skipLimit)
            continue;
        if (!pending) {
            pending = true;
            text = m.Text();
            labelX = static_cast<int>(px);
            labelWidth = p->TextWidth(text, fs);
            continue;
        }
        const int end = labelX + labelWidth;
        // A marker inside the pending label is appended to it while the label reaches at most 200
        // pixels past it. A label from 100 to 150 absorbs a marker at 140.
        if (px <= end && end - px < 201) {
            text += " " + m.Text();
            labelWidth = p->TextWidth(text, fs);
            continue;
        }
        DrawLabel(text, labelX, labelWidth, fs);
        // Markers starting before the drawn label's end are dropped to avoid overlap. A label from
        // 100 to 400 drops one at 150, and a marker at 400 starts a new label.
        skipLimit = end;
        if (px < end) {
            pending = false;
            text.clear();
        } else {
            text = m.Text();
            labelX = static_cast<int>(px);
            labelWidth = p->TextWidth(text, fs);
        }
    }
    // The last label has no successor to trigger its drawing, so it is drawn here.
    if (pending && skipLimit <= labelX)
        DrawLabel(text, labelX, labelWidth, fs);
}

} // namespace PN
