// Runs one SRFI-64 file inside the running main loop with the program's whole
// corvel-primitive module:   toolkit_scheme_runner --scheme-test <file.scm>
#include "Bindings/programs/ProgramHarness.h"
#include "Bindings/programs/ToolkitTestProcedures.h"

int main(int argc, char** argv)
{
    PN::ToolkitTest::AddModule();
    PNTest::RunInProgram(argc, argv);
}
