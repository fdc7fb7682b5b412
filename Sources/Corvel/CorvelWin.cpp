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

#include <libguile.h>
#include <wx/init.h>

#include <clocale>
#include <cstdlib>
#include <string>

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

// Guile's inner main: the rest of the boot, in Guile mode.
void SnapshotBootModules(void*, int, char**)
{
    NoteGuileThread();
    SnapshotBootModuleRanges();
    InstallGCHooks();
    RegisterCorvelSchemeProcedures();
    DefineCorvelPrimitiveModule();
    // From here on the main thread enters Guile mode only for its calls.
    scm_without_guile(&EnterToolkit, nullptr);
}

} // namespace

const BootArguments& TheBootArguments()
{
    return gBoot;
}

void CorvelMain(int argc, char** argv, PN::ApplicationInitCallback callback, void* opaque)
{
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

    PN::gBoot = PN::BootArguments{argc, argv, callback, opaque};
    PN::InstallMyAppFactory();
    scm_boot_guile(argc, argv, &PN::SnapshotBootModules, nullptr);
    // scm_boot_guile ends the process itself.
    std::exit(0);
}

} // namespace PN
