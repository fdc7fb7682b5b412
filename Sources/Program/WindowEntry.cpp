// What the window object does once the program has opened it: its procedures
// fill the jumps the program defined for them.
#include "Bindings/RegisterProcedures.h"

extern "C" __attribute__((visibility("default"))) void PeltraneWindowOpened()
{
    PN::RegisterWindowObjectSchemeProcedures();
}
