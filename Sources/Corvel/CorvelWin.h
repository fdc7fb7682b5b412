#pragma once
// The interpreter's boot: the stretch of start-up between the process entry
// and the GUI main loop.
//
//   int InnerMain(void* opaque, int argc, char** argv);  // the rest of start-up
//   int main(int argc, char** argv) { CorvelMain(argc, argv, &InnerMain, nullptr); }
//
// CorvelMain sets the interpreter's environment and locale, boots it, limits
// the collector's static roots to the libraries loaded now, defines the module
// `corvel-primitive` (register every layer's procedures before calling it),
// leaves Guile mode and runs the toolkit, whose application object calls the
// init callback on the main thread, outside Guile mode, once the pump exists
// (a run that defers the toolkit calls it at once, and the pump comes with
// the toolkit). A window run (BootBesideTheToolkit) boots the interpreter on a
// thread of its own instead, once the toolkit has started.

namespace PN {

// What the init callback returns is ignored; it may also end the process.
using ApplicationInitCallback = int (*)(void* opaque, int argc, char** argv);

struct BootArguments {
    int argc = 0;
    char** argv = nullptr;
    ApplicationInitCallback callback = nullptr;
    void* opaque = nullptr;
};

// As CorvelMain stored them.
const BootArguments& TheBootArguments();

// A run that may end without showing anything (a script, a batch, the smoke
// test) boots without the toolkit: it is started on the main thread before the
// first procedure of the scripts that is not known to do without it, or by
// StartToolkitIfDeferred. `before` and `after` run around its start. Called
// before CorvelMain.
void DeferToolkitStart(void (*before)(), void (*after)());
// Main thread: starts a deferred toolkit that is not up yet; ends the process
// with the toolkit's failure when it cannot start (no display).
void StartToolkitIfDeferred();

// Asked for before CorvelMain by a run that shows windows (and does not
// defer the toolkit): once the toolkit has started, the interpreter boots on
// a thread of its own beside the rest of the start, and the main thread's
// first entry into Guile mode waits for that boot to end. The main thread is
// then outside Guile mode from the start.
void BootBesideTheToolkit();
// The application object's start (main thread, the toolkit up): starts that
// boot, where it was asked for. Later calls do nothing.
void StartBootBesideTheToolkit();

// Asked for before CorvelMain: the boot runs without collections, which
// would find nothing to free in it, until ResumeCollection (main thread),
// which the start-up calls once the scripts are loaded and before anything
// a user asked for runs; the application object calls it too when the init
// callback returns. Later calls do nothing.
void PauseCollectionForBoot();
void ResumeCollection();
// A window run's form: the pause ends once the main loop first has nothing
// to do, after the first window is up (main thread, toolkit started).
void ResumeCollectionOnceIdle();

// The interpreter's environment and locale, as CorvelMain sets them; a start
// calls it itself before it starts any thread that reads the environment
// (setenv beside another thread's getenv can hand that thread a freed copy of
// it). Main thread; later calls do nothing.
void SetBootEnvironment();

// Never returns: the process ends with status 0 once the main loop has ended
// and the application's exit has run. The argument strings must stay alive.
[[noreturn]] void CorvelMain(int argc, char** argv, PN::ApplicationInitCallback callback, void* opaque);

} // namespace PN
