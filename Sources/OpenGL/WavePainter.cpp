/*
 * Paints one channel as layers, later steps covering earlier ones. Draw splits the view into
 * selected and unselected pixel spans, turns them into colour runs, and then draws the wave as one
 * vertical bar per column below one pixel per frame, or as an interpolated curve with sample dots
 * from there up. Frame and pixel conversions round differently on the two sides of zoom 1. Setters
 * and observed values only request a repaint. A ColorChanger must be filled, then started, then
 * walked from left to right.
 */
#include "OpenGL/WavePainter.h"

#include "EffectStack/EffectManipulator.h"
#include "InterfaceEngine/SincTable.h"
#include "InterfaceEngine/WaveViewData.h"
#include "MetaData/Markers.h"
#include "OpenGL/Painter.h"
#include "OpenGL/WaveColors.h"
#include "Utils/Assert.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

namespace PN {

// ---------------------------------------------------------------------------
// Colour runs

void ColorChanger::FillColorChanges(const std::vector<Range>& unselectedSpans,
                                    const std::vector<Range>& selectedSpans, const std::vector<Range>& edgeRanges)
{
    // Collects every boundary, sorts them, drops duplicates and walks the rest while tracking the
    // region under each edge. Unselected [0,10) and [20,100), selected [10,20) and edge range
    // [10,20) become -1:0, 0:0, 10:3, 11:1, 19:3, 20:0 and the end entry.
    std::vector<Change> entries;
    for (const Range& r : unselectedSpans)
        entries.push_back({static_cast<int>(r.begin), WavePainter::unselected});
    for (const Range& r : selectedSpans)
        entries.push_back({static_cast<int>(r.begin), WavePainter::selected});
    for (const Range& r : edgeRanges) {
        entries.push_back({static_cast<int>(r.begin), WavePainter::selectionEdge});
        // Ends are exclusive, so the closing edge is the last covered pixel. A range one pixel
        // wide gives the same x twice, which the duplicate pass below reduces to one edge.
        entries.push_back({static_cast<int>(r.end - 1), WavePainter::selectionEdge});
    }
    // Sentinels: the entry at -1 gives Start something in force at any x0 from 0 up, and the one
    // at INT_MAX forces a last edge to be closed, which the assertion after the loop relies on.
    entries.push_back({-1, 0});
    entries.push_back({INT_MAX, 0});

    const auto isEdge = [](const Change& c) { return c.color >= WavePainter::selectionEdge; };
    // An edge goes before the region entries at its x, a selected region before an unselected one.
    std::stable_sort(entries.begin(), entries.end(), [&](const Change& a, const Change& b) {
        if (a.x != b.x)
            return a.x < b.x;
        if (isEdge(a) && isEdge(b))
            return a.color < b.color;
        return a.color > b.color;
    });
    // Leaves at most one edge and one region entry per x. As the sort puts the winner first,
    // keeping the first of each sort is enough.
    std::vector<Change> kept;
    for (const Change& c : entries)
        if (kept.empty() || kept.back().x != c.x || isEdge(kept.back()) != isEdge(c))
            kept.push_back(c);

    // An edge is one pixel wide: the region in force resumes right after it.
    colorChanges_.clear();
    bool inEdge = false;
    int xe = 0;
    // The region kind that applies under or after the current edge; it is what the wave returns to
    // once the edge pixel is passed.
    int region = 0;
    for (size_t i = 0; i < kept.size();) {
        const Change& c = kept[i];
        if (!inEdge) {
            colorChanges_.push_back(c);
            if (isEdge(c)) {
                inEdge = true;
                xe = c.x;
            } else {
                region = c.color;
            }
            ++i;
        } else if (c.x == xe) {
            // Same pixel as the edge: the region is remembered but not emitted, so the edge keeps
            // its column. A second edge can't occur here, because duplicates at one x are already
            // gone.
            PN_ASSERT(c.color < WavePainter::selectionEdge);
            if (!isEdge(c))
                region = c.color;
            ++i;
        } else if (c.x == xe + 1) {
            // The entry directly after the edge closes it without a synthetic change. If it is
            // itself an edge, the state stays in the edge and only its x moves on.
            colorChanges_.push_back(c);
            if (isEdge(c)) {
                xe = c.x;
            } else {
                region = c.color;
                inEdge = false;
            }
            ++i;
        } else {
            // A gap follows the edge, so the remembered region is resumed at the next pixel. The
            // index stays put on purpose: the same entry is handled again, now outside an edge.
            colorChanges_.push_back({xe + 1, region});
            inEdge = false;
        }
    }
    PN_ASSERT(!inEdge);
    // A refilled list invalidates any walk in progress; Start has to run again before NextPos.
    initialized_ = false;
    currentIndx_ = 0;
}

int ColorChanger::Start(int x0)
{
    // Finds the last change at or before x0 by a full scan, which works because the list is sorted
    // by x. With no list it returns 0 and leaves NextPos unusable.
    currentIndx_ = 0;
    for (size_t i = 0; i < colorChanges_.size(); ++i)
        if (colorChanges_[i].x <= x0)
            currentIndx_ = i;
    initialized_ = !colorChanges_.empty();
    return initialized_ ? colorChanges_[currentIndx_].color : 0;
}

int ColorChanger::NextPos(int x)
{
    PN_ASSERT(initialized_);
    if (!initialized_)
        return -1;
    // Several changes may be passed in one step, in which case only the last kind is reported. The
    // index never moves back, so x must not decrease between calls.
    int kind = -1;
    while (currentIndx_ + 1 < colorChanges_.size() && colorChanges_[currentIndx_ + 1].x <= x) {
        ++currentIndx_;
        kind = colorChanges_[currentIndx_].color;
    }
    return kind;
}

// ---------------------------------------------------------------------------
// The painter

struct WavePainter::DrawState {
    // Drawing values shared between methods. ApplyKind reads the shade limits for its gradient, so
    // they must be set before it is called, as DrawLowZoom does.
    float dotRadius = 1.5f;
    int shadeBottom = -1;
    int shadeTop = 0;
};

namespace {

void Fill(Painter* p, WaveColor c, int x0, int y0, int x1, int y1)
{
    const WaveRGB rgb = GetWaveColor(c);
    p->FillRect(rgb.r, rgb.g, rgb.b, x0, y0, x1, y1);
}

std::vector<Range> SpansOf(const Ensemble& e) { return e.Ranges(); }

} // namespace

WavePainter::WavePainter(WaveViewData* data, TrackableValue<MCEnsemble> selection,
                         TrackableValue<CursorPosition> cursor, TrackableValue<CursorPosition> playHead,
                         TrackableValue<Markers> markers, int channel)
    : selection_(selection), cursor_(cursor), playHead_(playHead), markers_(markers), data_(data), channel_(channel),
      state_(std::make_unique<DrawState>())
{
    // The callbacks capture this. Their scoped connections are members, so they disconnect when
    // the painter is destroyed and no callback outlives it.
    selectionConnection_ = selection_.Observe([this](const MCEnsemble&) { SetNeedsDisplay(); });
    cursorConnection_ = cursor_.Observe([this](const CursorPosition&) { SetNeedsDisplay(); });
    playHeadConnection_ = playHead_.Observe([this](const CursorPosition&) { SetNeedsDisplay(); });
    markersConnection_ = markers_.Observe([this](const Markers&) { SetNeedsDisplay(); });
}

// Defined here rather than in the header because unique_ptr needs the complete DrawState to delete
// it.
WavePainter::~WavePainter() = default;

void WavePainter::SetZoom(double zoom)
{
    // Ignores changes of up to a thousandth of the new zoom: from 1 to 1.0005 nothing happens, to
    // 1.002 it repaints. The comparison is with the last accepted value, so many tiny steps still
    // take effect once their sum is large enough.
    if (std::fabs(zoom_ - zoom) * 1000 > zoom) {
        zoom_ = zoom;
        SetNeedsDisplay();
    }
}

void WavePainter::SetOffset(double offset)
{
    if (offset != offset_) {
        offset_ = offset;
        SetNeedsDisplay();
    }
}

void WavePainter::SetVerticalZoom(double verticalZoom)
{
    if (verticalZoom != verticalZoom_) {
        verticalZoom_ = verticalZoom;
        SetNeedsDisplay();
    }
}

void WavePainter::SetSmoothLines(bool smooth)
{
    if (smooth != smoothLines_) {
        smoothLines_ = smooth;
        SetNeedsDisplay();
    }
}

void WavePainter::SetWindow(SampleTime begin, SampleTime end)
{
    if (begin != windowBegin_ || end != windowEnd_) {
        windowBegin_ = begin;
        windowEnd_ = end;
        SetNeedsDisplay();
    }
}

void WavePainter::SetManipulator(std::shared_ptr<EffectManipulator> manipulator)
{
    // Unlike the other setters, this repaints even when the pointer is unchanged. Null removes the
    // handles, as Draw then skips them.
    SetNeedsDisplay();
    manipulator_ = std::move(manipulator);
}

SampleTime WavePainter::PixelAt(SampleTime frame, double zoom, double offset)
{
    // Zoom is pixels per frame and offset is the frame at x = 0. At zoom 4 and offset 0.3, frame 3
    // is at 10.8 and gives pixel 11; at zoom 0.25 and offset 0, frame 10 is at 2.5 and gives pixel
    // 2.
    double p = (static_cast<double>(frame) - offset) * zoom;
    if (zoom >= 1)
        p = std::ceil(p);
    return static_cast<SampleTime>(p);
}

SampleTime WavePainter::PositionAt(int x, double zoom, double offset)
{
    // Rounds opposite to PixelAt so the two agree. At zoom 0.25, pixel 2 gives frame 8, the first
    // one PixelAt puts there; at zoom 4, pixel 13 lies inside frame 3.
    double t = x / zoom + offset;
    if (zoom < 1)
        t = std::ceil(t);
    return static_cast<SampleTime>(t);
}

Range WavePainter::FramesToPixels(Range f, double zoom, double offset)
{
    // Below zoom 1 the end is the last frame's pixel plus one, so short ranges stay visible: at
    // 0.25, [4,10) gives [1,3), and a neighbour [10,20) also starts on pixel 2. Even the empty
    // [10,10) gives [2,3), so test for emptiness before converting. From zoom 1 up, neighbouring
    // ranges meet without overlap.
    const double b = static_cast<double>(f.begin), e = static_cast<double>(f.end);
    if (zoom < 1)
        return {static_cast<SampleTime>((b - offset) * zoom), static_cast<SampleTime>(zoom * (e - 1 - offset)) + 1};
    return {static_cast<SampleTime>(std::ceil((b - offset) * zoom)),
            static_cast<SampleTime>(std::ceil(zoom * (e - offset)))};
}

Range WavePainter::PixelsToFrames(Range px, double zoom, double offset)
{
    // From zoom 1 up, partly shown frames count as covered: at zoom 4, pixels [2,9) give frames
    // [0,3). Below 1 the result holds the frames whose pixels lie in the range: at 0.25, [1,3)
    // gives [4,12).
    const double x0 = static_cast<double>(px.begin), x1 = static_cast<double>(px.end);
    if (zoom < 1)
        return {static_cast<SampleTime>(std::ceil(x0 / zoom + offset)),
                static_cast<SampleTime>(std::ceil(offset + x1 / zoom))};
    return {static_cast<SampleTime>(x0 / zoom + offset), static_cast<SampleTime>(offset + (x1 - 1) / zoom) + 1};
}

void WavePainter::ApplyKind(int kind)
{
    Painter* p = GetPainter();
    // Lines gathered so far belong to the previous kind, so they are drawn before the colour is
    // replaced.
    p->DrawLines();
    if (kind == unselected || kind == selected) {
        const WaveRGB in = GetWaveColor(kind == selected ? WaveColor::SelFgIn : WaveColor::WaveFgIn);
        const WaveRGB out = GetWaveColor(kind == selected ? WaveColor::SelFgOut : WaveColor::WaveFgOut);
        p->SetGradientColor(in.r, in.g, in.b, out.r, out.g, out.b, 0, static_cast<float>(state_->shadeBottom),
                            static_cast<float>(Width()), static_cast<float>(state_->shadeTop));
        return;
    }
    static const WaveColor kSingle[] = {WaveColor::SecSelFg,     WaveColor::SelEdgeFg,    WaveColor::SecSelEdgeFg,
                                        WaveColor::SelEdgeBg,    WaveColor::SecSelEdgeBg};
    // The table starts at kind 2, so a selection edge (3) picks SelEdgeFg. The clamp keeps any
    // other kind inside the five entries.
    const WaveRGB c = GetWaveColor(kSingle[std::clamp(kind - 2, 0, 4)]);
    p->SetColor(c.r, c.g, c.b);
}

void WavePainter::Draw()
{
    Painter* p = GetPainter();
    if (!p || !data_)
        return;
    const int width = Width(), height = Height();
    const SampleTime n = data_->FrameCount();
    const Ensemble& sel = WaveViewData::ChannelOf(selection_.Get(), channel_);
    const Range v = PixelsToFrames({0, width});

    // 1. The selection in pixels.
    Ensemble selPx;
    // Ranges are cut to the visible frames first, and the emptiness test comes before the
    // conversion because an empty range can still yield a pixel.
    for (const Range& r : sel.Ranges()) {
        const Range c{std::max(r.begin, v.begin), std::min(r.end, v.end)};
        if (!c.Empty())
            selPx.Add(FramesToPixels(c));
    }
    if (!PrepareGL())
        return;

    // 3. Regions.
    Ensemble unselPx;
    unselPx.Add({0, width});
    unselPx.RemoveEnsemble(selPx);
    // Subtracting twice cuts the selection to the view: at zoom 4 and width 10, selected frame 2
    // covers [8,12), the unselected part is [0,8) and this gives [8,10). The two sets therefore
    // share out the width without overlap.
    Ensemble selPx2;
    selPx2.Add({0, width});
    selPx2.RemoveEnsemble(unselPx);
    // The background needs the whole width, but the wave's unselected runs stop where the document
    // does, hence the separate copy.
    Ensemble unselInside = unselPx;
    if (n > 0)
        unselInside.IntersectRange(FramesToPixels({0, n}));

    // 4. Background.
    {
        const WaveRGB top = GetWaveColor(WaveColor::BgTop), bottom = GetWaveColor(WaveColor::BgBottom);
        for (const Range& r : unselPx.Ranges())
            p->FillVerticalGradient(bottom.r, bottom.g, bottom.b, 1, top.r, top.g, top.b, 1, int(r.begin), 0,
                                    int(r.end), height);
        const WaveRGB stop = GetWaveColor(WaveColor::BgSelTop), sbottom = GetWaveColor(WaveColor::BgSelBottom);
        for (const Range& r : selPx2.Ranges())
            p->FillVerticalGradient(sbottom.r, sbottom.g, sbottom.b, 1, stop.r, stop.g, stop.b, 1, int(r.begin), 0,
                                    int(r.end), height);
    }

    // 5. Selection edge lines.
    {
        const WaveRGB c = GetWaveColor(WaveColor::SelEdgeBg);
        p->SetColor(c.r, c.g, c.b);
        // Uses the uncut ranges: cut ones would show a false edge at the side of the view where
        // the selection merely continues. Positions are checked against the width before they are
        // narrowed to int.
        for (const Range& r : sel.Ranges()) {
            const Range px = FramesToPixels(r);
            if (px.begin >= 0 && px.begin < width)
                p->AddLine(int(px.begin), 0, int(px.begin), height);
            if (px.end > 0 && px.end <= width)
                p->AddLine(int(px.end - 1), 0, int(px.end - 1), height);
        }
        p->DrawLines();
    }

    // 6. Colour runs.
    ColorChanger changer;
    {
        std::vector<Range> edges;
        for (const Range& r : sel.Ranges()) {
            const Range c{std::max(r.begin, v.begin - 1), std::min(r.end, v.end + 1)};
            if (!c.Empty())
                edges.push_back(FramesToPixels(c));
        }
        changer.FillColorChanges(SpansOf(n > 0 ? unselInside : unselPx), SpansOf(selPx2), edges);
    }

    // 7. The document's columns.
    if (!PrepareGL(0, 0, width, height))
        return;
    // Columns that hold document frames. With zoom 0.5, offset -20, 100 frames and width 40, the
    // document covers pixels 10 to 60, so x0 is 10 and x1 is 40.
    const int x0 = static_cast<int>(std::max<SampleTime>(0, PixelAt(0)));
    const int x1 = static_cast<int>(std::min<SampleTime>(width, FramesToPixels({0, n}).end));
    if (width < 1 || x1 - x0 <= 0 || n <= 0) {
        // Nothing of the document is in view: only the background and the edges.
    } else {
        // 8. The wave.
        if (zoom_ < 1)
            DrawLowZoom(x0, x1, changer);
        else
            DrawHighZoom(x0, x1, sel);
        // 9. Channel separator.
        if (channel_ > 0)
            Fill(p, WaveColor::ChannelSeparator, x0, height - 1, x1, height);
        // 10. Centre line, and the full-scale lines when they are inside the channel.
        const int c = (height - 1) / 2;
        Fill(p, WaveColor::CenterLine, x0, c, x1, c + 1);
        if (verticalZoom_ < 1) {
            // Same mapping as the rows in DrawLowZoom, applied to plus and minus the vertical
            // zoom. With height 99 and zoom 0.5 the lines are at rows 74 and 24; at zoom 1 they
            // would be at 99 and -1, outside the channel.
            const int yTop = static_cast<int>((verticalZoom_ * (height + 1) + height - 1) * 0.5);
            const int yBottom = static_cast<int>((height - 1 - (height + 1) * verticalZoom_) * 0.5);
            Fill(p, WaveColor::CenterLine, x0, yTop, x1, yTop + 1);
            Fill(p, WaveColor::CenterLine, x0, yBottom, x1, yBottom + 1);
        }
    }
    // With no document column in view, everything below is skipped, including cursor, handles and
    // window.
    if (width < 1 || x1 - x0 <= 0)
        return;

    // 11. Pending veil.
    {
        const Ensemble& pending = WaveViewData::ChannelOf(data_->SnapshotPendingRanges(), channel_);
        for (const Range& r : pending.Ranges()) {
            const Range c{std::max(r.begin, v.begin), std::min(r.end, v.end)};
            if (c.Empty())
                continue;
            const Range px = FramesToPixels(c);
            p->FillRectAlpha(1, 1, 1, 0.25f, int(px.begin), 0, int(px.end), height);
        }
    }

    // 12. Markers.
    const CursorPosition cursor = cursor_.Get();
    bool markerAtCursor = false;
    for (const Marker& m : markers_.Get().List()) {
        if (m.IsSpeech())
            continue;
        DrawMarkerLine(m.Position(), false);
        // Tells the cursor line that an ordinary marker sits on the same frame. Speech markers are
        // passed over above and don't count.
        markerAtCursor = markerAtCursor || m.Position() == cursor.Position();
    }

    // 13. Cursor and play head.
    {
        const SampleTime f = cursor.Position();
        // Being in a pending range counts like being in the selection for the cursor line; the
        // play head is drawn without either hint.
        bool inside = false;
        for (const Range& r : sel.Ranges())
            inside = inside || (f >= r.begin && f < r.end);
        for (const Range& r : WaveViewData::ChannelOf(data_->PendingRanges(), channel_).Ranges())
            inside = inside || (f >= r.begin && f < r.end);
        DrawCursorLine(cursor, false, inside, markerAtCursor);
        DrawCursorLine(playHead_.Get(), true, false, false);
    }

    // 14. Speech-marker texts.
    if (drawMarkerLabels_)
        DrawSpeechLabels();

    // 15. Manipulator.
    if (manipulator_) {
        // Handles are taken two at a time, so an unpaired last one is left out: five handles give
        // the pairs 0-1 and 2-3.
        const int handles = manipulator_->HandleCount(channel_);
        for (int i = 0; i + 1 < handles; i += 2)
            DrawHandlePair(manipulator_->HandlePosition(channel_, i), manipulator_->HandlePosition(channel_, i + 1),
                           manipulator_->Mode());
        for (int i = 0; i < manipulator_->CutHandleCount(channel_); ++i)
            DrawCutHandle(manipulator_->CutHandlePosition(channel_, i), manipulator_->CutHandleValue(channel_, i));
    }

    // 16. Window.
    if (windowBegin_ < windowEnd_) {
        const SampleTime p0 = PixelAt(windowBegin_);
        const SampleTime p1 = FramesToPixels({windowBegin_, windowEnd_}).end;
        Fill(p, WaveColor::WindowColor, int(p0), 0, int(p0 + 1), height);
        Fill(p, WaveColor::WindowColor, int(p1 - 1), 0, int(p1), height);
        // Only the tint is clamped to the view: a window from pixel -5 to 30 in a width of 20 is
        // tinted from 0 to 20. A window wholly outside gives a equal to b and no tint.
        const int a = int(std::max<SampleTime>(0, std::min<SampleTime>(p0, width)));
        const int b = int(std::max<SampleTime>(0, std::min<SampleTime>(p1, width)));
        if (a < b) {
            const WaveRGB c = GetWaveColor(WaveColor::WindowColor);
            p->FillRectAlpha(c.r, c.g, c.b, 89.0f / 255.0f, a, 0, b, height);
        }
    }

    // 17. Debug band.
    if (debugColors_) {
        // Static so that each paint draws the next colours; a fresh generator would start from the
        // same seed and repeat one colour.
        static std::minstd_rand random;
        std::uniform_int_distribution<int> component(0, 32767);
        p->FillRect(component(random) / 32767.0f, component(random) / 32767.0f, component(random) / 32767.0f, x0,
                    (height - 10) / 2, x1, (height + 10) / 2);
    }
}

void WavePainter::DrawLowZoom(int x0, int x1, ColorChanger& changer)
{
    Painter* p = GetPainter();
    const int height = Height();
    const int count = x1 - x0;
    struct Column {
        float lo, hi;
        bool valid;
    };
    // Holds a low and a high value per column, with one extra column on each side so the first and
    // last visible bars can be joined to their neighbours. Entry u belongs to pixel x0 + u - 1.
    std::vector<float> pairs(2 * static_cast<size_t>(count + 2), 0.0f);
    std::vector<bool> valid(static_cast<size_t>(count + 2), true);
    const SampleTime base = static_cast<SampleTime>(std::ceil(offset_ * zoom_ - 0.5));
    if (!data_->GetPreview(channel_, pairs.data(), zoom_, x0 - 1 + base, x1 + 1 + base)) {
        // No overview for this part yet: each column from its own frames.
        const SampleTime f0 = static_cast<SampleTime>(std::ceil((x0 - 1) / zoom_ + offset_ - 0.5));
        const SampleTime f1 = static_cast<SampleTime>(std::ceil((x1 + 1) / zoom_ + offset_ - 0.5));
        const SampleTime m = std::max<SampleTime>(0, f1 - f0);
        // Frames outside the document read as absent, like non-finite samples.
        std::vector<float> samples(static_cast<size_t>(m), NAN);
        const SampleTime first = std::max<SampleTime>(0, f0);
        if (first < f1) {
            const int64_t got = data_->GetSamples(channel_, samples.data() + (first - f0), first, f1 - first);
            // Whatever the read didn't deliver goes back to NAN; a result of zero or less leaves
            // the whole block absent.
            std::fill(samples.begin() + (first - f0) + std::max<int64_t>(0, got), samples.end(), NAN);
        }
        SampleTime prevEnd = 0;
        for (int u = 0; u < count + 2; ++u) {
            const SampleTime e =
                std::min(m, static_cast<SampleTime>(std::ceil((x0 + u) / zoom_ + offset_ - 0.5)) - f0);
            // Each column starts where the previous one ended and takes at least one frame. At
            // zoom 0.25 and offset 0, column 1 covers frames 0 to 3. When m is 0, from becomes -1
            // and the inner loop doesn't run.
            const SampleTime from = std::min(prevEnd, m - 1);
            const SampleTime to = std::max(e, from + 1);
            float lo = INFINITY, hi = -INFINITY;
            for (SampleTime i = std::max<SampleTime>(0, from); i < to && i < m; ++i) {
                const float s = samples[static_cast<size_t>(i)];
                if (!std::isfinite(s))
                    continue;
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            // The limits start crossed, so they are in order only if at least one finite sample
            // was seen.
            valid[size_t(u)] = lo <= hi;
            pairs[2 * size_t(u)] = valid[size_t(u)] ? std::clamp(lo, -1.0f, 1.0f) : 0.0f;
            pairs[2 * size_t(u) + 1] = valid[size_t(u)] ? std::clamp(hi, -1.0f, 1.0f) : 0.0f;
            prevEnd = std::max(prevEnd, e);
        }
    }
    float peak = 0;
    for (int u = 0; u < count + 2; ++u)
        if (valid[size_t(u)])
            peak = std::max({peak, -pairs[2 * size_t(u)], pairs[2 * size_t(u) + 1]});
    // Stored before the vertical zoom is applied, so MaxPeak doesn't depend on that zoom.
    maxPeak_ = peak;
    if (verticalZoom_ != 1)
        for (float& value : pairs)
            value = static_cast<float>(value * verticalZoom_);

    state_->shadeBottom = -1;
    state_->shadeTop = height;
    ApplyKind(changer.Start(x0));

    // With height 99, silence maps to row 49, the centre line's row, and since the high side adds
    // one, a flat column still spans 49 to 50.
    const auto row = [&](float value) { return static_cast<int>((value + 1.0) * 0.5 * (height + 1) - 1); };
    const auto column = [&](int u) {
        Column c{0, 0, false};
        if (!valid[size_t(u)])
            return c;
        c.lo = static_cast<float>(row(pairs[2 * size_t(u)]));
        c.hi = static_cast<float>(row(pairs[2 * size_t(u) + 1]) + 1);
        c.valid = c.hi >= c.lo;
        return c;
    };
    Column prev = column(0), cur = column(1);
    for (int k = 1; k <= count; ++k) {
        Column next = column(k + 1);
        if (!next.valid)
            next = cur;
        if (!prev.valid)
            prev = cur;
        const int x = x0 + k - 1;
        if (cur.valid) {
            // Closes vertical gaps between neighbouring bars by stretching each to the midpoint.
            // If this bar spans 60 to 70 and the previous one tops out at 40, this one is extended
            // down to 50 and the previous one was already extended up to 50.
            const int nTop = static_cast<int>(std::min(prev.hi, next.hi));
            const int nBottom = static_cast<int>(std::max(prev.lo, next.lo));
            const int lo = static_cast<int>(cur.lo), hi = static_cast<int>(cur.hi);
            const int bottom = nTop < lo ? (nTop + lo) / 2 : lo;
            const int top = nBottom > hi ? (nBottom + hi) / 2 : hi;
            p->AddLine(x, bottom, x, top);
        }
        // Asks about the next column after this one's line is added, so the line keeps the old
        // colour when ApplyKind draws it.
        const int kind = changer.NextPos(x + 1);
        if (kind >= 0)
            ApplyKind(kind);
        prev = cur;
        cur = next;
    }
    // Draws the last run, which no further colour change would flush.
    p->DrawLines();
}

void WavePainter::DrawHighZoom(int x0, int x1, const Ensemble& sel)
{
    Painter* p = GetPainter();
    const int height = Height();
    // The margins cover the ten frames the interpolation reaches on either side of a pixel, plus
    // the extra pixel left of x0. Entry 0 of samples is frame first, which may lie before the
    // document; those entries stay NAN.
    const SampleTime first = static_cast<SampleTime>(offset_ + x0 / zoom_ - 11);
    const SampleTime last = static_cast<SampleTime>(offset_ + x1 / zoom_ + 12);
    const SampleTime m = std::max<SampleTime>(0, last - first);
    std::vector<float> samples(static_cast<size_t>(m), NAN);
    const SampleTime from = std::max<SampleTime>(0, first);
    if (from < last) {
        const int64_t got = data_->GetSamples(channel_, samples.data() + (from - first), from, last - from);
        std::fill(samples.begin() + (from - first) + std::max<int64_t>(0, got), samples.end(), NAN);
    }
    float peak = 0;
    for (float s : samples)
        if (std::isfinite(s))
            peak = std::max(peak, std::fabs(s));
    maxPeak_ = peak;
    if (verticalZoom_ != 1)
        for (float& s : samples)
            s = static_cast<float>(s * verticalZoom_);

    const auto selectedAt = [&](SampleTime f) {
        for (const Range& r : sel.Ranges())
            if (f >= r.begin && f < r.end)
                return true;
        return false;
    };
    const SampleTime channels = 1; // one channel's samples are read
    const SincTable& kernel = SincTable::Shared();
    const double steps = kernel.StepsPerSample();
    p->AfterStroke(smoothLines_ ? 1 : 0);
    bool started = false, wasSelected = false;
    for (int x = x0 - 1; x <= x1 - 1; ++x) {
        const double pos = x / zoom_ + offset_;
        const SampleTime q = static_cast<SampleTime>(std::floor(pos));
        double value = 0;
        for (int t = -10; t <= 10; ++t) {
            const SampleTime indx = q + t - first;
            if (indx < 0)
                continue;
            if (indx >= m) {
                // The margin on last keeps q + 10 below m: at offset 0, zoom 4 and x1 = 100, last
                // is 37 and the highest frame used is 34. Reaching this point means that
                // arithmetic no longer holds.
                PN_ASSERT(indx>=0 && indx<(last-first)*channels).Value("indx", indx).Value("last", last).Value(
                    "first", first);
                continue;
            }
            const float s = samples[static_cast<size_t>(indx)];
            if (!std::isfinite(s))
                continue;
            // A sample sits in the middle of its frame, hence the 0.5: at pos 7.5, sample 7 is at
            // distance 0. The table is indexed by absolute distance, so one half serves both
            // sides.
            const int k = static_cast<int>(std::fabs(pos - 0.5 - static_cast<double>(q + t)) * steps);
            if (k < kernel.Size())
                value += s * kernel[k];
        }
        const bool isSelected = selectedAt(static_cast<SampleTime>(pos));
        // The line colour is set for the first point and then only where the selection state
        // changes.
        if (!started || isSelected != wasSelected) {
            const WaveRGB c = GetWaveColor(isSelected ? WaveColor::SelFgIn : WaveColor::WaveFgIn);
            p->SetLineColor(c.r, c.g, c.b);
            started = true;
            wasSelected = isSelected;
        }
        p->AddLinePoint(static_cast<float>(x), static_cast<float>((value + 1) * 0.5 * height));
    }
    p->StrokeLineStrip();

    // Dots grow with zoom up to a limit: radius 1.5 at zoom 1, 5 at zoom 15, and at scale factor 1
    // no more than 10, reached at zoom 35.
    const float radius = static_cast<float>(std::min((zoom_ + 5) * 0.25, 10 * ScaleFactor()));
    state_->dotRadius = radius;
    // Skips most of the interpolation margin but keeps about one frame on each side, whose disc
    // can reach into the view.
    for (SampleTime i = first + 10; i < last - 11 && i - first < m; ++i) {
        const float s = samples[static_cast<size_t>(i - first)];
        if (!std::isfinite(s))
            continue;
        // A sample beyond full scale blends no further than the outer colour.
        const double a = std::min(1.0, static_cast<double>(std::fabs(s)));
        const bool isSelected = selectedAt(i);
        uint8_t in[4], out[4];
        GetWaveColorBytes(isSelected ? WaveColor::SelFgIn : WaveColor::WaveFgIn, in);
        GetWaveColorBytes(isSelected ? WaveColor::SelFgOut : WaveColor::WaveFgOut, out);
        float rgb[3];
        for (int k = 0; k < 3; ++k)
            rgb[k] = static_cast<float>(static_cast<int>(in[k] * (1 - a) + out[k] * a)) / 255.0f;
        // The half frame matches the curve's sample centres, so dots lie at their samples'
        // positions: frame 7 at zoom 4 and offset 0 is centred on x = 30.
        p->FillDisc(static_cast<float>((static_cast<double>(i) + 0.5 - offset_) * zoom_),
                    static_cast<float>((s + 1) * 0.5 * height), rgb[0], rgb[1], rgb[2], radius);
    }
}

} // namespace PN
