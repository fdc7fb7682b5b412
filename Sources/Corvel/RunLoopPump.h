#pragma once
// Where the main thread's run loop meets the GUI main loop. A post from any
// thread queues one pass and asks the GUI for an idle event; the idle handler
// and the pump timer (100 ms, 16 ms while work keeps arriving) drain the queue,
// in the main loop and in every nested or modal loop alike. The timer sleeps
// once a tick at 100 ms finds nothing, and the next post starts it again.

#include <boost/function.hpp>

namespace PN {
class MyApp;

// The pump set-up of the application's start: the timer (once per process),
// the idle handler on `app`, and the main run loop's driver.
void ImplementMyRunLoopWithIdle(MyApp* app);

// Any thread: queues `pass` and wakes the GUI.
void ScheduleMyRunLoopPass(boost::function<void()> pass);

// Main thread: runs every queued pass in order (passes queued meanwhile wait
// for the next drain; a failing pass is logged and the others still run).
// True when it ran any.
bool RunPendingMyRunLoopPasses();

// Main thread: a function the application runs at exit, in registration order.
void AddExitCallback(boost::function<void()> callback);
// Main thread, at exit: empties the list and runs what it held.
void RunExitCallbacks();

// Stops and destroys the pump timer while the toolkit is still up; exit does it.
void StopMyRunLoopPump();

// What tests observe of the pump timer.
struct PumpTick {
    bool ranAny = false;
    int periodMs = 0; // the timer's period after the tick
    int idleTicks = 0;
    bool asleep = false; // the tick stopped the timer until the next post
};
// 0 when there is no timer.
int MyRunLoopPumpPeriodMs();
// False when there is no timer or it sleeps.
bool MyRunLoopPumpRunning();
// `before` runs at the start of each tick, before its drain; `after` when the
// tick is done. Empty functions remove them.
void SetPumpTickObservers(boost::function<void()> before, boost::function<void(const PumpTick&)> after);

} // namespace PN
