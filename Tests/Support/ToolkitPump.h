#pragma once
// Bounded runs of the toolkit's loop for GUI tests. Header only, so that only
// the test programs that drive the toolkit carry it.

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>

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

// Runs a nested loop (as modal dialogs do) until `done` holds; false when it
// does not within `limit`, which bounds a hang and is no timing expectation.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    if (done())
        return true;
    // Without a toolkit (a test that skipped because it could not start)
    // there is no timer to end the loop: it would never return.
    if (!wxTheApp)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    wxGUIEventLoop loop;
    FunctionTimer* self = nullptr;
    FunctionTimer check([&] {
        if (done() || std::chrono::steady_clock::now() >= deadline)
            loop.Exit();
        else
            self->StartOnce(2); // counted from the end of a slow check: the toolkit's layout still gets its turn
    });
    self = &check;
    check.StartOnce(2);
    loop.Run();
    check.Stop();
    return done();
}

// Runs the loop for about `period`.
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
