#include "InterfaceEngine/TempZoomer.h"

#include "Utils/Clock.h"

#include <cmath>

namespace PN {

namespace {

struct Animation {
    double rate; // factor per second
    double target;
    int next;
};

// Fast enough to feel instant (×2 in about 33 ms), slow enough to be seen.
constexpr double kRise = 1e9;
constexpr double kFall = 1e-9;

bool AnimationOf(int mode, Animation& out)
{
    switch (mode) {
    case 1: out = {kRise, 2.0, 0}; return true;
    case 2: out = {kFall, 0.5, 0}; return true;
    case 5: out = {kRise, 16.0, 3}; return true;
    case 6: out = {kFall, 1.0 / 6.0, 4}; return true;
    case 7: out = {kFall, 1.0, 0}; return true;
    case 8: out = {kRise, 1.0, 0}; return true;
    default: return false;
    }
}

bool IsAnimated(int mode)
{
    Animation unused;
    return AnimationOf(mode, unused);
}

} // namespace

TempZoomer::TempZoomer(PN::TrackableValue<VisibleArea> area, PN::TrackableValue<PN::Range> zoomWindow,
                       TimerManager::Timer* timer)
    : timer_(timer), zoomWindow_(std::move(zoomWindow)), area_(std::move(area))
{
    timer_->SetCallback([this] { Tick(); });
}

bool TempZoomer::IsAnimating() const { return IsAnimated(mode_); }

void TempZoomer::Request(double centre, int mode)
{
    // A running animation keeps its centre.
    if (mode_ == 0)
        centre_ = centre;
    SetMode(mode);
}

void TempZoomer::SetMode(int n)
{
    const int m = mode_;
    if (n == m)
        return;
    // A magnified or magnifying view ignores further holds; an overview
    // ignores another overview.
    if ((m == 3 || m == 5) && (n == 5 || n == 6))
        return;
    if ((m == 4 || m == 6) && n == 6)
        return;
    if (m == 0 || n == 1 || n == 2) {
        factor_ = 1.0;
        snapshot_ = area_.Get();
    }
    mode_ = n;
    if (IsAnimated(n) && !IsAnimated(m)) {
        timer_->Start();
        lastTick_ = PN::NowSeconds();
    }
}

void TempZoomer::ShowFactor(double factor)
{
    VisibleArea area = snapshot_;
    area.Zoom(factor, centre_, false);
    area_.Set(area);
}

void TempZoomer::Tick()
{
    Animation animation;
    if (!AnimationOf(mode_, animation)) {
        timer_->Stop();
        return;
    }
    const double now = PN::NowSeconds();
    const double p = factor_ * std::pow(animation.rate, now - lastTick_);
    lastTick_ = now;
    const bool reached = animation.rate > 1 ? p > animation.target : p < animation.target;
    if (!reached) {
        factor_ = p;
        ShowFactor(p);
        return;
    }
    const int leaving = mode_;
    mode_ = animation.next;
    if (leaving == 6)
        // The window marks what was visible before reducing.
        zoomWindow_.Set(snapshot_.Range());
    factor_ = animation.target;
    ShowFactor(animation.target);
    timer_->Stop();
}

void TempZoomer::End()
{
    if (mode_ == 0)
        return;
    if (factor_ < 1) {
        if (mode_ != 4) {
            SetMode(8);
            return;
        }
        snapshot_.SetRange(*zoomWindow_);
        zoomWindow_.Set({0, 0});
        SetMode(8);
    } else {
        if (mode_ != 3) {
            SetMode(7);
            return;
        }
        // The view may have scrolled meanwhile: scale from where it is now.
        factor_ = snapshot_.Length() / area_->Length();
        SetMode(7);
    }
    // The one frame with the same relative place in the current view and in
    // the snapshot, about which the return animation scales.
    const VisibleArea& current = area_.Get();
    const double d = snapshot_.Begin() - current.Begin();
    const double e = (current.End() - snapshot_.End()) + d;
    if (e != 0)
        centre_ = current.Begin() + current.Length() * d / e;
}

} // namespace PN
