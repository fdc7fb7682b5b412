// The Scheme procedures of the output archive and the scripts' diagnostics.

#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/StdoutArchive.h"

#include <libguile.h>
#include <mutex>

namespace PN {
namespace {

// The scripts' thread-dump procedure, protected from the collector while kept.
SCM threadDumpFunction = SCM_BOOL_F;

// Where standard output goes: the archive's path, or #f when it is not archived.
SCM stdout_filename()
{
    const std::string& path = StdoutArchivePath();
    return path.empty() ? SCM_BOOL_F : scm_from_utf8_string(path.c_str());
}

void set_thread_dump_function(SCM function)
{
    // Protect before releasing the old one, which may be the same value;
    // immediates (#f) need neither.
    if (!SCM_IMP(function))
        scm_gc_protect_object(function);
    if (!SCM_IMP(threadDumpFunction))
        scm_gc_unprotect_object(threadDumpFunction);
    threadDumpFunction = function;
}

// #f until the scripts set one.
SCM thread_dump_function()
{
    return threadDumpFunction;
}

// Prints the interpreter's usual report of an error and returns.
void caught_an_exception(SCM key, SCM arguments)
{
    scm_handle_by_message_noexit(nullptr, key, arguments);
}

} // namespace

void RegisterStdoutArchiveSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("stdout-filename", stdout_filename),
        PN_SCHEME_PROCEDURE("set-thread-dump-function", set_thread_dump_function),
        PN_SCHEME_PROCEDURE("thread-dump-function", thread_dump_function),
        PN_SCHEME_PROCEDURE("caught-an-exception", caught_an_exception),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
