#pragma once
// What the GUI main loop needs to drive the main thread's run loop, without the
// GUI toolkit: the queue of passes handed over by the driver, and the pace of the
// pump timer. The application object owns one of each: its driver pushes a pass
// and asks for an idle event; its timer and its idle handler drain the queue.
// A timer that finds nothing to do at its slow pace goes to sleep, and the push
// that finds it asleep says so, for its caller to start it again.
//
//   void Notify() override { if (int p = timing_.OnTick(queue_.Drain())) Start(p); }

#include <mutex>
#include <vector>

#include <boost/function.hpp>

namespace PN {

class GuiCallQueue {
public:
    // True when the consumer had gone to sleep: the caller must wake it. Only
    // the first push after SleepIfEmpty says so.
    bool Push(boost::function<void()> call);
    // The consumer's side: asleep from now on when nothing is queued. It takes
    // the pushes' lock, so a push either came first and keeps it awake, or
    // comes after and is told to wake it: none is left waiting on a sleeper.
    bool SleepIfEmpty();
    // Takes every queued function out and runs them in order with no lock held
    // (a failing one is logged and the others still run); true when it ran any.
    bool Drain();
    bool IsEmpty() const;

private:
    mutable std::mutex mutex_;
    std::vector<boost::function<void()>> calls_;
    bool asleep_ = false;
};

// The pump timer ticks every 100 ms; a tick that finds work switches it to 16 ms,
// and 180 empty ticks in a row bring it back to 100 ms.
class MainLoopPumpTiming {
public:
    static constexpr int kSlowPeriodMs = 100;
    static constexpr int kFastPeriodMs = 16;
    static constexpr int kIdleTicksBeforeSlow = 180;

    // After each tick, with whether its drain ran anything: the period the timer
    // must be restarted with, or 0 when it keeps its period.
    int OnTick(bool ranAny);

    int PeriodMs() const { return fast_ ? kFastPeriodMs : kSlowPeriodMs; }
    bool IsFast() const { return fast_; }
    int IdleTicks() const { return idleTicks_; }

private:
    bool fast_ = false;
    int idleTicks_ = 0;
};

} // namespace PN
