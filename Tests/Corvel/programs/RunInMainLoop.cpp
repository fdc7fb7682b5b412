// The start of the folder's test programs: their GoogleTest cases, or with
// --scheme-test <file.scm> an SRFI-64 file, run inside the running main loop
// of a program booted through CorvelMain. Not in support/, which other
// folders link.
#include "Corvel/support/CorvelHarness.h"

int main(int argc, char** argv)
{
    PN::CorvelTest::RunInMainLoop(argc, argv);
}
