#pragma once
// The dispatcher procedure the scripts install with "set-the-function", kept
// apart from the dispatching (Dispatch.h): the scripts install it in every
// run, one that shows no window too. Main thread.

#include "Utils/GuileUtils/ProtectedSCM.h"

namespace PN {

// The procedure last set; null before any.
ProtectedSCM TheDispatchFunction();

// "set-the-function".
void RegisterDispatchFunctionSchemeProcedures();

} // namespace PN
