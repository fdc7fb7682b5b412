#pragma once
// A timer that calls a function: tests that block in a pop-up menu's own loop
// act from it (press keys, close the menu).

#include <wx/timer.h>

#include <functional>
#include <utility>

namespace PNTest {

class CallbackTimer : public wxTimer {
public:
    explicit CallbackTimer(std::function<void()> f) : f_(std::move(f)) {}
    void Notify() override { f_(); }

private:
    std::function<void()> f_;
};

} // namespace PNTest
