/*
 * Calls Scheme procedures and loads Scheme modules from C++, keeping a per-thread stack of the
 * calls in progress for the crash context. RunGuileCall pushes the call site and enters Guile,
 * where GuileCallStep converts the arguments, finds the procedure and passes both to the scripts'
 * handler; the site is popped afterwards, also when a C++ exception passes through. Names are
 * looked up in the module that was current at the latest module load. Errors of a load are raised
 * again once the C++ strings are gone, or turned into a report by CatchGuileErrors.
 */
#include "Utils/GuileUtils/CallGuile.h"

#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/SentryUtils.h"
#include "Utils/TextEncoding.h"

#include <libguile.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <sys/stat.h>

extern "C" int GC_thread_is_registered(void);

namespace PN {
namespace {

struct ThreadCalls {
    std::vector<std::string> stack; // innermost last
    bool registrationChecked = false;
};

ThreadCalls& Calls()
{
    thread_local ThreadCalls calls;
    return calls;
}

std::atomic<SCM> gHandler{nullptr};
std::atomic<SCM> gScriptsModule{nullptr};
std::mutex gHandlerMutex;

SCM Symbol(const char* name)
{
    return scm_from_utf8_symbol(name);
}

// The scripts' "call-with-handler", looked up on first use and protected for
// the life of the process. No lock is held while the lookup may raise.
SCM HandlerProcedure()
{
    SCM handler = gHandler.load(std::memory_order_acquire);
    if (handler)
        return handler;
    // Two threads may both get this far; the first to take the lock protects and stores its value,
    // and both return that one.
    SCM value = LookupSCMValue("call-with-handler");
    std::lock_guard<std::mutex> lock(gHandlerMutex);
    if (!gHandler.load()) {
        scm_gc_protect_object(value);
        gHandler.store(value, std::memory_order_release);
    }
    return gHandler.load();
}

SCM ScriptsModule()
{
    // Until a module load has set it, the current module serves instead.
    SCM module = gScriptsModule.load(std::memory_order_acquire);
    return module ? module : scm_current_module();
}

// Runs in Guile mode. argv needs argc + 1 places: the procedure goes into slot 0 and the converted
// arguments after it, so a call with 2 arguments hands the handler 3 values. The procedure is
// looked up once and then kept in the site.
void GuileCallStep(detail::GuileCall& call)
{
    call.convertArguments(call.arguments, call.argv + 1);
    GuileCallSite& site = *call.site;
    if (!site.procedure)
        site.procedure = LookupSCMValue(site.name);
    call.argv[0] = site.procedure;
    SCM result = scm_call_n(HandlerProcedure(), call.argv, call.argc + 1);
    if (call.convertResult)
        call.convertResult(result, call.slot);
}

bool FileExists(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// Passed to both CatchBody and CatchHandler, so that either can leave its outcome for
// CatchGuileErrors to pick up.
struct CatchContext {
    const std::function<void()>* body;
    std::exception_ptr nativeError;
    std::optional<std::string> report;
};

SCM CatchBody(void* data)
{
    auto* context = static_cast<CatchContext*>(data);
    detail::KeepNativeError(*context->body, context->nativeError);
    return SCM_UNSPECIFIED;
}

SCM CatchHandler(void* data, SCM key, SCM args)
{
    static_cast<CatchContext*>(data)->report = GuileErrorReport(key, args);
    return SCM_BOOL_F;
}

} // namespace

std::string GuileCallSite::Description() const
{
    std::string where;
    if (file && *file) {
        std::string path(file);
        const size_t slash = path.find_last_of("/\\");
        where = (slash == std::string::npos ? path : path.substr(slash + 1)) + ":" + std::to_string(line);
    }
    if (name && *name)
        return where.empty() ? std::string(name) : std::string(name) + " @ " + where;
    return where.empty() ? "some_SCM_function" : where;
}

SCM CallWithHandler(SCM thunk)
{
    AssertGuileMode();
    return scm_call_1(HandlerProcedure(), thunk);
}

SCM LookupSCMValue(const char* name)
{
    AssertGuileMode();
    if (!name || !*name)
        scm_misc_error("LookupSCMValue", "No procedure name given.", SCM_EOL);
    SCM symbol;
    { // no C++ object may be alive when the error below leaves this frame
        const std::string valid = ValidUTF8(name);
        symbol = scm_from_utf8_symboln(valid.data(), valid.size());
    }
    SCM variable = scm_module_variable(ScriptsModule(), symbol);
    if (scm_is_false(variable) || scm_is_false(scm_variable_bound_p(variable)))
        scm_error(Symbol("unbound-variable"), nullptr, "Unbound variable: ~S", scm_list_1(symbol), SCM_BOOL_F);
    return scm_variable_ref(variable);
}

void PushGuileCall(const GuileCallSite& site)
{
    ThreadCalls& calls = Calls();
    if (!calls.registrationChecked) {
        // Set before the check, so a thread is checked once and logged about at most once; the
        // call goes on either way.
        calls.registrationChecked = true;
        if (!GC_thread_is_registered())
            PN_LOG_ERROR << "CallGuile on a GC-unregistered thread while calling \"" << site.Description()
                         << "\". Create the thread with BigStackThread.";
    }
    calls.stack.push_back(site.Description());
    PublishGuileCallStack();
}

void PopGuileCall()
{
    ThreadCalls& calls = Calls();
    if (!calls.stack.empty())
        calls.stack.pop_back();
    PublishGuileCallStack();
}

std::vector<std::string> GuileCallStack()
{
    return Calls().stack;
}

std::string GuileCallStackText(const std::vector<std::string>& stack)
{
    // The text stays within 512 bytes. The 3 is the length of " / ", the 6 that of " / ...": with
    // 500 bytes used and an entry of 20 next, 523 is too long, and the ellipsis makes it 506. From
    // 507 bytes on, even the ellipsis is left out.
    constexpr size_t kLimit = 512;
    std::string text;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (it == stack.rbegin()) {
            if (it->size() > kLimit)
                return it->substr(0, kLimit - 3) + "...";
            text = *it;
        } else if (text.size() + 3 + it->size() <= kLimit) {
            text += " / " + *it;
        } else {
            if (text.size() + 6 <= kLimit)
                text += " / ...";
            break;
        }
    }
    return text;
}

void PublishGuileCallStack()
{
    // The depth handed over is that of the whole stack, even when its text was cut short.
    const auto& stack = Calls().stack;
    if (stack.empty())
        RemoveGuileCrashContext();
    else
        SetGuileCrashContext(GuileCallStackText(stack), stack.size());
}

void LogGuileCallAborted(const GuileCallSite& site)
{
    PN_LOG_ERROR << "Got an unexpected exception calling \"" << site.Description() << "\"";
}

// Positions count from 1; 0 leaves the number out, as a null site leaves out the call.
void LogRawSCMArgument(const GuileCallSite* site, const char* argumentName, int position)
{
    PN::LogMessage message;
    message.Warn().At(__FILE__, __LINE__) << "CallGuile received raw SCM " << argumentName;
    if (position > 0)
        message << " #" << position;
    if (site)
        message << " while calling \"" << site->Description() << "\"";
    message << ". Use ProtectedSCM outside guile mode.";
}

std::string GuileErrorReport(SCM key, SCM args)
{
    std::string report = "Guile exception:\n";
    report += "  Tag: " + (scm_is_symbol(key) ? FromSCM<std::string>(scm_symbol_to_string(key)) : DisplayText(key)) + "\n";
    std::vector<SCM> rest;
    // For ("car" "Bad: ~S" (5) #f) the message line shows "Bad: ~S" with its placeholder unfilled,
    // and the raw lines come from (5) and #f.
    if (scm_is_pair(args)) {
        // (subr message arguments rest): everything after the subr.
        detail::ForEachInList(SCM_CDR(args), 0, "GuileErrorReport", [&](SCM element) { rest.push_back(element); });
        if (!rest.empty() && scm_is_string(rest.front()))
            report += "  Message: " + FromSCM<std::string>(rest.front()) + "\n";
    }
    report += "  Raw arguments:\n";
    for (size_t i = 1; i < rest.size(); ++i)
        report += "    " + DisplayText(rest[i]) + "\n";
    return report;
}

std::optional<std::string> CatchGuileErrors(const std::function<void()>& f)
{
    AssertGuileMode();
    CatchContext context{&f, nullptr, std::nullopt};
    // The key #t catches every Scheme throw. A C++ exception kept by the body is rethrown only
    // after this returns, when Guile's own catch frames have been left.
    scm_c_catch(SCM_BOOL_T, CatchBody, &context, CatchHandler, &context, nullptr, nullptr);
    if (context.nativeError)
        std::rethrow_exception(context.nativeError);
    return context.report;
}

std::optional<std::string> CatchGuileErrorsInGuile(const std::function<void()>& f)
{
    std::optional<std::string> report;
    WithGuile([&] { report = CatchGuileErrors(f); });
    return report;
}

namespace {

// The file to load: the compiled form first, the source as the fallback.
std::string ModuleFile(const std::string& folder, const std::string& name, bool& compiled)
{
    // The architecture's own folder goes before the plain "go" one. For folder "/s" and name "m"
    // the last resort is "/s/m.scm", returned without a check, so a missing file surfaces as the
    // loader's error.
    for (const std::string& sub : {"go-" + BuildArchitecture(), std::string("go")}) {
        std::string path = folder + "/" + sub + "/" + name + ".go";
        if (FileExists(path)) {
            compiled = true;
            return path;
        }
    }
    compiled = false;
    return folder + "/" + name + ".scm";
}

// An error in the loaded file must not jump over the paths built here.
void LoadModuleFile(const std::string& folder, const std::string& name)
{
    RaiseAfterDestruction([&] {
        bool compiled = false;
        const std::string path = ModuleFile(folder, name, compiled);
        CatchSchemeError([&, file = ToSCM(path)] {
            if (compiled)
                scm_load_compiled_with_vm(file);
            else
                scm_primitive_load(file);
        });
    });
}

} // namespace

void LoadSchemeModuleFrom(const std::string& folder, const std::string& name)
{
    AssertGuileMode();
    // Stored before the load, so that lookups made while the file runs already use this module.
    gScriptsModule.store(scm_current_module(), std::memory_order_release);
    LoadModuleFile(folder, name);
}

void LoadSchemeModule(const std::string& name)
{
    AssertGuileMode();
    gScriptsModule.store(scm_current_module(), std::memory_order_release);
    RaiseAfterDestruction([&] {
        // The folder's text lives in this frame: the load's error is raised after it.
        const std::string folder = ScmDirectory();
        CatchSchemeError([&] { LoadModuleFile(folder, name); });
    });
}

std::optional<std::string> LoadSchemeModuleCatchingFrom(const std::string& folder, const std::string& name)
{
    std::optional<std::string> report = CatchGuileErrors([&] { LoadSchemeModuleFrom(folder, name); });
    if (report && report->empty())
        return std::nullopt;
    return report;
}

std::optional<std::string> LoadSchemeModuleCatching(const std::string& name)
{
    // ScmDirectory runs before the catch is set up, so a failure of its own does not end up in the
    // report.
    return LoadSchemeModuleCatchingFrom(ScmDirectory(), name);
}

ProtectedSCM EvalSchemeString(const std::string& expression)
{
    // Carries the value out of Guile mode; it keeps its initial state if the evaluation does not
    // finish.
    ProtectedSCM result;
    WithGuile([&] {
        SCM value = scm_eval_string_in_module(ToSCM(expression), ScriptsModule());
        result = ProtectedSCM(value);
    });
    return result;
}

namespace detail {

SCM UnspecifiedSCM()
{
    return SCM_UNSPECIFIED;
}

void NoteRawArguments(const GuileCallSite& site, const bool* raw, size_t count)
{
    if (IsInGuileMode())
        return;
    for (size_t i = 0; i < count; ++i)
        if (raw[i]) {
            // Logged before the assertion, which is not told the argument or the call. The
            // position is i + 1 because 0 means no number.
            LogRawSCMArgument(&site, "argument", static_cast<int>(i + 1));
            AssertGuileMode();
        }
}

bool RunGuileCall(GuileCall& call)
{
    PushGuileCall(*call.site);
    bool completed = false;
    // Without the catch, an exception would leave its site on the thread's stack, and later crash
    // contexts would list a call that had already ended.
    try {
        completed = WithGuile([&call] { GuileCallStep(call); });
    } catch (...) {
        PopGuileCall();
        throw;
    }
    PopGuileCall();
    if (!completed)
        LogGuileCallAborted(*call.site);
    return completed;
}

} // namespace detail
} // namespace PN
