#pragma once
// The 16 ms tick of a document window: a repeating toolkit timer that runs
// the engine's periodic work (its animations) on the main thread. Destroying
// it stops it.

#include <wx/timer.h>

namespace PN {
class WaveViewEngine;

class MyTimer : public wxTimer {
public:
    explicit MyTimer(WaveViewEngine* engine);
    ~MyTimer() override;
    void Notify() override;

    // Timers alive in the process, for checking that a window runs at most one.
    static int LiveCount();

private:
    WaveViewEngine* engine_;
};

} // namespace PN
