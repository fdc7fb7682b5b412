#include "Corvel/RunLoopPump.h"

#include "Corvel/MyApp.h"
#include "Utils/GuileUtils/IdleCollection.h"
#include "Utils/MainLoopPump.h"
#include "Utils/RunLoop.h"

#include <wx/timer.h>

#include <glib.h>

#include <chrono>


namespace PN {
namespace {

// Neither the queue nor the timer is ever destroyed: the process may end with
// exit() while the toolkit is up (batch runs, test programs), and a static
// destructor would then tear them down under the toolkit's feet.
GuiCallQueue& PumpQueue()
{
    static auto* queue = new GuiCallQueue;
    return *queue;
}

boost::function<void()> gBeforeTick;                 // main thread only
boost::function<void(const PumpTick&)> gAfterTick;   // main thread only

class MyRunLoopTimer : public wxTimer {
public:
    void Notify() override
    {
        if (gBeforeTick)
            gBeforeTick();
        const auto start = std::chrono::steady_clock::now();
        const bool ran = RunPendingMyRunLoopPasses();
        if (const int period = timing_.OnTick(ran))
            Start(period, wxTIMER_CONTINUOUS);
        else if (ran && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(GetInterval()))
            // A pass that outlasted the period would leave the timer due at
            // once, tick after tick, and a due timer outranks GTK's frame
            // clock: the display's events stay paused between its flush and
            // its paint, so no key, click or repaint of a native control gets
            // through while the main thread is kept busy (a recording's
            // waveform drawn as it grows, a script polling). Counting the
            // period from the pass's end leaves the toolkit its turn.
            Start(GetInterval(), wxTIMER_CONTINUOUS);
        else if (!ran && !timing_.IsFast() && PumpQueue().SleepIfEmpty())
            // Nothing came for a while: a window at rest wakes nobody. The
            // next post starts the timer again (Wake).
            Stop();
        if (gAfterTick)
            gAfterTick(PumpTick{ran, GetInterval(), timing_.IdleTicks(), !IsRunning()});
    }

    // Main thread: the timer again at its pace, after it went to sleep.
    void Wake()
    {
        if (!IsRunning())
            Start(timing_.PeriodMs(), wxTIMER_CONTINUOUS);
    }

private:
    MainLoopPumpTiming timing_;
};

MyRunLoopTimer* gTimer = nullptr; // main thread only

// A GLib source of its own, at the timers' priority, rather than the toolkit's
// idle event or pending events: the timer is there for when those do not come,
// and it must start again in whichever loop runs, nested or modal.
gboolean WakeTimer(gpointer)
{
    if (gTimer)
        gTimer->Wake();
    return G_SOURCE_REMOVE;
}

// A queue too: running it takes every callback out, runs them in order and
// logs one that fails without stopping the others.
GuiCallQueue& ExitCallbacks()
{
    static auto* callbacks = new GuiCallQueue;
    return *callbacks;
}

} // namespace

void ImplementMyRunLoopWithIdle(MyApp* app)
{
    if (!gTimer) {
        gTimer = new MyRunLoopTimer;
        gTimer->Start(MainLoopPumpTiming::kSlowPeriodMs, wxTIMER_CONTINUOUS);
        // Passes waiting here hold no owed collection back: while any call
        // is queued behind the collection's own, the pass that runs it
        // waits here, and that call would pay the collection itself.
    }
    // The idle event comes once the display's events are handled; with no
    // pass left either, the main loop has nothing to do.
    app->Bind(wxEVT_IDLE, [](wxIdleEvent&) {
        if (!RunPendingMyRunLoopPasses())
            CollectOwedGarbage();
    });
    InstallMainRunLoop([](const boost::function<void()>& pass) { ScheduleMyRunLoopPass(pass); });
}

void ScheduleMyRunLoopPass(boost::function<void()> pass)
{
    if (PumpQueue().Push(std::move(pass)))
        g_idle_add_full(G_PRIORITY_DEFAULT, &WakeTimer, nullptr, nullptr);
    wxWakeUpIdle();
}

bool RunPendingMyRunLoopPasses()
{
    return PumpQueue().Drain();
}

void AddExitCallback(boost::function<void()> callback)
{
    ExitCallbacks().Push(std::move(callback));
}

void RunExitCallbacks()
{
    ExitCallbacks().Drain();
}

void StopMyRunLoopPump()
{
    delete gTimer;
    gTimer = nullptr;
}

int MyRunLoopPumpPeriodMs()
{
    return gTimer ? gTimer->GetInterval() : 0;
}

bool MyRunLoopPumpRunning()
{
    return gTimer && gTimer->IsRunning();
}

void SetPumpTickObservers(boost::function<void()> before, boost::function<void(const PumpTick&)> after)
{
    gBeforeTick = std::move(before);
    gAfterTick = std::move(after);
}

} // namespace PN
