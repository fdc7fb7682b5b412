// Runs one SRFI-64 test file in the embedded interpreter, the way the program
// runs its scripts: the corvel-primitive module is defined and imported, the
// scripts' entry module is loaded from the built scripts folder, then the test
// file. Failures print the test, its place, and the expected and actual values;
// the exit status is 0 only when every test passed.
//
//   scheme_runner --scripts <folder> [--entry make-menu] [--runner <runner.scm>] <test.scm>

#include "SchemeRunner/TestSupport.h"

#include "Platform/CrashReport/CrashReport.h"
#include "Utils/CacheFolder.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <libguile.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// Generated for each runner: calls the registration functions of the layers
// whose procedures its tests use.
void RegisterSchemeTestProcedures();

namespace {

struct Options {
    std::string scripts;
    std::string entry = "make-menu";
    std::string runner = PN_SCHEME_RUNNER_SCM;
    std::string test;
};

int Usage()
{
    fprintf(stderr, "usage: scheme_runner --scripts <folder> [--entry <module>] [--runner <file>] <test.scm>\n");
    return 2;
}

int RunTests(const Options& options)
{
    int status = 1;
    PN::WithGuile([&] {
        RegisterSchemeTestProcedures();
        PN::DefineCorvelPrimitiveModule();
        PN::TestSupport::DefineModule();
        scm_c_use_module("corvel-primitive");
        scm_c_use_module("pn test-support");

        if (auto report = PN::LoadSchemeModuleCatchingFrom(options.scripts, options.entry)) {
            fprintf(stderr, "Loading the scripts' module %s failed:\n%s", options.entry.c_str(), report->c_str());
            status = 2;
            return;
        }
        if (auto report = PN::CatchGuileErrors([&] { scm_c_primitive_load(options.runner.c_str()); })) {
            fprintf(stderr, "Loading the test runner failed:\n%s", report->c_str());
            status = 2;
            return;
        }
        auto report = PN::CatchGuileErrors([&] { scm_c_primitive_load(options.test.c_str()); });
        if (report)
            fprintf(stderr, "The test file stopped with an error:\n%s", report->c_str());
        SCM failures = scm_call_0(PN::LookupSCMValue("pn-test-failures"));
        SCM passes = scm_call_0(PN::LookupSCMValue("pn-test-passes"));
        const int failed = scm_to_int(failures);
        const int passed = scm_to_int(passes);
        printf("%d passed, %d failed\n", passed, failed);
        if (passed + failed == 0)
            fprintf(stderr, "No test ran.\n");
        status = (report || failed > 0 || passed + failed == 0) ? 1 : 0;
    });
    fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--scripts" || arg == "--entry" || arg == "--runner") && i + 1 < argc) {
            std::string& target = arg == "--scripts" ? options.scripts : arg == "--entry" ? options.entry : options.runner;
            target = argv[++i];
        } else if (options.test.empty() && arg.rfind("--", 0) != 0) {
            options.test = arg;
        } else {
            return Usage();
        }
    }
    if (options.scripts.empty() || options.test.empty())
        return Usage();

    // The interpreter's environment as the program sets it.
    setenv("GUILE_AUTO_COMPILE", "0", 1);
    setenv("LANG", "C.UTF-8", 1);
    setlocale(LC_ALL, "C.UTF-8");
    setlocale(LC_NUMERIC, "C");

    // A crash-report client with a throw-away database, so that the "guile"
    // context can be read back.
    char folder[] = "/tmp/pn-scheme-test-XXXXXX";
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 2;
    }
    PN::CrashReport::Options crash;
    crash.databasePath = folder;
    PN::CrashReport::Init(crash);
    PN::TestSupport::CaptureLog();
    // Sounds the tests leave alive at the end are never closed: their cache
    // files go with the throw-away folder, where the program's go with its
    // session folder.
    PN::SetCacheFolder(std::string(folder) + "/");

    const int status = RunTests(options);

    PN::CrashReport::Close();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
