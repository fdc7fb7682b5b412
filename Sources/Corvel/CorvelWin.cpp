#include "Corvel/CorvelWin.h"

#include "Corvel/BootModules.h"
#include "Corvel/GuilePaths.h"
#include "Corvel/CorvelProcedures.h"
#include "Corvel/MyApp.h"
#include "Utils/BigStackThread.h"
#include "Utils/CrashState.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/RunLoop.h"

#include <gc/gc.h>
#include <glib.h>
#include <libguile.h>
#include <sched.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// gc.h declares it only for sources that take the collector's thread
// redirections, which this one does not want.
extern "C" void GC_set_markers_count(unsigned);
extern "C" void GC_allow_register_threads(void);
extern "C" int GC_register_my_thread(const struct GC_stack_base*);

namespace PN {

namespace {

BootArguments gBoot; // written once by CorvelMain, before any other thread exists

// A toolkit that cannot start (no display) ends the process with its
// failure: a script or batch run that did nothing must not end as a success.
void* EnterToolkit(void*)
{
    int argc = gBoot.argc;
    const int status = wxEntry(argc, gBoot.argv);
    if (status != 0)
        std::exit(status < 0 ? 1 : status);
    return nullptr;
}

struct DeferredToolkit {
    bool deferred = false;
    bool started = false;
    void (*before)() = nullptr;
    void (*after)() = nullptr;
};
DeferredToolkit gToolkit; // main thread only

// What the scripts' start-up and a run that shows nothing call: they touch
// no window, no display and no event loop. Sorted. Every other procedure
// starts the toolkit before it runs.
constexpr std::string_view kProceduresWithoutToolkit[] = {
#include "Corvel/ProceduresWithoutToolkit.inc"
};

void StartToolkitForProcedure(const char* procedure)
{
    if (!IsMainThread())
        return;
    if (std::binary_search(std::begin(kProceduresWithoutToolkit), std::end(kProceduresWithoutToolkit),
                           std::string_view(procedure)))
        return;
    StartToolkitIfDeferred();
}

// The boot of a deferred run: the init callback runs at once; a run that goes
// on past it (one that shows windows after all) gets the toolkit's main loop
// as wxEntry would have run it.
void* RunWithToolkitDeferred(void*)
{
    SetNativeCallGate(&StartToolkitForProcedure);
    // As the toolkit ends a start whose init callback throws: logged, and a
    // failure, never an exception through the interpreter's frames.
    try {
        gBoot.callback(gBoot.opaque, gBoot.argc, gBoot.argv);
    } catch (const std::exception& e) {
        PN_LOG_FATAL << "start-up exception: " << e;
        std::exit(1);
    } catch (...) {
        PN_LOG_FATAL << "start-up exception of an unknown kind";
        std::exit(1);
    }
    StartToolkitIfDeferred();
    // Through the console application's interface: the program's own code
    // names no class of the toolkit's windows (WindowObject.list).
    wxAppConsole* const app = wxAppConsole::GetInstance();
    const int status = app->OnRun();
    app->OnExit();
    wxEntryCleanup();
    if (status != 0)
        std::exit(status < 0 ? 1 : status);
    return nullptr;
}

bool gPauseCollection = false;  // asked for before CorvelMain
bool gBootBeside = false;       // asked for before CorvelMain
bool gCollectionPaused = false; // main thread only

// The collector starts a marking thread for every processor of the machine,
// not of the set this process may run on: a run held to two processors would
// start fourteen and wake them all at each collection to share two. A
// user's GC_MARKERS still decides.
void ChooseCollectorMarkers()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    const int count = CPU_COUNT(&allowed);
    if (count < 1)
        return;
    GC_set_markers_count(static_cast<unsigned>(count));
}

// A window run boots the interpreter on a thread of its own, beside the
// theme's first read and the rest of the start on the main thread (some 30 ms
// each, which otherwise came one after the other, on a machine with
// processors to spare); the main thread's first entry into Guile mode waits
// for the boot to end (AwaitGuileBoot). Not before the toolkit's own start:
// that sets the process's locale to the user's for a moment, while the
// interpreter's start reads it.
//
// The collector must be started by the main thread, with the interpreter's
// settings (StartCollectorAsTheInterpreterWould). The boot thread is
// registered with it by hand: the interpreter takes the thread that boots it
// for one the collector's start registered.

// The boot thread's inner main: the boot's own part of what the main thread
// does after the interpreter's start in a run that defers the toolkit. The
// thread stays, out of Guile mode and asleep: the interpreter keeps it as
// its first thread, which it never expects to end.
void BootThreadMain(void*, int, char**)
{
    NoteGuileThread();
    InstallGCHooks();
    RegisterCorvelSchemeProcedures();
    DefineCorvelPrimitiveModule();
    ReleaseGuileBooted();
    scm_without_guile(
        [](void*) -> void* {
            std::mutex mutex;
            std::condition_variable never;
            std::unique_lock<std::mutex> lock(mutex);
            never.wait(lock, [] { return false; });
            return nullptr;
        },
        nullptr);
}

[[noreturn]] void RunToolkitBesideTheBoot()
{
    StartCollectorAsTheInterpreterWould();
    // The interpreter's own start frees as little as the rest of the boot.
    if (gPauseCollection) {
        GC_disable();
        gCollectionPaused = true;
    }
    // The libraries the collector scans: those loaded now, as in the other boot.
    SnapshotBootModuleRanges();
    int argc = gBoot.argc;
    const int status = wxEntry(argc, gBoot.argv);
    // The interpreter's exit handler aborts a process that ends while it
    // boots: a toolkit that gave up after the boot began waits for its end.
    AwaitGuileBoot();
    std::exit(status == 0 ? 0 : status < 0 ? 1 : status);
}

// Guile's inner main: the rest of the boot, in Guile mode.
void SnapshotBootModules(void*, int, char**)
{
    // What the boot allocates is the procedures, the scripts and the
    // interpreter's own modules, all of it kept: a collection here frees
    // nothing, and it scans the static data of every library loaded and
    // wakes every marking thread. ResumeCollection ends the pause.
    if (gPauseCollection) {
        GC_disable();
        gCollectionPaused = true;
    }
    NoteGuileThread();
    SnapshotBootModuleRanges();
    InstallGCHooks();
    RegisterCorvelSchemeProcedures();
    DefineCorvelPrimitiveModule();
    // From here on the main thread enters Guile mode only for its calls.
    scm_without_guile(gToolkit.deferred ? &RunWithToolkitDeferred : &EnterToolkit, nullptr);
}

} // namespace

