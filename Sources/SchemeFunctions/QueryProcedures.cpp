// The simplest procedures: the format table and the system's small facts,
// and the procedures that have nothing to do on this desktop (those called
// placeholders leave one warning naming their native signature).

#include "SchemeFunctions/SystemProcedures.h"

#include "Utils/FileUtils.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Win/SessionFolder.h"
#include "WinInterface/FileTypes.h"

#include <libguile.h>
#include <uuid/uuid.h>
#include <wx/numformatter.h>

#include <mutex>
#include <unistd.h>

namespace PN {
namespace {

// Callers pass the signature as a literal. Those that owe the script a value return #f after this
// call, so the script sees false instead of an error.
void Placeholder(const char* signature)
{
    PN_LOG_WARN << "placeholder " << signature;
}

// ------------------------------------------------------------ queries

SCM openable_file_extensions()
{
    return ToSCM(OpenableFileExtensions());
}

// Accepts a whole path and works on the file name alone. An empty extension skips the table
// lookup, and an empty format becomes #f. In Scheme only #f counts as false, so returning an empty
// string would read as a format that was found.
SCM file_format_for_extension(const char* path)
{
    const std::string extension = LowercaseExtension(PathFileName(path));
    const std::string format = extension.empty() ? std::string() : FileFormatForExtension(extension);
    return format.empty() ? SCM_BOOL_F : ToSCM(format);
}

bool is_file_type_audio(const char* path)
{
    return IsFileTypeAudio(path);
}

// Hands the path back as a Scheme string without looking at the disk, so a path that does not
// exist comes back just the same.
SCM resolve_alias(const char* path)
{
    return ToSCM(path);
}

// Reads the text with the current locale's separators: where '.' groups thousands and ',' marks
// decimals, "1.234,5" gives 1234.5. The success flag of FromString is not passed on, so empty text
// gives 0, the same answer as "0".
double localized_string_to_number(const char* text)
{
    double value = 0;
    wxNumberFormatter::FromString(wxString::FromUTF8(text), &value);
    return value;
}

int cpu_count()
{
    // Counts the processors online now, not those configured. sysconf returns -1 on failure, which
    // becomes 1, so a script can divide by the result or use it as a number of workers.
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

SCM generate_uuid()
{
    uuid_t uuid;
    uuid_generate(uuid);
    // 32 hex digits, 4 hyphens and the terminating zero make 37. uuid_unparse_lower is given no
    // length, so the buffer must not be smaller.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return ToSCM(text);
}

SCM os_version()
{
    return ToSCM(WindowsVersionString());
}

// ------------------------------------------------------------ fixed answers

bool allow_loading_into_tabs() { return false; }
SCM recording_authorization_status() { return scm_from_utf8_symbol("authorized"); }
// The argument is neither called nor kept. A script learns the state from
// recording-authorization-status, which answers the same before and after this call.
void request_recording_authorization(SCM) {}
SCM microphone_mode() { return scm_from_utf8_symbol("standard"); }
void show_microphone_modes_settings() {}
// With #f there is no bookmark to open or close. The start and stop procedures below keep no
// count, so calls to them need not be paired.
SCM make_secure_bookmark(const char*) { return SCM_BOOL_F; }
void start_accessing_bookmark(const char*) {}
void stop_accessing_bookmark(const char*) {}

// ------------------------------------------------------------ placeholders

void log_recording_glitches(const char*) { Placeholder("void log_recording_glitches(const char *)"); }

SCM run_apple_script_at(const char*)
{
    Placeholder("SCM run_apple_script_at(const char *)");
    return SCM_BOOL_F;
}

SCM run_apple_script(const char*)
{
    Placeholder("SCM run_apple_script(const char *)");
    return SCM_BOOL_F;
}

// Shares the Scheme name "from-xml" with the one-argument form below, which forwards here with
// false. Both therefore log the same signature, the one with the flag.
SCM from_xml_flag(const char*, bool)
{
    Placeholder("SCM from_xml(const char *, bool)");
    return SCM_BOOL_F;
}

SCM from_xml(const char* text) { return from_xml_flag(text, false); }

SCM processor_info()
{
    Placeholder("SCM processor_info()");
    return SCM_BOOL_F;
}

SCM vm_stat()
{
    Placeholder("SCM vm_stat()");
    return SCM_BOOL_F;
}

// The name is never read, so the null that dump_fds passes for "no name" is fine here. Code that
// starts using it must handle null first.
void dump_fds_named(const char*) { Placeholder("void dump_fds(const char *)"); }
void dump_fds() { dump_fds_named(nullptr); }

void show_opengl_preferences() { Placeholder("void show_opengl_preferences()"); }

} // namespace

void RegisterQuerySchemeProcedures()
{
    // Static, so the table outlives this call and the lambda below can use it without a capture.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("openable-file-extensions", openable_file_extensions),
        PN_SCHEME_PROCEDURE("file-format-for-extension", file_format_for_extension),
        PN_SCHEME_PROCEDURE("is-file-type-audio", is_file_type_audio),
        PN_SCHEME_PROCEDURE("resolve-alias", resolve_alias),
        PN_SCHEME_PROCEDURE("localized-string-to-number", localized_string_to_number),
        PN_SCHEME_PROCEDURE("cpu-count", cpu_count),
        PN_SCHEME_PROCEDURE("generate-uuid", generate_uuid),
        PN_SCHEME_PROCEDURE("os-version", os_version),
        PN_SCHEME_PROCEDURE("allow-loading-into-tabs", allow_loading_into_tabs),
        PN_SCHEME_PROCEDURE("recording-authorization-status", recording_authorization_status),
        PN_SCHEME_PROCEDURE("request-recording-authorization", request_recording_authorization),
        PN_SCHEME_PROCEDURE("microphone-mode", microphone_mode),
        PN_SCHEME_PROCEDURE("show-microphone-modes-settings", show_microphone_modes_settings),
        PN_SCHEME_PROCEDURE("make-secure-bookmark", make_secure_bookmark),
        PN_SCHEME_PROCEDURE("start-accessing-bookmark", start_accessing_bookmark),
        PN_SCHEME_PROCEDURE("stop-accessing-bookmark", stop_accessing_bookmark),
        PN_SCHEME_PROCEDURE("log-recording-glitches", log_recording_glitches),
        PN_SCHEME_PROCEDURE("run-apple-script-at", run_apple_script_at),
        PN_SCHEME_PROCEDURE("run-apple-script", run_apple_script),
        PN_SCHEME_DISPATCHER("from-xml", "from_xml", &from_xml, &from_xml_flag),
        PN_SCHEME_PROCEDURE("processor-info", processor_info),
        PN_SCHEME_PROCEDURE("vm-stat", vm_stat),
        PN_SCHEME_DISPATCHER("dump-fds", "dump_fds", &dump_fds, &dump_fds_named),
        PN_SCHEME_PROCEDURE("show-opengl-preferences", show_opengl_preferences),
    };
    static std::once_flag once;
    // Later calls do nothing, and a call arriving from another thread during the first waits until
    // that one is done. If registration throws, the flag stays unset and the next call tries
    // again.
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
