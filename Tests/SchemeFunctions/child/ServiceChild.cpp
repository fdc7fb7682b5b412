// A process of its own for the service tests: with a crash-state page in the
// per-user log folder and a queued main loop, it evaluates one Scheme
// expression in a call posted to the main thread, writes the value, and then
// runs what that call posted, until nothing is left.
//
//   scheme_functions_service_child '(begin (init-session-folder) (session-folder))'

#include "SchemeFunctions/ServiceProcedures.h"
#include "SchemeFunctions/support/ServiceTestProcedures.h"

#include "Corvel/CorvelSchemeTypes.h"
#include "Utils/CrashState.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/RunLoop.h"

#include <libguile.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <expression>\n", argv[0]);
        return 2;
    }
    setenv("GUILE_AUTO_COMPILE", "0", 1);
    setlocale(LC_ALL, "C.UTF-8");
    setlocale(LC_NUMERIC, "C");
    rlimit noCore{0, 0}; // these children end abnormally on purpose
    setrlimit(RLIMIT_CORE, &noCore);

    PN::InstallCrashStateFile();
    std::deque<boost::function<void()>> passes;
    PN::InstallMainRunLoop([&passes](const boost::function<void()>& pass) { passes.push_back(pass); });

    const std::string expression = argv[1];
    int status = 0;
    PN::WithGuile([&] {
        PN::RegisterUtilsSchemeProcedures();
        PN::RegisterValueSchemeProcedures();
        PN::RegisterServiceSchemeProcedures();
        PN::RegisterServiceChildProcedures();
        PN::DefineCorvelPrimitiveModule();
        scm_c_use_module("corvel-primitive");
        PN::MainThreadCaller().Call([&] {
            auto report = PN::CatchGuileErrors([&] {
                scm_write(scm_c_eval_string(expression.c_str()), scm_current_output_port());
                scm_newline(scm_current_output_port());
                scm_force_output(scm_current_output_port());
            });
            if (report) {
                fprintf(stderr, "%s", report->c_str());
                status = 1;
            }
        });
        while (!passes.empty()) {
            auto pass = passes.front();
            passes.pop_front();
            pass();
        }
    });
    fflush(stdout);
    return status;
}
