#pragma once
// Calls from native code into the Scheme scripts.
//
//   bool ok = PN::CallGuile<bool>("document-should-close", documentId);
//   PN::CallGuile("player-stopped", documentId);                 // no result
//   PN::CallGuile(PN::GuileCallSite(procedure.Get()), text, flags); // a procedure held as a value
//
// Every call works from the main thread and from threads registered with the
// collector, in Guile mode or not. The arguments are converted with ToSCM, the
// procedure is called through the scripts' "call-with-handler" (so Scheme
// errors are handled on the Scheme side) and the result converted with FromSCM.
// A call that does not complete (an unbound name, an error escaping the
// handler, a result of the wrong type) never throws: the interpreter prints
// its error, "Got an unexpected exception calling "<site>"" is logged, and the
// result type's default comes back (0, false, 0.0, "", a GuileSymbol named
// "default-guile-symbol", a null ProtectedSCM, the unspecified value for SCM).
//
// While a call runs, its site is on the thread's call stack, published to the
// crash reporter's "guile" context innermost first.

#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/ProtectedSCM.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace PN {

// What every call into Scheme carries: the procedure (by name, or as a value)
// and the native caller's place.
struct GuileCallSite {
    // A procedure named by its top-level name.
    GuileCallSite(const char* name, std::source_location location = std::source_location::current())
        : name(name), file(location.file_name()), function(location.function_name()), line(location.line()),
          column(location.column())
    {
    }
    // A procedure held as a value; `name` (may be null) only describes it.
    explicit GuileCallSite(SCM procedure, const char* name = nullptr,
                           std::source_location location = std::source_location::current())
        : procedure(procedure), name(name), file(location.file_name()), function(location.function_name()),
          line(location.line()), column(location.column())
    {
    }

    // The name followed by " @ file:line", or the place alone, or "some_SCM_function".
    std::string Description() const;

    SCM procedure = nullptr; // filled by the lookup when the call names the procedure
    const char* name = nullptr;
    const char* file = nullptr;
    const char* function = nullptr;
    uint32_t line = 0;
    uint32_t column = 0;
};

// Always true: every call goes through "call-with-handler".
inline bool UseCallWithHandler() { return true; }

// In Guile mode: (call-with-handler thunk).
SCM CallWithHandler(SCM thunk);

// In Guile mode: the value of the top-level variable `name` of the scripts'
// module (where LoadSchemeModule loaded them; before that, the current
// module). An unbound name raises the interpreter's unbound-variable error.
SCM LookupSCMValue(const char* name);

void PushGuileCall(const GuileCallSite& site);
void PopGuileCall();
// The thread's call stack, innermost last.
std::vector<std::string> GuileCallStack();
// The context text for a call stack: innermost first, joined with " / ",
// at most 512 characters.
std::string GuileCallStackText(const std::vector<std::string>& stack);
void PublishGuileCallStack();

void LogGuileCallAborted(const GuileCallSite& site);
// site may be null; position <= 0 means none.
void LogRawSCMArgument(const GuileCallSite* site, const char* argumentName, int position);

// In Guile mode: runs f under a catch of every Scheme throw (f must keep
// native exceptions inside). Returns the error report, or nothing.
std::optional<std::string> CatchGuileErrors(const std::function<void()>& f);
// The same, entering Guile mode around it.
std::optional<std::string> CatchGuileErrorsInGuile(const std::function<void()>& f);
// The report text for a throw's key and arguments.
std::string GuileErrorReport(SCM key, SCM args);

// Loads the scripts' module `name` from the scripts folder: the compiled
// go-<arch>/<name>.go, else go/<name>.go, else the source <name>.scm. In Guile
// mode; a failure raises the interpreter's error.
void LoadSchemeModule(const std::string& name);
// The same from a given folder (tests and tools use their own).
void LoadSchemeModuleFrom(const std::string& folder, const std::string& name);
// Either of the two under a catch of every throw; the report when one came.
std::optional<std::string> LoadSchemeModuleCatching(const std::string& name);
std::optional<std::string> LoadSchemeModuleCatchingFrom(const std::string& folder, const std::string& name);

// Evaluates a Scheme expression (in Guile mode or not).
ProtectedSCM EvalSchemeString(const std::string& expression);

namespace detail {

SCM UnspecifiedSCM();

struct GuileCall {
    GuileCallSite* site;
    SCM* argv;   // argv[0] is the procedure, then the arguments
    size_t argc; // arguments, not counting the procedure
    void (*convertArguments)(const void* arguments, SCM* out);
    const void* arguments;
    void (*convertResult)(SCM value, void* slot); // null: no result
    void* slot;
};

// Push, Guile-mode step, pop; logs an aborted call. True when it completed.
bool RunGuileCall(GuileCall& call);

template <typename R>
R DefaultGuileResult()
{
    if constexpr (std::is_same_v<R, SCM>)
        return UnspecifiedSCM();
    else
        return R();
}

template <typename T>
constexpr bool kIsRawSCM = std::is_same_v<std::remove_cvref_t<T>, SCM>;

void NoteRawArguments(const GuileCallSite& site, const bool* raw, size_t count);

} // namespace detail

template <typename R = void, typename... Args>
R CallGuile(const GuileCallSite& callSite, const Args&... args)
{
    GuileCallSite site = callSite;
    if constexpr ((detail::kIsRawSCM<Args> || ...)) {
        const bool raw[] = {detail::kIsRawSCM<Args>...};
        detail::NoteRawArguments(site, raw, sizeof...(Args));
    }
    using Refs = std::tuple<const Args&...>;
    Refs refs(args...);
    // On this stack, so that the collector sees the converted arguments.
    SCM argv[sizeof...(Args) + 1] = {};
    detail::GuileCall call{&site, argv, sizeof...(Args),
                           [](const void* arguments, SCM* out) {
                               std::apply([out](const auto&... a) {
                                   size_t i = 0;
                                   ((out[i++] = ToSCM(a)), ...);
                               },
                                          *static_cast<const Refs*>(arguments));
                           },
                           &refs, nullptr, nullptr};
    if constexpr (std::is_void_v<R>) {
        detail::RunGuileCall(call);
    } else {
        R result = detail::DefaultGuileResult<R>();
        call.convertResult = [](SCM value, void* slot) { *static_cast<R*>(slot) = FromSCM<R>(value, 0, "CallGuile"); };
        call.slot = &result;
        detail::RunGuileCall(call);
        return result;
    }
}

} // namespace PN
