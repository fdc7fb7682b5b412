#pragma once
// Short, fast zoom animations about a centre frame: one step in (×2) or out
// (×½), and the holds that magnify (×16) or reduce to an overview (×1/6) while
// a key is held and return to the scale they began from when it is released.
// Released from the overview, the zoom window becomes the visible area.
//
// Modes: 0 at rest, 1 zooming in a step, 2 zooming out a step, 3 magnified,
// 4 overview, 5 magnifying, 6 reducing, 7 returning down, 8 returning up.
// Main thread only.

#include "InterfaceEngine/TimerManager.h"
#include "InterfaceEngine/VisibleArea.h"
#include "Utils/Range.h"
#include "Utils/TrackableValue.h"

namespace PN {

class TempZoomer {
public:
    TempZoomer(PN::TrackableValue<VisibleArea> area, PN::TrackableValue<PN::Range> zoomWindow,
               TimerManager::Timer* timer);

    void ZoomIn(double centre) { Request(centre, 1); }
    void ZoomOut(double centre) { Request(centre, 2); }
    void BeginMagnify(double centre) { Request(centre, 5); }
    void BeginOverview(double centre) { Request(centre, 6); }
    // The key that began a hold was released.
    void End();

    bool IsAnimating() const;
    int Mode() const { return mode_; }
    double Factor() const { return factor_; }

private:
    void Request(double centre, int mode);
    void SetMode(int mode);
    void Tick();
    void ShowFactor(double factor);

    TimerManager::Timer* timer_;
    PN::TrackableValue<PN::Range> zoomWindow_;
    PN::TrackableValue<VisibleArea> area_;
    VisibleArea snapshot_;
    double centre_ = 0;
    int mode_ = 0;
    double lastTick_ = 0;
    double factor_ = 1.0;
};

} // namespace PN
