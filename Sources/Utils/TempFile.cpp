#include "Utils/TempFile.h"

#include "Utils/CacheFolder.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/StdoutArchive.h"
#include "Utils/SystemError.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <dirent.h>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    // made again by someone else): only our own file is deleted. A claimed
    // file without a name goes when its descriptor is closed.
    if (!path.empty() && (!file.Valid() || NameLeadsTo(path, file.FD())))
        unlink(path.c_str());
    // The record of its name (`pending`) goes after this, with the member.
    if (removeParent)
        rmdir(PN::ParentPath(path).c_str()); // only succeeds when empty
}

std::string TempFileCleaner::Name() const
{
    return path.empty() ? destination + " (unfinished)" : path;
}

namespace {

// ".peltrane-save.<pid>.<random>.partial": hidden, and with a prefix and a
// suffix no user gives a file, so that the form alone sets our files apart;
// the process id lets a later save tell a killed save's file from a live one.
constexpr char kTempPrefix[] = ".peltrane-save.";
constexpr char kTempSuffix[] = ".partial";
constexpr size_t kRandomLength = 8;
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

std::string FolderOf(const std::string& path)
{
    const std::string folder = ParentPath(path);
    return folder.empty() ? "." : folder;
}

// A fresh path of our form in `folder`.
std::string TempNameIn(const std::string& folder)
{
    return folder + "/" + kTempPrefix + std::to_string(getpid()) + "." + RandomName() + kTempSuffix;
}

bool IsRandomPart(std::string_view text)
{
    if (text.size() != kRandomLength)
        return false;
    for (char c : text)
        if (std::string_view(kNameCharacters).find(c) == std::string_view::npos)
            return false;
    return true;
}

// Pending saves. While a save's temporary file has a name, a record
// "<pid>.<random>.pending" in the folder TrackPendingSaves was given holds
// the absolute path of the folder that name is in, and the saving process
// holds the record's lock. A save killed then leaves both; the next start
// finds the record and tidies that folder, which otherwise only a later save
// into the same folder would do.
constexpr char kRecordSuffix[] = ".pending";

std::mutex gRecordFolderLock;
std::string gRecordFolder; // empty: saves keep no records

std::string AbsoluteFolder(const std::string& folder)
{
    if (char* resolved = realpath(folder.c_str(), nullptr)) {
        std::string text = resolved;
        free(resolved);
        return text;
    }
    if (!folder.empty() && folder[0] == '/')
        return folder;
    std::string here(PATH_MAX, '\0');
    if (!getcwd(here.data(), here.size()))
        return {};
    here.resize(strlen(here.c_str()));
    return here + "/" + folder;
}

} // namespace

class PendingSaveRecord {
public:
    PendingSaveRecord(std::string path, FDHandle file) : path_(std::move(path)), file_(std::move(file)) {}
    ~PendingSaveRecord()
    {
        if (NameLeadsTo(path_, file_.FD()))
            unlink(path_.c_str());
    }
    PendingSaveRecord(const PendingSaveRecord&) = delete;
    PendingSaveRecord& operator=(const PendingSaveRecord&) = delete;
    int FD() const { return file_.FD(); }

private:
    std::string path_;
    FDHandle file_; // locked; closed after the name went
};

namespace {

// The record for a name about to be made in `folder`; null when saves keep no
// records or this one cannot be made (the save goes ahead: only the tidying
// at the next start is lost).
std::shared_ptr<PendingSaveRecord> RecordPendingSave(const std::string& folder)
{
    std::string records;
    {
        std::lock_guard<std::mutex> lock(gRecordFolderLock);
        records = gRecordFolder;
    }
    if (records.empty())
        return {};
    const std::string absolute = AbsoluteFolder(folder);
    if (absolute.empty())
        return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = records + "/" + std::to_string(getpid()) + "." + RandomName() + kRecordSuffix;
        FDHandle file(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.Valid()) {
            if (errno == EEXIST)
                continue;
            PN_LOG_WARN << "No record of the save into " << absolute << ": " << strerror(errno);
            return {};
        }
        auto record = std::make_shared<PendingSaveRecord>(path, std::move(file));
        try {
            if (flock(record->FD(), LOCK_EX) != 0)
                throw SystemError("flock " + path);
            WriteFully(record->FD(), absolute.data(), absolute.size(), path);
        } catch (const SystemError& e) {
            PN_LOG_WARN << "No record of the save into " << absolute << ": " << e.what();
            return {}; // the record goes with it
        }
        return record;
    }
    return {};
}

