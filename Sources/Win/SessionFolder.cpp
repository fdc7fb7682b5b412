#include "Win/SessionFolder.h"

#include "Utils/Assert.h"
#include "Utils/DirectoryIterator.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "Utils/StdoutArchive.h"
#include "Utils/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {

namespace {

std::string sessionFolder;
PN::FDHandle sessionLockFile;

// Byte 0 of a session's "lock" file is locked through an open file
// description (OFD lock): unlike a classic fcntl lock it also conflicts with a
// second descriptor of this very process, so a run never takes itself for dead.
bool LockFirstByte(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

std::string RandomSuffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += letters[pick(generator)];
    return suffix;
}

} // namespace

std::string WindowsVersionString()
{
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "Linux";
}

namespace {

// Moves the staged folder to root/"Session.<suffix>" without replacing
// anything there; returns the new path.
std::string MoveIntoRoot(const std::string& staging, const std::string& root, std::string suffix)
{
    for (int attempt = 0; attempt < 100; ++attempt, suffix = RandomSuffix()) {
        const std::string target = root + "/Session." + suffix;
        if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            break;
        // A file system without no-replace renames: a plain rename can only
        // replace an empty folder, and session folders are never empty.
        if (!PathExists(target) && rename(staging.c_str(), target.c_str()) == 0)
            return target;
        if (errno != EEXIST && errno != ENOTEMPTY)
            break;
    }
    throw SystemError("CreateSessionFolder, rename");
}

} // namespace

std::string PreferencesFolder()
{
    return AppSupportFolder() + "/Peltrane/Preferences";
}

void CreateSessionFolder(const char* base, bool archiveOutput)
{
    PN_ASSERT(sessionFolder.empty());
    std::string root;
    if (base) {
        root = std::string(base) + "/Peltrane Sessions";
    } else {
        root = AppSupportFolder() + "/Peltrane";
        if (!IsDirectory(root))
            PN::MakeDir(root);
        root += "/Sessions";
    }
    if (!IsDirectory(root))
        PN::MakeDir(root);

    // The folder is made and locked beside the root and only then moved in:
    // another run listing the root must never see it without its lock.
    std::string staging = PN::ParentPath(root) + "/.Peltrane Session.XXXXXX";
    if (!mkdtemp(staging.data()))
        throw SystemError(errno == EEXIST ? "CreateSessionFolder, mktemp" : "MakeDir, mkdir");
    PN::FDHandle fd(open((staging + "/lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    auto abandon = [&staging, &fd] {
        fd = PN::FDHandle();
        unlink((staging + "/lock").c_str());
        rmdir(staging.c_str());
    };
    if (!fd.Valid()) {
        SystemError error("CreateSessionFolder, open");
        abandon();
        throw error;
    }
    if (!LockFirstByte(fd.FD(), F_WRLCK)) {
        WindowsError error("CreateSessionFolder, LockFile");
        abandon();
        throw error;
    }
    std::string folder;
    try {
        folder = MoveIntoRoot(staging, root, staging.substr(staging.size() - 6));
    } catch (...) {
        abandon();
        throw;
    }
    sessionFolder = folder;
    sessionLockFile = std::move(fd);
    static bool hookRegistered = false;
    if (!hookRegistered) {
        hookRegistered = true;
        atexit(CloseSessionFolder);
    }
    if (archiveOutput && PN::ArchiveStdout())
        PN::RedirectStdoutToArchive(sessionFolder, WindowsVersionString());
}

const std::string& SessionFolder()
{
    PN_ASSERT(!sessionFolder.empty());
    return sessionFolder;
}

bool HasSessionFolder()
{
    return !sessionFolder.empty();
}

void DeleteSessionFolder(const std::string& folder)
{
    try {
        PN::RemoveAllFiles(folder);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Failed to remove the session folder: " << e;
        // Only its presence counts.
        const PN::FDHandle finished(open((folder + "/finished").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
}

void UnlockSessionLock()
{
    if (!sessionLockFile.Valid())
        return;
    if (!LockFirstByte(sessionLockFile.FD(), F_UNLCK))
        PN::ArchivedOutput() << "UnlockFile failed" << std::endl;
    sessionLockFile = PN::FDHandle();
}

void CloseSessionFolder()
{
    UnlockSessionLock();
    if (!sessionFolder.empty())
        DeleteSessionFolder(sessionFolder);
}

std::vector<std::string> DeadSessionFolders()
{
    std::vector<std::pair<time_t, std::string>> dead;
    PN::DirectoryIterator it(PN::ParentPath(SessionFolder()));
    std::string path;
    bool isDirectory = false;
    while (it.Next(path, isDirectory)) {
        if (!isDirectory)
            continue;
        if (IsRegularFile(path + "/finished")) {
            DeleteSessionFolder(path);
        } else if (IsRegularFile(path + "/lock")) {
            const PN::FDHandle fd(open((path + "/lock").c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd.Valid())
                continue;
            // A shared lock is refused while a live run holds its exclusive one;
            // closing the descriptor drops the lock taken here.
            if (LockFirstByte(fd.FD(), F_RDLCK)) {
                struct stat st {};
                if (stat(path.c_str(), &st) != 0)
                    throw SystemError("stat", errno);
                dead.emplace_back(st.st_mtime, path);
            }
        } else {
            DeleteSessionFolder(path);
        }
    }
    std::sort(dead.begin(), dead.end());
    std::vector<std::string> paths;
    for (auto& entry : dead)
        paths.push_back(std::move(entry.second));
    return paths;
}

} // namespace PN
