#pragma once
// The document's continuous zoom and scroll, moving the visible area on each
// tick of its timer by the speeds in force (see AutoZoomer), and the frame-rate
// counter of the driver-information overlay. Main thread only.

#include "InterfaceEngine/AutoZoomer.h"
#include "InterfaceEngine/CursorPosition.h"
#include "InterfaceEngine/TimerManager.h"
#include "InterfaceEngine/VisibleArea.h"
#include "Utils/TrackableValue.h"

#include <boost/function.hpp>

namespace PN {

class WaveViewInterface;

class MyAutoZoomer : public AutoZoomer {
public:
    using AreaValue = PN::TrackableValue<VisibleArea>;
    using CursorValue = PN::TrackableValue<PN::CursorPosition>;

    MyAutoZoomer(AreaValue area, CursorValue cursor,
                 TimerManager::Timer* timer);

    void SetInterface(WaveViewInterface* host) { host_ = host; }
    void SetViewWidth(int width) { viewWidth_ = width; }
    void SetViewX(int x) { viewX_ = x; }
    // Reads whether zooming centres on the mouse (else on the cursor); by
    // default the scripts' "zoom-centered-on-mouse".
    void SetCenteredOnMouseSetting(boost::function<bool()> read) { readCenteredOnMouse_ = std::move(read); }

    void DoAutoScroll(double speed) override;
    void StopAutoScroll() override;
    void DoAutoZoom(double speed) override;
    void StopAutoZoom() override;

    bool IsRunning() const { return running_; }
    double ScrollSpeed() const { return scrollSpeed_; }
    double ZoomSpeed() const { return zoomSpeed_; }

private:
    void Tick();
    void Run();

    AreaValue area_;
    CursorValue cursor_;
    WaveViewInterface* host_ = nullptr;
    TimerManager::Timer* timer_;
    double scrollSpeed_ = 0;
    double zoomSpeed_ = 0;
    double lastTick_ = 0;
    bool running_ = false;
    bool centeredOnMouse_ = false;
    int viewWidth_ = 1;
    int viewX_ = 0;
    boost::function<bool()> readCenteredOnMouse_;
};

// Counts drawn frames while enabled; its timer only keeps the host's tick
// alive so that frames keep coming.
class FPSCalculator {
public:
    explicit FPSCalculator(TimerManager::Timer* timer);

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return enabled_; }
    double FPS() const { return fps_; }
    void FrameDrawn();

private:
    TimerManager::Timer* timer_;
    bool enabled_ = false;
    double periodStart_ = 0;
    int frames_ = 0;
    double fps_ = 0;
};

} // namespace PN