// "<pid>.<random>.pending", the pid to `pid`.
bool IsRecordName(const std::string& name, long* pid)
{
    const std::string_view suffix = kRecordSuffix;
    std::string_view text = name;
    if (text.size() <= suffix.size() || text.substr(text.size() - suffix.size()) != suffix)
        return false;
    text.remove_suffix(suffix.size());
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 9 || text[0] == '0' || !IsRandomPart(text.substr(dot + 1)))
        return false;
    long number = 0;
    for (char c : text.substr(0, dot)) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    *pid = number;
    return true;
}

// Like `mkdir -p`, each folder made private.
bool MakeFolders(const std::string& folder)
{
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    return IsDirectory(folder);
}

bool InGroup(gid_t group)
{
    if (group == getegid())
        return true;
    std::vector<gid_t> groups(size_t(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(int(groups.size()), groups.data());
    groups.resize(size_t(std::max(count, 0)));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Whether the user has marked the file read-only. The mode bits decide, not
// access(W_OK): replacing a file by rename needs only the folder's write
// permission, and root passes every access check, so the bits are the one
// record of the owner's wish. The owner's bit counts for the owner (root
// included), the group's for the group, the others' for the others; root
// saving another user's file follows the file while anyone may write it.
bool MarkedReadOnly(const struct stat& status)
{
    const uid_t user = geteuid();
    if (status.st_uid == user)
        return !(status.st_mode & S_IWUSR);
    if (user == 0)
        return !(status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
    if (InGroup(status.st_gid))
        return !(status.st_mode & S_IWGRP);
    return !(status.st_mode & S_IWOTH);
}

// What a destination that is no regular file is, for the refusal.
std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

std::string UserName(uid_t user)
{
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(user);
}

std::string GroupName(gid_t group)
{
    struct group entry, *found = nullptr;
    char buffer[4096];
    if (getgrgid_r(group, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->gr_name;
    return std::to_string(group);
}

// The new file replaces the destination under its name, so it must have the
// destination's owner and group: gives them to it where this process may
// (root saving a user's file), and otherwise refuses. Replacing anyway would
// quietly take another user's file over (and change who may read or write
// it); writing into it in place instead would lose the old file whole to a
// kill or a full disk. `fd` is the new file, or below 0 with `from` its name.
void KeepOwnership(const std::string& path, const struct stat& destination, int fd, const std::string& from)
{
    struct stat made;
    auto look = [&] { return fd >= 0 ? fstat(fd, &made) : stat(from.c_str(), &made); };
    if (look() != 0)
        throw SystemError("KeepOwnership, stat " + (fd >= 0 ? path : from));
    if (made.st_uid == destination.st_uid && made.st_gid == destination.st_gid)
        return;
    // Whether the system allowed it, the second look tells.
    [[maybe_unused]] const int given = fd >= 0 ? fchown(fd, destination.st_uid, destination.st_gid)
                                               : chown(from.c_str(), destination.st_uid, destination.st_gid);
    if (look() != 0)
        throw SystemError("KeepOwnership, stat " + (fd >= 0 ? path : from));
    if (made.st_uid != destination.st_uid)
        throw DestinationRefused("'" + path + "' belongs to another user (" + UserName(destination.st_uid) +
                                     "), and saving would make it " + UserName(made.st_uid) +
                                     "'s, so it was not replaced.",
                                 EPERM);
    if (made.st_gid != destination.st_gid)
        throw DestinationRefused("'" + path + "' is in the group " + GroupName(destination.st_gid) +
                                     ", and saving would move it to the group " + GroupName(made.st_gid) +
                                     ", so it was not replaced.",
                                 EPERM);
}

// RefuseUnsafeDestination, and then for an existing destination the owner
// and group given to the claimed file `fd` (KeepOwnership).
void RefuseUnsafeReplacement(const std::string& path, int fd)
{
    PN::RefuseUnsafeDestination(path);
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        KeepOwnership(path, status, fd, {});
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
    } catch (const DestinationRefused&) {
        errno = EACCES;
        return {};
    }
}

// Gives a claimed file without a name one of our form beside `target`, so
// that it can be renamed over the destination. The link is made through the
// descriptor: no name leads to the file before this.
bool NameClaimedFile(TempFileCleaner& temporary, const std::string& target)
{
    const std::string folder = FolderOf(target);
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(temporary.file.FD());
    // Made before the name, so that no kill leaves a name without one.
    if (!temporary.pending)
        temporary.pending = RecordPendingSave(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TempNameIn(folder);
        int made = linkat(AT_FDCWD, byDescriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (made != 0 && errno == ENOENT)
            // No /proc: the descriptor itself, which needs more privilege.
            made = linkat(temporary.file.FD(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (made == 0) {
            temporary.path = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

TempFileCleanerPtr LockClaimed(FDHandle file, const std::string& path, const std::string& destination)
{
    if (flock(file.FD(), LOCK_EX) != 0)
        throw SystemError("ClaimTempSibling, flock " + (path.empty() ? FolderOf(destination) : path));
    return boost::make_shared<TempFileCleaner>(path, std::move(file), destination);
}

} // namespace

TempFileCleanerPtr MakeTempFileCleaner(const std::string& path, bool removeParent)
{
    return boost::make_shared<TempFileCleaner>(path, removeParent);
}

bool IsTempFileName(const std::string& name, long* pid)
{
    const std::string_view prefix = kTempPrefix, suffix = kTempSuffix;
    std::string_view text = name;
    if (text.size() <= prefix.size() + suffix.size() || text.substr(0, prefix.size()) != prefix ||
        text.substr(text.size() - suffix.size()) != suffix)
        return false;
    text = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 9 || text[0] == '0' || !IsRandomPart(text.substr(dot + 1)))
        return false;
    long number = 0;
    for (char c : text.substr(0, dot)) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    if (pid)
        *pid = number;
    return true;
}

namespace {

// Whether the process of that id, not this one, has ended (one of another
// user's counts as alive: it cannot be asked).
bool ProcessHasEnded(long pid)
{
    return pid != getpid() && kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The file at `path`, opened without following a link, when it is this
// user's regular file and nobody holds its lock (a save in progress does):
// then it stays locked by the handle. An invalid handle otherwise.
FDHandle OpenAbandonedFile(const std::string& path, struct stat& status)
{
    FDHandle file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.Valid() || fstat(file.FD(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        flock(file.FD(), LOCK_EX | LOCK_NB) != 0)
        return FDHandle();
    return file;
}

} // namespace

int RemoveAbandonedTempFiles(const std::string& folder)
{
    DIR* listing = opendir(folder.empty() ? "." : folder.c_str());
    if (!listing)
        return 0;
    int removed = 0;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        long pid = 0;
        // A live process (or one of another user) may still be saving.
        if (!IsTempFileName(name, &pid) || !ProcessHasEnded(pid))
            continue;
        const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + name;
        struct stat status;
        const FDHandle file = OpenAbandonedFile(path, status);
        if (!file.Valid())
            continue;
        if (NameLeadsTo(path, file.FD()) && unlink(path.c_str()) == 0) {
            PN_LOG_INFO << "Removed " << path << ", left by an interrupted save";
            ++removed;
        }
    }
    closedir(listing);
    return removed;
}

int TrackPendingSaves(const std::string& recordFolder)
{
    if (recordFolder.empty()) {
        std::lock_guard<std::mutex> lock(gRecordFolderLock);
        gRecordFolder.clear();
        return 0;
    }
    if (!MakeFolders(recordFolder)) {
        PN_LOG_WARN << "Saves keep no records: " << recordFolder << ": " << strerror(errno);
        return 0;
    }
    int removed = 0;
    if (DIR* listing = opendir(recordFolder.c_str())) {
        std::set<std::string> swept;
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            long pid = 0;
            // A record is a save in progress while its process lives (it
            // may not hold the lock yet) or anyone holds the lock (the
            // process id may have been reused).
            if (!IsRecordName(name, &pid) || !ProcessHasEnded(pid))
                continue;
            const std::string path = recordFolder + "/" + name;
            struct stat status;
            const FDHandle file = OpenAbandonedFile(path, status);
            if (!file.Valid() || status.st_size > PATH_MAX)
                continue;
            std::string folder(size_t(status.st_size), '\0');
            if (pread(file.FD(), folder.data(), folder.size(), 0) != ssize_t(folder.size()))
                continue;
            // Only absolute paths are written; the folder's own checks decide what goes.
            if (!folder.empty() && folder[0] == '/' && swept.insert(folder).second)
                removed += RemoveAbandonedTempFiles(folder);
            if (NameLeadsTo(path, file.FD()))
                unlink(path.c_str());
        }
        closedir(listing);
    }
    std::lock_guard<std::mutex> lock(gRecordFolderLock);
    gRecordFolder = recordFolder;
    return removed;
}

std::string ResolveSaveDestination(const std::string& path)
{
    std::string at = path;
    // The kernel's own limit on links followed in one lookup.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat status;
        if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return at;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(at.c_str(), target.data(), target.size());
        if (length <= 0 || size_t(length) >= target.size())
            throw SystemError("ResolveSaveDestination, readlink " + at, length < 0 ? errno : ENAMETOOLONG);
        target.resize(size_t(length));
        const std::string folder = ParentPath(at);
        at = target[0] == '/' || folder.empty() ? target : folder + "/" + target;
    }
    throw SystemError("ResolveSaveDestination " + path, ELOOP);
}

void RefuseUnsafeDestination(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return;
    // A rename would put a regular file where the pipe, the device or the
    // folder was, and (for root) a device node is gone for good.
    if (!S_ISREG(status.st_mode))
        throw DestinationRefused("'" + path + "' is " + KindOf(status.st_mode) +
                                     ", not a regular file, so nothing was saved there.",
                                 EEXIST);
    if (MarkedReadOnly(status))
        throw DestinationRefused("'" + path + "' is read-only, so it was not replaced.");
    // A rename gives the destination's name a new file and leaves the other
    // names with the old one: the save would split what the user joined.
    if (status.st_nlink > 1)
        throw DestinationRefused("'" + path + "' has " + std::to_string(status.st_nlink - 1) +
                                 " other name(s) (hard links), which saving would leave with the old contents, "
                                 "so it was not replaced.",
                                 EMLINK);
}

TempFileCleanerPtr ClaimNamedTempSibling(const std::string& destination)
{
    const std::string target = ResolveSaveDestination(destination);
    const std::string folder = FolderOf(target);
    RemoveAbandonedTempFiles(folder);
    // Made before the name, so that no kill leaves a name without one.
    std::shared_ptr<PendingSaveRecord> record = RecordPendingSave(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = TempNameIn(folder);
        FDHandle file(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file.Valid()) {
            if (errno == EEXIST)
                continue;
            throw SystemError("ClaimTempSibling, open " + path);
        }
        TempFileCleanerPtr claimed = LockClaimed(std::move(file), path, target);
        claimed->pending = std::move(record);
        // After the claim: a folder that cannot take the new file is the
        // first thing to say. The claimed file goes with the exception.
        RefuseUnsafeReplacement(target, claimed->file.FD());
        return claimed;
    }
    throw SystemError("ClaimTempSibling, open " + folder + "/" + kTempPrefix + "…", EEXIST);
}

TempFileCleanerPtr ClaimTempSibling(const std::string& destination)
{
    const std::string target = ResolveSaveDestination(destination);
    const std::string folder = FolderOf(target);
    RemoveAbandonedTempFiles(folder);
    FDHandle file(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (!file.Valid()) {
        // A file system (or a kernel) without unnamed files.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return ClaimNamedTempSibling(destination);
        throw SystemError("ClaimTempSibling, open " + folder);
    }
    TempFileCleanerPtr claimed = LockClaimed(std::move(file), {}, target);
    // After the claim, as above.
    RefuseUnsafeReplacement(target, claimed->file.FD());
    return claimed;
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
    if (temporary->path == destination)
        return true;
    const int fd = temporary->file.Valid() ? temporary->file.FD() : -1;
    // The file behind a symbolic link is replaced, never the link.
    std::string target;
    const std::string& from = temporary->path;
    struct stat existing;
    bool replacing = false;
    try {
        target = ResolveSaveDestination(destination);
        RefuseUnsafeDestination(target);
        replacing = stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
        // A replacement keeps what the user set on the file they had: its
        // owner and group first, since a change of owner clears the set-id
        // bits that the mode then restores.
        if (replacing)
            KeepOwnership(target, existing, fd, from);
    } catch (const SystemError& e) {
        ReportReplaceFailure("ReplaceItem", e.Code());
        return false;
    } catch (const DestinationRefused& e) {
        ArchivedOutput() << e.what() << std::endl;
        errno = e.Code();
        return false;
    }

    const char* context = replacing ? "ReplaceItem" : "rename";
    if (replacing) {
        const mode_t mode = existing.st_mode & 07777;
        if ((fd >= 0 ? fchmod(fd, mode) : chmod(from.c_str(), mode)) != 0) {
            ReportReplaceFailure(context, errno);
            return false;
        }
    }
    if (fd >= 0) {
        if (fsync(fd) != 0) {
            ReportReplaceFailure(context, errno);
            return false;
        }
        // Only now, complete and flushed, does the file get a name; a kill
        // from here to the rename leaves one that a later save recognises.
        if (from.empty() && !NameClaimedFile(*temporary, target)) {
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
    if (rename(from.c_str(), target.c_str()) == 0) {
        temporary->Disarm();
        temporary->pending.reset(); // the name is gone
        if (!SyncFolder(ParentPath(target)))
            PN_LOG_WARN << "Could not flush the folder of " << target << ": " << strerror(errno);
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
    const TempFileCleanerPtr copy = CopyBeside(from, target, mode);
    if (!copy) {
        ReportReplaceFailure(context, errno);
        return false;
    }
    if (!ReplaceItem(target, copy))
        return false;
    unlink(from.c_str());
    temporary->Disarm();
    return true;
}

void PublishFileContents(const std::string& destination, const std::string& bytes)
{
    const TempFileCleanerPtr temporary = ClaimTempSibling(destination);
    WriteFully(temporary->file.FD(), bytes.data(), bytes.size(), temporary->Name());
    if (!ReplaceItem(destination, temporary))
        throw SystemError("PublishFileContents, rename");
}

} // namespace PN
