#include "Win/ProcessEntry.h"

#include "Corvel/CorvelWin.h"
#include "OpenGL/GLDriverPreload.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/SentryUtils.h"
#include "Utils/StdoutArchive.h"
#include "Win/DocumentLaunch.h"
#include "Win/SendArgsIPC.h"
#include "Win/Startup.h"
#include "Win/UTF8Path.h"

#include <wx/string.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace PN {
namespace {

int gArgc = 0;
char** gArgv = nullptr;
bool gConsole = false;
std::optional<std::vector<std::string>> gArgumentsGiven;

} // namespace

void SetCommandLineArguments(std::vector<std::string> arguments)
{
    gArgumentsGiven = std::move(arguments);
}

std::vector<std::string> CommandLineArguments()
{
    if (gArgumentsGiven)
        return *gArgumentsGiven;
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(gArgc));
    for (int i = 0; i < gArgc; ++i) {
        const char* argument = gArgv[i] ? gArgv[i] : "";
        std::string path = ToUTF8Path(wxString::FromUTF8(argument));
        // Bytes that are not UTF-8 cannot be normalised: keep them as they came.
        arguments.push_back(path.empty() ? std::string(argument) : path);
    }
    return arguments;
}

bool ConsoleFlag()
{
    return gConsole;
}

void SetConsoleFlag(bool console)
{
    gConsole = console;
}

int RunProcessEntry(int argc, char** argv, PrintPluginInfoFunction printPluginInfo)
{
    gArgc = argc;
    gArgv = argv;
    // Outlives the boot, which ends the process itself.
    static std::vector<std::string> arguments = CommandLineArguments();

    if (arguments.size() == 3 && arguments[1] == "--load-vst") {
        bool ok = false;
        if (printPluginInfo) {
            try {
                ok = printPluginInfo(arguments[2]);
            } catch (...) {
                ok = false;
            }
        }
        std::cout.flush();
        fflush(nullptr);
        _exit(ok ? 0 : 1);
    }

    // No network-path check: a program folder here is never a share path.

    for (const std::string& argument : arguments)
        if (argument == "--console")
            gConsole = true;

    if (!gConsole) {
        InstallAssertionReporter();
        SetArchiveStdout(true);
    }

    if (arguments.size() < 2 || arguments[1].empty() || arguments[1].compare(0, 2, "--") != 0) {
        try {
            // Names are handed over from the root: the running instance's
            // folder is not this start's. A start that cannot tell its own
            // folder keeps its names and opens them itself.
            const std::optional<std::vector<std::string>> handed = ArgumentsWithAbsolutePaths(arguments);
            if (handed && SendArgsToRunningInstance(*handed))
                return 0;
        } catch (const std::exception& e) {
            // Start as a first instance without a listener rather than not at all.
            PN_LOG_ERROR << "handing the arguments to a running instance failed: " << e;
        }
    }

    static std::vector<char*> bootArguments;
    for (std::string& argument : arguments)
        bootArguments.push_back(argument.data());
    RegisterUtilsSchemeProcedures();
    if (RunsAScriptOnly(argc, argv))
        PrepareToolkitForScriptRun();
    else
        StartLoadingGLDriver(); // the window's first canvas waits for it
    CorvelMain(static_cast<int>(bootArguments.size()), bootArguments.empty() ? nullptr : bootArguments.data(),
               &InnerMain, nullptr);
}

} // namespace PN
