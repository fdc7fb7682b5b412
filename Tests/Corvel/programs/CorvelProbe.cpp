// A program that boots through CorvelMain and reports what it sees, for the
// tests of the boot and of the application's exit (they run it as a child).
//
//   corvel_probe env               the interpreter's environment and locale
//   corvel_probe exit <scripts>    the order of the exit steps

#include "Corvel/CorvelWin.h"
#include "Corvel/RunLoopPump.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"

#include <libguile.h>
#include <wx/app.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

std::string gMode;
std::string gScripts;
int gInitCalls = 0;

void Say(const std::string& line)
{
    printf("%s\n", line.c_str());
    fflush(stdout);
}

void SayVariable(const char* name)
{
    const char* value = std::getenv(name);
    Say(std::string(name) + "=" + (value ? value : "<unset>"));
}

int Init(void*, int, char**)
{
    ++gInitCalls;
    Say("init " + std::to_string(gInitCalls) + " guile-mode=" + (PN::IsInGuileMode() ? "yes" : "no") +
        " pump=" + (PN::MyRunLoopPumpRunning() ? "running" : "absent") +
        " period=" + std::to_string(PN::MyRunLoopPumpPeriodMs()));
    if (gMode == "env") {
        for (const char* name : {"GUILE_LOAD_PATH", "GUILE_SYSTEM_PATH", "GUILE_LOAD_COMPILED_PATH",
                                 "GUILE_SYSTEM_COMPILED_PATH", "GUILE_AUTO_COMPILE", "GUILE_WARN_DEPRECATED",
                                 "LANG", "GDK_BACKEND"})
            SayVariable(name);
        Say(std::string("LC_NUMERIC=") + setlocale(LC_NUMERIC, nullptr));
        Say(std::string("LC_CTYPE=") + setlocale(LC_CTYPE, nullptr));
        // The interpreter found its own modules through those paths.
        PN::WithGuile([] {
            SCM v = scm_c_eval_string("(begin (use-modules (srfi srfi-1)) (fold + 0 '(1 2 3)))");
            Say("srfi-1=" + std::to_string(scm_to_int(v)));
        });
    } else if (gMode == "exit") {
        PN::WithGuile([] {
            if (auto report = PN::LoadSchemeModuleCatchingFrom(gScripts, "make-menu"))
                Say("scripts failed: " + *report);
        });
        PN::EvalSchemeString(
            "(begin"
            " (define (say text) (display text) (newline) (force-output))"
            " (define (application-will-terminate) (say \"application-will-terminate\"))"
            " (define (on-exit) (say \"on-exit\")))");
        PN::AddExitCallback([] { Say("exit-callback 1"); });
        // A failing one is logged; the others and the hooks still run.
        PN::AddExitCallback([] { throw std::runtime_error("exit callback failed"); });
        PN::AddExitCallback([] { Say("exit-callback 2"); });
    }
    // Ends the main loop from inside it, the way closing the last window does.
    PN::MainThreadCaller().Call([] {
        Say("main loop running");
        wxTheApp->ExitMainLoop();
    });
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    gMode = argv[1];
    if (argc > 2)
        gScripts = argv[2];
    PN::RegisterUtilsSchemeProcedures();
    PN::CorvelMain(argc, argv, &Init, nullptr);
}
