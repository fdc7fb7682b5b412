// The mouse over a document's canvas: presses, drags and releases go to the
// views; a drag in a time ruler scrubs; the wheel and pinches pan and zoom;
// the scroll bar and the file drop target move the view and the cursor.

#include "AudioIO/Scrubber.h"
#include "AudioIO/SoundPlayer.h"
#include "Engine/WaveViewEngine.h"
#include "Engine/WaveViewEngineImpl.h"
#include "Utils/GuileUtils/CallGuile.h"

#include <algorithm>
#include <cmath>

namespace PN {

namespace {

// Turns pointer, wheel and pinch events into changes of the cursor, the visible area and playback.
// A press in a ruler sets that ruler's scrub flag, moves follow the flag wherever the pointer
// goes, and the release clears it and stops the playback that scrubbing started. Wheel, pinch and
// scroll bar work on a copy of the visible area and set it back once, so a combined zoom and pan
// arrives as one change.
constexpr double kWheelStepZoom = 1.05;
constexpr double kWheelStepPixels = 10;

// Inverse of the ruler's drawing, with zoom in pixels per frame: 100 pixels past the ruler's
// origin at a zoom of 0.01 is frame 10000. Drags beyond either end stop at 0 or at frames.
SampleTime RulerPosition(const PN::WaveRuler& ruler, int x, SampleTime frames)
{
    const double zoom = ruler.GetZoom();
    if (!(zoom > 0))
        return 0;
    const auto position = static_cast<SampleTime>(double(x - ruler.X() - ruler.PixelOffset()) / zoom);
    return std::clamp<SampleTime>(position, 0, frames);
}

} // namespace

void WaveViewEngine::MouseDown(int x, int y, int modifiers)
{
    Impl& impl = *impl_;
    // Kept as the origin from which MouseMoved measures the scrub amount.
    impl.pressX = x;
    impl.manager.MouseDown(x, y, modifiers);
    // The views still get a secondary press, but it neither moves the cursor nor scrubs.
    if (modifiers & kSecondaryModifier)
        return;
    PN::WaveRuler* ruler = nullptr;
    if (impl.mainRuler.Contains(x, y)) {
        impl.mainRulerScrub = true;
        ruler = &impl.mainRuler;
    } else if (impl.overviewRuler.Contains(x, y)) {
        impl.overviewRulerScrub = true;
        ruler = &impl.overviewRuler;
    } else {
        return;
    }
    const SampleTime position = RulerPosition(*ruler, x, impl.DocumentFrames());
    std::vector<int> all;
    for (int c = 0; c < Stack().CurrentEffect()->ChannelCount(); ++c)
        all.push_back(c);
    impl.cursor.Set(PN::CursorPosition(position, all));
    Scrub(true, position, 0);
}

void WaveViewEngine::MouseMoved(int x, int y, int modifiers)
{
    Impl& impl = *impl_;
    impl.selectionController.SetIdle(!IsPlaying() && !IsRecording());
    impl.zoomWindow.MoveTo(x, impl.mainView.Width());
    impl.manager.MouseMoved(x, y, modifiers);
    if (impl.overviewRulerScrub)
        Scrub(true, RulerPosition(impl.overviewRuler, x, impl.DocumentFrames()), x - impl.pressX);
    else if (impl.mainRulerScrub)
        Scrub(true, RulerPosition(impl.mainRuler, x, impl.DocumentFrames()), x - impl.pressX);
}

void WaveViewEngine::MouseUp(int x, int y, int modifiers)
{
    Impl& impl = *impl_;
    impl.manager.MouseUp(x, y, modifiers);
    // The script hears of a ruler drag once, at its end, not at every move.
    if (impl.mainRulerScrub || impl.overviewRulerScrub)
        PN::CallGuile("cursor-position-edited", impl.documentNumber);
    impl.mainRulerScrub = false;
    impl.overviewRulerScrub = false;
    Player().GetScrubber().Update(false, 0, 0);
    // Playback that was already running when the ruler was pressed never set the scrubbing state,
    // so it goes on.
    if (IsScrubbing()) {
        StopPlaying();
        SetScrubbing(false);
    }
}

void WaveViewEngine::Scrub(bool active, SampleTime position, int amount)
{
    Player().GetScrubber().Update(active, position, amount);
    if (active) {
        // While sound is playing only the scrubber gets the new position; the cursor stays and
        // playback is not started again.
        if (IsPlaying())
            return;
        {
            PN::TrackableValue<PN::CursorPosition>::Editor editor(impl_->cursor);
            editor->SetPosition(position);
        }
        StartPlaying(Player().Loops());
        SetScrubbing(true);
    } else if (IsScrubbing()) {
        StopPlaying();
        SetScrubbing(false);
    }
}

void WaveViewEngine::ScrollWheel(int x, int, double dx, double dy, int modifiers)
{
    // Only the stronger axis counts, so a slightly slanted scroll does not zoom and pan at once.
    // On a tie dy is kept.
    if (std::abs(dx) > std::abs(dy))
        dy = 0;
    else
        dx = 0;
    const bool shift = modifiers & kShiftModifier;
    const double zoomAmount = shift ? dx : dy;
    const double panAmount = shift ? dy : dx;
    if (modifiers & kCommandModifier) {
        // The factor is exponential: 2 steps give 1.1025, and 0 steps give 1, which changes
        // nothing.
        SetVerticalZoom(VerticalZoom() * std::pow(kWheelStepZoom, zoomAmount), false);
        return;
    }
    Impl& impl = *impl_;
    VisibleArea area = *impl.visibleArea;
    bool focus = false;
    const double centre = impl.ZoomCentre(impl.mainView.PositionAt(x - impl.mainView.X()), focus);
    area.Zoom(std::pow(kWheelStepZoom, zoomAmount), centre, focus);
    // Pixels divided by the zoom give frames, and the sign is reversed: an amount of 2 at a zoom
    // of 0.01 translates by -2000 frames.
    if (impl.mainView.Zoom() > 0)
        area.Translate(panAmount * -kWheelStepPixels / impl.mainView.Zoom());
    impl.visibleArea.Set(area);
}

void WaveViewEngine::Magnify(int x, int, double amount)
{
    Impl& impl = *impl_;
    VisibleArea area = *impl.visibleArea;
    bool focus = false;
    const double centre = impl.ZoomCentre(impl.mainView.PositionAt(x - impl.mainView.X()), focus);
    // The exponential makes opposite pinches cancel out, whatever steps they arrive in.
    area.Zoom(std::exp(amount), centre, false);
    impl.visibleArea.Set(area);
}

void WaveViewEngine::ScrollToEdge(double direction)
{
    if (direction == 0)
        return;
    VisibleArea area = *impl_->visibleArea;
    const double length = area.Length();
    const double frames = double(area.FrameCount());
    // A positive direction goes to the start and a negative one to the end; the visible length is
    // kept.
    if (direction > 0)
        area.SetRange(0, length);
    else
        area.SetRange(frames - length, frames);
    impl_->visibleArea.Set(area);
}

void WaveViewEngine::ScrollToFraction(double fraction)
{
    VisibleArea area = *impl_->visibleArea;
    const double length = area.Length();
    // The fraction covers only the part that can scroll: with 1000 frames and 200 visible, 0.5
    // shows 400 to 600 and 1 shows 800 to 1000.
    const double begin = fraction * (double(area.FrameCount()) - length);
    area.SetRange(begin, begin + length);
    impl_->visibleArea.Set(area);
}

void WaveViewEngine::MoveCursorToMouse()
{
    const SampleTime position = std::clamp<SampleTime>(impl_->FrameUnderMouse(), 0, impl_->DocumentFrames());
    PN::TrackableValue<PN::CursorPosition>::Editor editor(impl_->cursor);
    editor->SetPosition(position);
}

} // namespace PN
