#pragma once
// Bounded runs of the toolkit's loop for GUI tests. Header only, so that only
// the test programs that drive the toolkit carry it.

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "Utils/DelayedCall.h"

namespace PNTest {

// A timer that calls a function: tests start from a timer of their own, so
// that the program's pump timer and idle handler stay free in nested loops.
class FunctionTimer : public wxTimer {
public:
    explicit FunctionTimer(std::function<void()> f) : f_(std::move(f)) {}
    void Notify() override { f_(); }

private:
    std::function<void()> f_;
};

// What a test program that stands in for the main loop's driver must also
// run at each turn of the waits below (its queued passes), or empty.
inline std::function<void()>& EachPumpTurn()
{
    static std::function<void()> turn;
    return turn;
}

// Runs a nested loop (as modal dialogs do) until `done` holds; false when it
// does not within `limit`, which bounds a hang and is no timing expectation.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto holds = [&done] {
        if (const std::function<void()>& turn = EachPumpTurn())
            turn();
        return done();
    };
    if (holds())
        return true;
    // Without a toolkit (a test that skipped because it could not start)
    // there is no timer to end the loop: it would never return.
    if (!wxTheApp)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    wxGUIEventLoop loop;
    FunctionTimer* self = nullptr;
    FunctionTimer check([&] {
        if (holds() || std::chrono::steady_clock::now() >= deadline)
            loop.Exit();
        else
            self->StartOnce(2); // counted from the end of a slow check: the toolkit's layout still gets its turn
    });
    self = &check;
    check.StartOnce(2);
    loop.Run();
    check.Stop();
    return holds();
}

// Runs the loop until `window` is deleted: Destroy() and Close() leave a
// top-level window to the toolkit's idle time. The pointer is only compared.
inline bool PumpUntilDestroyed(const wxWindow* window, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return PumpUntil(
        [window] {
            return !wxPendingDelete.Member(const_cast<wxWindow*>(window)) &&
                   !wxTopLevelWindows.Find(const_cast<wxWindow*>(window));
        },
        limit);
}

// Runs the loop until the calls handed to the main thread before this one
// have run: they run in the order they were handed over.
inline bool PumpUntilPostedCallsRan(std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    PN::MainThreadCaller().Call([ran] { *ran = true; });
    return PumpUntil([&] { return ran->load(); }, limit);
}

// Runs the loop for about `period`: only where a test must let time pass on
// purpose (a hold that has to last, a look by hand), never to wait for a state.
inline void PumpFor(std::chrono::milliseconds period)
{
    const auto until = std::chrono::steady_clock::now() + period;
    PumpUntil([until] { return std::chrono::steady_clock::now() >= until; }, period + std::chrono::seconds(1));
}

// While it lives, every modal dialog still up `limit` after it was made is
// cancelled, so that a missed key fails a test instead of hanging it.
class ModalDialogGuard {
public:
    explicit ModalDialogGuard(std::chrono::seconds limit = std::chrono::seconds(90))
        : started_(std::chrono::steady_clock::now()), timer_([this, limit] {
              if (std::chrono::steady_clock::now() - started_ < limit)
                  return;
              for (wxWindow* window : wxTopLevelWindows)
                  if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
                      dialog->EndModal(wxID_CANCEL);
          })
    {
        timer_.Start(1000);
    }
    ~ModalDialogGuard() { timer_.Stop(); }

private:
    std::chrono::steady_clock::time_point started_;
    FunctionTimer timer_;
};

} // namespace PNTest
