// Runs one SRFI-64 file inside the running main loop with the program's whole
// corvel-primitive module:   toolkit_scheme_runner --scheme-test <file.scm>
#include "Bindings/RegisterProcedures.h"
#include "Bindings/programs/ToolkitTestProcedures.h"
#include "Corvel/support/CorvelHarness.h"

int main(int argc, char** argv)
{
    PN::RegisterCorvelPrimitiveProcedures();
    PN::ToolkitTest::AddModule();
    PN::CorvelTest::RunInMainLoop(argc, argv);
}
