// Scheme calls handed to the main thread, and the calling thread's name and class.

#include "SchemeFunctions/ServiceProcedures.h"

#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/GuileUtils/ThreadQOSConversions.h"
#include "Utils/RunLoop.h"
#include "Utils/Threads.h"

#include <libguile.h>

#include <exception>
#include <mutex>
#include <stdexcept>

namespace PN {
namespace {

void CheckThunk(SCM thunk, const char* procedure)
{
    if (scm_is_false(scm_procedure_p(thunk)))
        throw std::invalid_argument(std::string(procedure) + " needs a procedure of no arguments");
}

// The thunk runs on a later turn of the main run loop, never inside this call.
void delayed_call(SCM thunk)
{
    CheckThunk(thunk, "delayed-call");
    ProtectedSCM held(thunk);
    MainThreadCaller().Call([held] { CallGuile(GuileCallSite(held.Get(), "delayed-call")); });
}

// The caller waits outside Guile mode, so the main thread can run Scheme and
// collect meanwhile. On the main thread itself the wait could never end.
SCM delayed_call_sync(SCM thunk)
{
    if (IsMainThread())
        throw std::logic_error("delayed-call-sync waits for the main thread, so it cannot be called on it");
    CheckThunk(thunk, "delayed-call-sync");
    const ProtectedSCM held(thunk);
    ProtectedSCM result;
    std::exception_ptr failure;
    WithoutGuile([&] {
        // Nothing may unwind through the interpreter's frames around this.
        try {
            result = MainThreadCaller().CallAndWait(
                [&held] { return CallGuile<ProtectedSCM>(GuileCallSite(held.Get(), "delayed-call-sync")); });
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    // On this stack the collector sees it once the protection goes.
    return result.Get();
}

void set_thread_name_and_qos(const char* name, SCM qos)
{
    ConfigureNewThread(name, QOSFromSCM(qos));
}

SCM get_thread_qos() { return ToSCM(CurrentThreadQOS()); }

SCM get_thread_debug_object(SCM) { return SCM_BOOL_F; }

} // namespace

void RegisterThreadSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("get-thread-debug-object", get_thread_debug_object),
        PN_SCHEME_PROCEDURE("delayed-call-sync", delayed_call_sync),
        PN_SCHEME_PROCEDURE("delayed-call", delayed_call),
        PN_SCHEME_PROCEDURE("set-thread-name-and-qos", set_thread_name_and_qos),
        PN_SCHEME_PROCEDURE("get-thread-qos", get_thread_qos),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
