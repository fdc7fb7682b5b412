#include "Corvel/CorvelWin.h"

#include "Corvel/BootModules.h"
#include "Corvel/GuilePaths.h"
#include "Corvel/CorvelProcedures.h"
#include "Corvel/MyApp.h"
#include "Utils/CrashState.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/RunLoop.h"

#include <gc/gc.h>
#include <libguile.h>
#include <sched.h>
#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

// gc.h declares it only for sources that take the collector's thread
// redirections, which this one does not want.
extern "C" void GC_set_markers_count(unsigned);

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
    const int status = wxTheApp->OnRun();
    wxTheApp->OnExit();
    wxEntryCleanup();
    if (status != 0)
        std::exit(status < 0 ? 1 : status);
    return nullptr;
}

bool gPauseCollection = false;  // asked for before CorvelMain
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
    const bool up = wxEntryStart(argc, arguments.data());
    if (gToolkit.after)
        gToolkit.after();
    // As a toolkit that cannot start at the boot: what the run did so far
    // must not end as a success.
    if (!up) {
        std::cerr << "peltrane: the toolkit could not start (is DISPLAY set?)" << std::endl;
        std::exit(1);
    }
    static_cast<MyApp*>(wxTheApp)->SetUpRunLoop();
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
    PN::InstallMyAppFactory();
    ChooseCollectorMarkers();
    scm_boot_guile(argc, argv, &PN::SnapshotBootModules, nullptr);
    // scm_boot_guile ends the process itself.
    std::exit(0);
}

} // namespace PN
