#pragma once
// A main-thread call after a delay, without a timer of the main loop: a
// detached thread sleeps and then posts the call to the main run loop, where
// calls run in posting order.

#include <functional>

namespace PN {

// The sleeping thread touches nothing but its copy of `call` and the main
// thread's queue; it never calls Scheme. A delay of 0 or less posts at once.
// Throws std::system_error when the thread cannot be started.
void CallAfterDelay(std::function<void()> call, int delayMs);

} // namespace PN
