// Whole files as Scheme strings of one character per byte.

#include "SchemeFunctions/ServiceProcedures.h"

#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"

#include <libguile.h>

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {
namespace {

// Files of the /proc kind report no size, so the read goes on to the end.
std::string ReadWholeFile(const std::string& path)
{
    const FDHandle fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return {};
    std::string bytes;
    char buffer[65536];
    while (size_t got = ReadFully(fd.FD(), buffer, sizeof buffer, path))
        bytes.append(buffer, got);
    return bytes;
}

SCM read_file(const char* path)
{
    std::string bytes;
    try {
        bytes = ReadWholeFile(path);
    } catch (const std::exception& e) {
        // The scripts read optional files this way: a failure reads as nothing.
        PN_LOG_ERROR << "read-file " << path << ": " << e;
        bytes.clear();
    }
    return BytesToSCM(bytes);
}

// One byte per character; a code above a byte's range is 255.
std::string SaturatedBytes(SCM text)
{
    if (!scm_is_string(text))
        scm_wrong_type_arg_msg("write-file", 2, text, "string");
    const size_t length = scm_c_string_length(text);
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        const scm_t_wchar code = SCM_CHAR(scm_c_string_ref(text, i));
        bytes[i] = static_cast<char>(code > 0xFF ? 0xFF : code);
    }
    return bytes;
}

// The bytes replace the file through a sibling, so a failed write leaves the
// old file whole; as before, the scripts see no error.
void write_file(const char* path, SCM text)
{
    const std::string bytes = CatchSchemeError([&] { return SaturatedBytes(text); });
    std::string destination = path;
    // A link keeps pointing at the file it named, which is what gets the bytes.
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
        if (char* real = realpath(path, nullptr)) {
            destination = real;
            free(real);
        }
    try {
        PublishFileContents(destination, bytes);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "write-file " << path << ": " << e;
    }
}

} // namespace

void RegisterFileSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("read-file", read_file),
        PN_SCHEME_PROCEDURE("write-file", write_file),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
