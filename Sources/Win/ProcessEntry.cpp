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

namespace {

const char kUsage[] =
    "Usage: peltrane [FILE...]\n"
    "       peltrane --script SCRIPT.scm\n"
    "       peltrane --run-batch BATCH FILE...\n"
    "       peltrane --smoke-test\n"
    "Opens each FILE in the editor; a running editor takes them over.\n"
    "  --script SCRIPT    runs a Scheme script without a window, then exits\n"
    "  --run-batch BATCH  applies the saved batch BATCH to each FILE, then exits\n"
    "  --smoke-test       checks the installation, then exits\n"
    "  --console          no crash reports, output to the terminal\n"
    "  --help             shows this text\n"
    "  --version          shows the version\n";

// Usage, the version, or an option without the argument it needs: answered
// before the toolkit or the interpreter start, so that no display is needed.
// What follows --script or --run-batch belongs to the script or batch.
std::optional<int> AnswerFromTheCommandLine(const std::vector<std::string>& arguments)
{
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage << std::flush;
            return 0;
        }
        if (argument == "--version") {
            std::cout << "Peltrane " << VersionText() << std::endl;
            return 0;
        }
        if (argument == "--script" || argument == "--run-batch") {
            if (i + 1 < arguments.size())
                return std::nullopt;
            std::cerr << "peltrane: " << argument
                      << (argument == "--script" ? " needs a script file" : " needs a batch name and files") << "\n"
                      << kUsage << std::flush;
            return 2;
        }
    }
    return std::nullopt;
}

} // namespace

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

    if (const std::optional<int> status = AnswerFromTheCommandLine(arguments))
        return *status;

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
    if (RunsAScriptOnly(argc, argv)) {
        PrepareToolkitForScriptRun();
        DeferToolkitForScriptRun();
    } else {
        KeepShaderCacheOffAFullDisk();
        SetBootEnvironment(); // before the driver's thread reads it
        StartLoadingGLDriver(); // the window's first canvas waits for it
        BootBesideTheToolkit();
    }
    PauseCollectionForBoot();
    CorvelMain(static_cast<int>(bootArguments.size()), bootArguments.empty() ? nullptr : bootArguments.data(),
               &InnerMain, nullptr);
}

} // namespace PN
