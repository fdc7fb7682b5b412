#include "Corvel/DispatchFunction.h"

#include "Utils/GuileUtils/SchemeProcedures.h"

#include <mutex>

namespace PN {
namespace {

ProtectedSCM gDispatcher; // main thread only

void set_the_function(SCM procedure)
{
    // Unchecked: a non-procedure fails when an event is dispatched, inside
    // call-with-handler.
    gDispatcher = ProtectedSCM(procedure);
}

} // namespace

ProtectedSCM TheDispatchFunction()
{
    return gDispatcher;
}

void RegisterDispatchFunctionSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("set-the-function", set_the_function),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
