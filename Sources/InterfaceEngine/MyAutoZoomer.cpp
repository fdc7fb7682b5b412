/*
 * Turns the zoom and scroll speeds in force into steps of the visible area, and measures the
 * drawing rate. The Do methods store a speed and start the timer; each Tick then scales the
 * movement by the time since the last one, so the pace doesn't depend on the tick rate. The timer
 * is shared by both kinds and stops when both speeds are 0.
 */
#include "InterfaceEngine/MyAutoZoomer.h"

#include "InterfaceEngine/WaveViewInterface.h"
#include "Utils/Clock.h"
#include "Utils/Preferences.h"

#include <cmath>

namespace PN {

MyAutoZoomer::MyAutoZoomer(AreaValue area, CursorValue cursor,
                           TimerManager::Timer* timer)
    : area_(std::move(area)), cursor_(std::move(cursor)), timer_(timer),
      readCenteredOnMouse_([] { return PN::GetSetting("zoom-centered-on-mouse"); })
{
    // The callback holds this object's address, so the timer must not fire once the object is
    // gone.
    timer_->SetCallback([this] { Tick(); });
}

void MyAutoZoomer::Run()
{
    // When the other kind already runs, lastTick_ must stay, or the time since its last tick would
    // be lost.
    if (running_)
        return;
    // Restarted here so that the idle time before the start doesn't count as movement.
    lastTick_ = PN::NowSeconds();
    running_ = true;
    timer_->Start();
}

void MyAutoZoomer::DoAutoScroll(double speed)
{
    scrollSpeed_ = speed;
    Run();
}

void MyAutoZoomer::StopAutoScroll()
{
    scrollSpeed_ = 0;
    if (zoomSpeed_ == 0 && running_) {
        running_ = false;
        timer_->Stop();
    }
}

void MyAutoZoomer::DoAutoZoom(double speed)
{
    // Read at each start or change of a zoom, not at each tick, so the centre doesn't switch in
    // between.
    centeredOnMouse_ = readCenteredOnMouse_ ? readCenteredOnMouse_() : false;
    zoomSpeed_ = speed;
    Run();
}

void MyAutoZoomer::StopAutoZoom()
{
    zoomSpeed_ = 0;
    if (scrollSpeed_ == 0 && running_) {
        running_ = false;
        timer_->Stop();
    }
}

void MyAutoZoomer::Tick()
{
    const VisibleArea& current = area_.Get();
    if (!((zoomSpeed_ != 0 && current.CanZoom(zoomSpeed_)) || (scrollSpeed_ != 0 && current.CanScroll(-scrollSpeed_)))) {
        // At the document's edge or the shortest area: nothing left to do.
        StopAutoZoom();
        StopAutoScroll();
        return;
    }
    int x = 0, y = 0;
    double scale = 1.0;
    if (host_) {
        host_->MousePosition(x, y);
        scale = host_->BackingScaleFactor();
    }
    const double begin = current.Begin();
    const double length = current.Length();
    const double now = PN::NowSeconds();
    const double elapsed = now - lastTick_;
    // The speed is a factor per second: 4 over half a second gives 2.
    const double step = std::pow(zoomSpeed_, elapsed);

    VisibleArea area = current;
    if (zoomSpeed_ != 0) {
        // Mouse position in view pixels turned into frames: with begin 1000, length 10000, width
        // 1000, x 300, scale 2 and view x 100, it is 1000 + 500 * 10 = 6000.
        const double center = centeredOnMouse_
                                  ? std::trunc(begin + (x * scale - viewX_) * length / viewWidth_)
                                  : static_cast<double>(cursor_.Get().Position());
        area.Zoom(step, center, !centeredOnMouse_);
    }
    // Width over length is pixels per frame. A speed of 100 for 0.5 seconds, at 1000 pixels for
    // 10000 frames, moves by -500 frames.
    if (scrollSpeed_ != 0)
        area.Translate(-scrollSpeed_ * elapsed / (viewWidth_ / length));
    if (zoomSpeed_ != 0 || scrollSpeed_ != 0)
        area_.Set(area);
    lastTick_ = now;
}

namespace {
void KeepTickAlive() {}
} // namespace

FPSCalculator::FPSCalculator(TimerManager::Timer* timer) : timer_(timer)
{
    timer_->SetCallback(&KeepTickAlive);
}

void FPSCalculator::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    if (enabled) {
        periodStart_ = PN::NowSeconds();
        frames_ = 0;
        timer_->Start();
    } else {
        timer_->Stop();
    }
    enabled_ = enabled;
}

void FPSCalculator::FrameDrawn()
{
    if (!enabled_)
        return;
    ++frames_;
    const double now = PN::NowSeconds();
    const double elapsed = now - periodStart_;
    // The rate is renewed once more than a second has passed: 90 frames in 1.5 seconds give 60.
    // Until then the previous figure stands.
    if (elapsed > 1.0) {
        fps_ = frames_ / elapsed;
        frames_ = 0;
        periodStart_ = now;
    }
}

} // namespace PN
