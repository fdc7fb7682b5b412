#pragma once
// What the service tests need besides the procedures under test: the stand-in
// main loop, a worker registered with the collector, the appearance and
// activation signals, the cache folder, and child processes running one
// Scheme expression (child/ServiceChild.cpp).

namespace PN {

// The procedures a child needs too: cache-folder, make-cache-file.
void RegisterServiceChildProcedures();
// Those and the parent's: settle-main-thread, call-on-worker, set-dark-mode!,
// signal-application-active!, child-run, child-start, child-kill, child-finish.
void RegisterServiceTestProcedures();

} // namespace PN
