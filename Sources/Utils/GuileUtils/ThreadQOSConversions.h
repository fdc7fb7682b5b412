#pragma once
// Thread priority classes as the scripts name them: the symbols
// user-interactive, user-initiated, default, utility and background.

#include "Utils/GuileUtils/SCMFwd.h"
#include "Utils/Threads.h"

namespace PN {

// The class of a symbol. Not a symbol: the interpreter's wrong-type error.
// An unknown name is logged and throws std::runtime_error
// "QOSFromSCM, unknown qos" (a bad value from a script, not a crash).
NewThreadQOS QOSFromSCM(SCM symbol);

// The class's symbol; default for a value outside the five classes.
SCM ToSCM(NewThreadQOS qos);

} // namespace PN
