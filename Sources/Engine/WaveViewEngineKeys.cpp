// Keys over a document's canvas: the command keys go to the scripts, the
// arrows move the cursor by ruler ticks, held keys zoom, z zooms for as long
// as it is held.

#include "Engine/WaveViewEngine.h"
#include "Engine/WaveViewEngineImpl.h"
#include "PreviewCache/CacheNode.h"
#include "Utils/GuileUtils/CallGuile.h"

#include <algorithm>
#include <cmath>

namespace PN {

namespace {

// Turns key events into script calls, cursor moves and zooming. The arrows go through MoveCursor,
// which finds the next ruler tick, can stretch the selection and scrolls when the cursor leaves
// the view. Four keys hold a zoom request of their own from press to release, while z and Z start
// and end tempZoomer around the point ZoomCentre picks.
constexpr double kZoomInSpeed = 50;
constexpr double kZoomOutSpeed = 0.02;

} // namespace

// Never negative, so that callers can clamp to the range from 0 to this count.
SampleTime WaveViewEngine::Impl::DocumentFrames() const
{
    return std::max<SampleTime>(PN::MCCacheMaxFrameCount(stack->PreviewCache()), 0);
}

// Without a host the mouse counts as being at x 0. The result is not limited to the document, so
// MoveCursorToMouse clamps it.
SampleTime WaveViewEngine::Impl::FrameUnderMouse() const
{
    int x = 0;
    int y = 0;
    if (host)
        host->MousePosition(x, y);
    return mainView.PositionAt(int(x * Scale()) - mainView.X());
}

// The script's setting wins; otherwise the cursor is the centre while it is visible, and the mouse
// when it is not. focus turns true only when the cursor was chosen.
double WaveViewEngine::Impl::ZoomCentre(SampleTime underMouse, bool& focus) const
{
    focus = false;
    if (PN::CallGuile<bool>("zoom-centered-on-mouse"))
        return double(underMouse);
    const double position = double(cursor->Position());
    if (position >= visibleArea->Begin() && position < visibleArea->End()) {
        focus = true;
        return position;
    }
    return double(underMouse);
}

void WaveViewEngine::Impl::MoveCursor(bool backwards, bool extend)
{
    // A ruler not laid out yet has no ticks: the cursor then moves a frame.
    double step = mainRuler.Subdivisions() > 0 ? mainRuler.Step() / mainRuler.Subdivisions() : 0;
    if (!(step > 0))
        step = 1;
    const SampleTime p = cursor->Position();
    const long double q = static_cast<long double>(p) / step;
    SampleTime target;
    // With a step of 441, frame 1000 lies at q = 2.27: forwards goes to tick 3, frame 1323, and
    // backwards to tick 2, frame 882.
    if (!backwards) {
        const long double c = std::ceil(q);
        const auto a = static_cast<SampleTime>(c * step);
        const auto b = static_cast<SampleTime>((c + 1) * step);
        // Already on a tick, so take the next. Whole frames are compared because ticks can be
        // fractional: with a step of 2.5, tick 1 truncates to frame 2, and from there the cursor
        // goes to 5.
        target = a != p ? a : b;
        // With a step of 0.5 at frame 3 both candidates truncate to 3; this makes the cursor move
        // all the same.
        if (target == p)
            ++target;
        target = std::min(target, DocumentFrames());
    } else {
        const long double f = std::floor(q);
        const auto a = static_cast<SampleTime>(f * step);
        const auto b = static_cast<SampleTime>((f - 1) * step);
        target = a != p ? a : b;
        if (target == p)
            --target;
        target = std::max<SampleTime>(0, target);
    }

    const std::vector<int>& channels = cursor->Channels();
    if (extend) {
        PN::Range range;
        if (!selection->Empty()) {
            const PN::Ensemble all = selection->ToSingleChannel();
            const SampleTime begin = all.Begin();
            const SampleTime end = all.End();
            // The end nearer to the old cursor position moves: with 100 to 500 selected and the
            // cursor at 200, a move to 150 gives 150 to 500. Gaps inside the selection are filled.
            range = 2 * p < begin + end ? PN::Range{target, end} : PN::Range{begin, target};
        } else {
            range = PN::Range{std::min(p, target), std::max(p, target)};
        }
        int count = selection->ChannelCount();
        for (int c : channels)
            count = std::max(count, c + 1);
        PN::MCEnsemble extended(count);
        // When the moved end reaches or passes the other one nothing is added, and the selection
        // becomes empty.
        if (range.begin < range.end)
            for (int c : channels)
                if (c >= 0)
                    extended.Channel(c).Add(range);
        selection.Set(extended);
    }
    {
        PN::TrackableValue<PN::CursorPosition>::Editor editor(cursor);
        editor->SetPosition(target);
    }
    if (double(target) < visibleArea->Begin() || double(target) >= visibleArea->End())
        engine->ScrollToCursor();
}

void WaveViewEngine::Space(bool pressed, int modifiers)
{
    if (pressed)
        PN::CallGuile(modifiers & kShiftModifier ? "shift-space-pressed" : "space-pressed", impl_->documentNumber);
}

void WaveViewEngine::BackSpace(bool pressed, int modifiers)
{
    if (pressed)
        PN::CallGuile(modifiers & kCommandModifier ? "command-suppr-or-backspace-pressed" : "suppr-or-backspace-pressed",
                      impl_->documentNumber);
}

void WaveViewEngine::Suppr(bool pressed, int modifiers)
{
    BackSpace(pressed, modifiers);
}

void WaveViewEngine::LeftArrow(bool pressed, int modifiers)
{
    if (pressed)
        impl_->MoveCursor(true, modifiers & kShiftModifier);
}

void WaveViewEngine::RightArrow(bool pressed, int modifiers)
{
    if (pressed)
        impl_->MoveCursor(false, modifiers & kShiftModifier);
}

namespace {

// Each key passes its own request, so releasing one does not stop the request of another still
// held.
void HoldZoom(AutoZoomRequest& request, bool pressed, double speed)
{
    if (pressed)
        request.Zoom(speed);
    else
        request.Stop();
}

} // namespace

void WaveViewEngine::NumpadPlus(bool pressed)
{
    HoldZoom(impl_->zoomKeyRequests[0], pressed, kZoomInSpeed);
}

void WaveViewEngine::NumpadMinus(bool pressed)
{
    HoldZoom(impl_->zoomKeyRequests[1], pressed, kZoomOutSpeed);
}

void WaveViewEngine::UpArrow(bool pressed)
{
    HoldZoom(impl_->zoomKeyRequests[2], pressed, kZoomOutSpeed);
}

void WaveViewEngine::DownArrow(bool pressed)
{
    HoldZoom(impl_->zoomKeyRequests[3], pressed, kZoomInSpeed);
}

void WaveViewEngine::ModifiersChanged(int modifiers)
{
    impl_->manager.ModifiersChanged(modifiers);
}

bool WaveViewEngine::OtherKey(wchar_t key, bool pressed)
{
    if (key != L'z' && key != L'Z')
        return false;
    bool focus = false;
    const double centre = impl_->ZoomCentre(impl_->FrameUnderMouse(), focus);
    // Release is tested before the letter's case, so the zoom ends even if shift changed while the
    // key was down.
    if (!pressed)
        impl_->tempZoomer.End();
    else if (key == L'z')
        impl_->tempZoomer.BeginMagnify(centre);
    else
        impl_->tempZoomer.BeginOverview(centre);
    return true;
}

} // namespace PN
