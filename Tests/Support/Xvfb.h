#pragma once
// An X server of the test program's own, for GUI tests run without a display.

#include <sys/types.h>

namespace PNTest {

// Starts Xvfb on a free display number, points DISPLAY at it and returns its
// process id; the server ends with the test program however that ends.
// Returns -1 (DISPLAY untouched) when it cannot be started.
pid_t StartXvfb();
// Ends a server StartXvfb started (nothing for -1).
void StopXvfb(pid_t server);

} // namespace PNTest