const BootArguments& TheBootArguments()
{
    return gBoot;
}

void DeferToolkitStart(void (*before)(), void (*after)())
{
    gToolkit.deferred = true;
    gToolkit.before = before;
    gToolkit.after = after;
}

void BootBesideTheToolkit()
{
    gBootBeside = true;
}

void StartBootBesideTheToolkit()
{
    static bool started = false;
    if (!gBootBeside || gToolkit.deferred || started)
        return;
    started = true;
    HoldGuileUntilBooted();
    std::thread([] {
        GC_stack_base base{};
        if (GC_get_stack_base(&base) != GC_SUCCESS || GC_register_my_thread(&base) != GC_SUCCESS) {
            std::cerr << "peltrane: the interpreter's thread could not be registered with its collector" << std::endl;
            std::_Exit(1);
        }
        MarkGuileBootThread();
        scm_boot_guile(gBoot.argc, gBoot.argv, &BootThreadMain, nullptr);
    }).detach();
}

void PauseCollectionForBoot()
{
    gPauseCollection = true;
}

void ResumeCollection()
{
    if (!gCollectionPaused)
        return;
    gCollectionPaused = false;
    GC_enable();
}

void ResumeCollectionOnceIdle()
{
    static bool asked = false;
    if (!gCollectionPaused || asked)
        return;
    asked = true;
    // The first collection marks everything the boot, the scripts and the
    // first window made (some 10-20 ms); made before the window it held the
    // window back. Once the main loop has nothing to do the window is up;
    // a loop that stays busy still gets it within a second.
    // Whichever comes first removes the other: nothing wakes the loop later.
    static guint idle = 0;
    static guint timeout = 0;
    const auto resume = [](gpointer) -> gboolean {
        const guint other = g_main_current_source() && g_source_get_id(g_main_current_source()) == idle ? timeout : idle;
        idle = timeout = 0;
        if (other)
            g_source_remove(other);
        ResumeCollection();
        return G_SOURCE_REMOVE;
    };
    idle = g_idle_add_full(G_PRIORITY_LOW, resume, nullptr, nullptr);
    timeout = g_timeout_add_full(G_PRIORITY_DEFAULT, 1000, resume, nullptr, nullptr);
}

