/*
 * Does the program's set-up before handing over to the main loop, which never returns.
 */
#include "Bindings/programs/ProgramHarness.h"

#include "Corvel/support/CorvelHarness.h"
#include "Program/ProgramSetUp.h"

namespace PNTest {

void RunInProgram(int argc, char** argv)
{
    PN::SetUpProgramBeforeBoot();
    PN::CorvelTest::RunInMainLoop(argc, argv);
}

} // namespace PNTest
