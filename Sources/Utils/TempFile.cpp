#include "Utils/TempFile.h"

#include "Utils/CacheFolder.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/StdoutArchive.h"
#include "Utils/SystemError.h"

#include <boost/make_shared.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True while `path` names the very file open at `fd`.
bool NameLeadsTo(const std::string& path, int fd)
{
    struct stat named, open;
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && SameFile(named, open);
}

} // namespace

TempFileCleaner::~TempFileCleaner()
{
    if (!armed)
        return;
    // A claimed file's name may have been taken over since (moved away and
    // made again by someone else): only our own file is deleted.
    if (!file.Valid() || NameLeadsTo(path, file.FD()))
        unlink(path.c_str());
    if (removeParent)
        rmdir(PN::ParentPath(path).c_str()); // only succeeds when empty
}

namespace {

constexpr char kTempMark[] = ".tmp-";
constexpr size_t kRandomLength = 6;
constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

void ReportReplaceFailure(const char* context, int code)
{
    const std::string text = WindowsError(context, code).what();
    ArchivedOutput() << text << std::endl;
    errno = code;
}

std::string RandomName()
{
    unsigned char bytes[kRandomLength];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        // Early in boot: any changing value will do, the open below decides.
        uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                        (uint64_t(getpid()) << 32);
        for (unsigned char& b : bytes) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string name;
    for (unsigned char b : bytes)
        name += kNameCharacters[b % (sizeof kNameCharacters - 1)];
    return name;
}

// "<stem>.tmp-" and "<.ext>" of the destination's siblings: the random part
// goes between them so that the extension stays last.
std::pair<std::string, std::string> SiblingNameParts(const std::string& destination)
{
    const std::string stem = PathWithoutExtension(destination);
    return {stem + kTempMark, destination.substr(stem.size())};
}

bool IsRandomPart(const std::string& text)
{
    if (text.size() != kRandomLength)
        return false;
    for (char c : text)
        if (std::string_view(kNameCharacters).find(c) == std::string_view::npos)
            return false;
    return true;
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
// file on another file system); null with errno set on failure.
TempFileCleanerPtr CopyBeside(const std::string& from, const std::string& destination, mode_t mode)
{
    FDHandle in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        return {};
    try {
        TempFileCleanerPtr target = ClaimTempSibling(destination);
        CopyFileContents(in.FD(), target->file.FD(), from);
        if (fchmod(target->file.FD(), mode) != 0)
            throw SystemError("CopyBeside, fchmod");
        return target;
    } catch (const SystemError& error) {
        errno = error.Code();
        return {};
    }
}

} // namespace

TempFileCleanerPtr MakeTempFileCleaner(const std::string& path, bool removeParent)
{
    return boost::make_shared<TempFileCleaner>(path, removeParent);
}

int RemoveLeftoverTempSiblings(const std::string& destination)
{
    const auto [prefix, suffix] = SiblingNameParts(PathFileName(destination));
    std::string folder = ParentPath(destination);
    if (folder.empty())
        folder = ".";
    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return 0;
    int removed = 0;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kRandomLength + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
            !IsRandomPart(name.substr(prefix.size(), kRandomLength)))
            continue;
        const std::string path = folder + "/" + name;
        FDHandle file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status;
        if (!file.Valid() || fstat(file.FD(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != geteuid())
            continue;
        // A save in progress holds the lock; a killed one released it when it died.
        if (flock(file.FD(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (NameLeadsTo(path, file.FD()) && unlink(path.c_str()) == 0) {
            PN_LOG_INFO << "Removed " << path << ", left by an interrupted save";
            ++removed;
        }
    }
    closedir(listing);
    return removed;
}

TempFileCleanerPtr ClaimTempSibling(const std::string& destination)
{
    RemoveLeftoverTempSiblings(destination);
    const auto [prefix, suffix] = SiblingNameParts(destination);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = prefix + RandomName() + suffix;
        FDHandle file(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!file.Valid()) {
            if (errno == EEXIST)
                continue;
            throw SystemError("ClaimTempSibling, open " + path);
        }
        // Between the create and the lock another save may have taken the
        // file for a leftover and deleted it: then it is no longer ours to use.
        struct stat status;
        if (flock(file.FD(), LOCK_EX) != 0 || fstat(file.FD(), &status) != 0)
            throw SystemError("ClaimTempSibling, flock " + path);
        if (status.st_nlink == 0)
            continue;
        return boost::make_shared<TempFileCleaner>(path, std::move(file));
    }
    throw SystemError("ClaimTempSibling, open " + prefix + "XXXXXX" + suffix, EEXIST);
}

bool SyncFolder(const std::string& folder)
{
    FDHandle handle(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return handle.Valid() && fsync(handle.FD()) == 0;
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
    const int fd = temporary->file.Valid() ? temporary->file.FD() : -1;

    struct stat target;
    const bool replacing = stat(destination.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    const char* context = replacing ? "ReplaceItem" : "rename";
    if (replacing) {
        // A replacement keeps what the user set on the file they had.
        const mode_t mode = target.st_mode & 07777;
        if ((fd >= 0 ? fchmod(fd, mode) : chmod(from.c_str(), mode)) != 0) {
            ReportReplaceFailure(context, errno);
            return false;
        }
        if ((fd >= 0 ? fchown(fd, target.st_uid, target.st_gid) : chown(from.c_str(), target.st_uid, target.st_gid)) !=
            0) {
            // Only the owner's own files can be given away; keep ours.
        }
    }
    if (fd >= 0) {
        if (fsync(fd) != 0) {
            ReportReplaceFailure(context, errno);
            return false;
        }
        // The name must still be ours: renaming whatever now has it would
        // publish someone else's file.
        if (!NameLeadsTo(from, fd)) {
            ReportReplaceFailure(context, ENOENT);
            return false;
        }
    } else {
        SyncFile(from);
    }
    if (rename(from.c_str(), destination.c_str()) == 0) {
        temporary->Disarm();
        if (!SyncFolder(ParentPath(destination)))
            PN_LOG_WARN << "Could not flush the folder of " << destination << ": " << strerror(errno);
        return true;
    }
    if (errno != EXDEV || fd >= 0) {
        ReportReplaceFailure(context, errno);
        return false;
    }

    // The temporary file lives on another file system: copy it beside the
    // destination first, so the final step is still one rename.
    struct stat source;
    const mode_t mode = stat(from.c_str(), &source) == 0 ? (source.st_mode & 07777) : 0600;
    const TempFileCleanerPtr copy = CopyBeside(from, destination, mode);
    if (!copy) {
        ReportReplaceFailure(context, errno);
        return false;
    }
    if (!ReplaceItem(destination, copy))
        return false;
    unlink(from.c_str());
    temporary->Disarm();
    return true;
}

void PublishFileContents(const std::string& destination, const std::string& bytes)
{
    const TempFileCleanerPtr temporary = ClaimTempSibling(destination);
    WriteFully(temporary->file.FD(), bytes.data(), bytes.size(), temporary->path);
    if (!ReplaceItem(destination, temporary))
        throw SystemError("PublishFileContents, rename");
}

} // namespace PN
