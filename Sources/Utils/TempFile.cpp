#include "Utils/TempFile.h"

#include "Utils/CacheFolder.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/SystemError.h"

#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TempFileCleaner::~TempFileCleaner()
{
    if (!armed)
        return;
    unlink(path.c_str());
    if (removeParent)
        rmdir(PN::ParentPath(path).c_str()); // only succeeds when empty
}

TempFileCleanerPtr MakeTempPathFor(const std::string& destination)
{
    return PN::MakeTempFileCleaner(PN::UniquePath(PN::TempSiblingPath(destination)), false);
}

namespace PN {
namespace {

void ReportReplaceFailure(const char* context, int code)
{
    const std::string text = WindowsError(context, code).what();
    fprintf(stdout, "%s\n", text.c_str());
    fflush(stdout);
}

// Flushes the file's bytes so that a crash right after the rename cannot leave
// an empty or partial file under the destination's name.
void SyncFile(const std::string& path)
{
    FDHandle file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Valid())
        fsync(file.FD());
}

// Copies `from` to a new temporary sibling of `destination` (for a temporary
// file on another file system) and returns its path, or empty with errno set.
std::string CopyBeside(const std::string& from, const std::string& destination, mode_t mode)
{
    FDHandle in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        return {};
    std::string target = UniquePath(TempSiblingPath(destination));
    FDHandle out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!out.Valid())
        return {};
    try {
        CopyFileContents(in.FD(), out.FD(), from);
    } catch (const SystemError& error) {
        unlink(target.c_str());
        errno = error.Code();
        return {};
    }
    if (fsync(out.FD()) != 0) {
        const int code = errno;
        unlink(target.c_str());
        errno = code;
        return {};
    }
    return target;
}

} // namespace

TempFileCleanerPtr MakeTempFileCleaner(const std::string& path, bool removeParent)
{
    return boost::make_shared<TempFileCleaner>(path, removeParent);
}

std::string MakeTempFile()
{
    std::string path = TempPath() + "tmp_XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        throw SystemError("MakeTempFile(), mkstemp");
    close(fd);
    return path;
}

bool ReplaceItem(const std::string& destination, const TempFileCleanerPtr& temporary)
{
    const std::string& from = temporary->path;
    if (from == destination)
        return true;

    struct stat target;
    const bool replacing = stat(destination.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    const char* context = replacing ? "ReplaceItem" : "rename";
    if (replacing) {
        // A replacement keeps what the user set on the file they had.
        if (chmod(from.c_str(), target.st_mode & 07777) != 0) {
            ReportReplaceFailure(context, errno);
            return false;
        }
        if (chown(from.c_str(), target.st_uid, target.st_gid) != 0) {
            // Only the owner's own files can be given away; keep ours.
        }
    }
    SyncFile(from);
    if (rename(from.c_str(), destination.c_str()) == 0)
        return true;
    if (errno != EXDEV) {
        ReportReplaceFailure(context, errno);
        return false;
    }

    // The temporary file lives on another file system: copy it beside the
    // destination first, so the final step is still one rename.
    struct stat source;
    const mode_t mode = stat(from.c_str(), &source) == 0 ? (source.st_mode & 07777) : 0600;
    const std::string copy = CopyBeside(from, destination, mode);
    if (copy.empty()) {
        ReportReplaceFailure(context, errno);
        return false;
    }
    if (rename(copy.c_str(), destination.c_str()) != 0) {
        const int code = errno;
        unlink(copy.c_str());
        ReportReplaceFailure(context, code);
        return false;
    }
    unlink(from.c_str());
    return true;
}

} // namespace PN
