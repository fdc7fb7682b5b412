#pragma once
// The program's one monotonic clock. Timers, animations and gesture
// thresholds read it through NowSeconds so that tests can step time by hand.

namespace PN {

// Seconds of the steady clock (or of the installed source); only differences
// mean anything.
double NowSeconds();

using ClockSource = double (*)();

// Replaces the clock for the whole process; null restores the steady clock.
// Meant for tests: install before the code under test starts reading it.
void SetNowSecondsSource(ClockSource source);

} // namespace PN
