// Runs one SRFI-64 file inside the running main loop of a program booted
// through CorvelMain:   corvel_scheme_runner --scheme-test <file.scm>
#include "Corvel/support/CorvelHarness.h"

int main(int argc, char** argv)
{
    PN::CorvelTest::RunInMainLoop(argc, argv);
}