void StartToolkitIfDeferred()
{
    if (!gToolkit.deferred || gToolkit.started)
        return;
    gToolkit.started = true;
    SetNativeCallGate(nullptr);
    if (gToolkit.before)
        gToolkit.before();
    // The toolkit takes its own options out of the list it is given; the
    // run may still be reading the boot's.
    static std::vector<char*> arguments;
    arguments.assign(gBoot.argv, gBoot.argv + gBoot.argc);
    arguments.push_back(nullptr);
    int argc = gBoot.argc;
    InstallMyAppFactory();
    const bool up = wxEntryStart(argc, arguments.data());
    if (gToolkit.after)
        gToolkit.after();
    // As a toolkit that cannot start at the boot: what the run did so far
    // must not end as a success.
    if (!up) {
        std::cerr << "peltrane: the toolkit could not start (is DISPLAY set?)" << std::endl;
        std::exit(1);
    }
    SetUpTheApplicationsRunLoop();
}

void SetBootEnvironment()
{
    static bool set = false;
    if (set)
        return;
    set = true;
    setenv("GUILE_AUTO_COMPILE", "0", 1);
    setenv("LANG", "C.UTF-8", 1);
    if (!setlocale(LC_ALL, "C.UTF-8"))
        PN_LOG_ERROR << "failed setting locale to C.UTF-8";
    // Decimal points are always '.', whatever the user's locale.
    if (!setlocale(LC_NUMERIC, "C"))
        PN_LOG_ERROR << "failed setting locale LC_NUMERIC to C";

    const PN::GuilePaths paths = PN::GuilePathsFor(ScmDirectory(), BuildArchitecture());
    setenv("GUILE_LOAD_PATH", paths.source.c_str(), 1);
    setenv("GUILE_LOAD_COMPILED_PATH", paths.compiled.c_str(), 1);
    setenv("GUILE_SYSTEM_PATH", paths.source.c_str(), 1);
    setenv("GUILE_SYSTEM_COMPILED_PATH", paths.compiled.c_str(), 1);
    setenv("GUILE_WARN_DEPRECATED", "detailed", 1);
    // The OpenGL views draw through GLX.
    setenv("GDK_BACKEND", "x11", 1);
}

void CorvelMain(int argc, char** argv, PN::ApplicationInitCallback callback, void* opaque)
{
    SetBootEnvironment();
    PN::gBoot = PN::BootArguments{argc, argv, callback, opaque};
    // A deferred toolkit makes its application when it starts: the window's
    // code is not loaded before.
    if (!gToolkit.deferred)
        PN::InstallMyAppFactory();
    ChooseCollectorMarkers();
    if (gBootBeside && !gToolkit.deferred)
        RunToolkitBesideTheBoot();
    scm_boot_guile(argc, argv, &PN::SnapshotBootModules, nullptr);
    // scm_boot_guile ends the process itself.
    std::exit(0);
}

} // namespace PN
