/*
 * Holds the process-wide cache folder, makes uniquely named files in it and tells whether a file
 * system has room for a write. The folder is a single string that starts as TempPath();
 * MakeCacheFile reads it anew on each call. Both HasRoomFor overloads only fetch the figures and
 * leave the decision to RoomLeaves.
 */
#include "Utils/CacheFolder.h"

#include "Utils/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace PN {

namespace {

std::string& CacheFolderText()
{
    static std::string folder = TempPath();
    return folder;
}
// Forces the string to be built during static initialisation, so TMPDIR is read then and not at
// the first use.
const bool kCacheFolderMadeAtStartup = (CacheFolderText(), true);

char RandomCapital()
{
    // One generator a thread, so no lock is needed.
    thread_local std::minstd_rand generator{std::random_device{}()};
    return static_cast<char>('A' + generator() % 26);
}

bool RoomLeaves(const struct statvfs& room, int64_t bytes)
{
    const int64_t free = static_cast<int64_t>(room.f_bavail) * static_cast<int64_t>(room.f_frsize);
    const int64_t size = static_cast<int64_t>(room.f_blocks) * static_cast<int64_t>(room.f_frsize);
    // A small file system (a memory disk) keeps a sixteenth.
    const int64_t reserve = std::min(kCacheRoomReserve, size / 16);
    // With 256 MiB in all, 16 MiB must stay free; from 1 GiB up it is 64 MiB. A negative `bytes`
    // counts as zero.
    if (free - std::max<int64_t>(bytes, 0) >= reserve)
        return true;
    // No system call failed here, so errno must be set by hand.
    errno = ENOSPC;
    return false;
}

} // namespace

bool HasRoomFor(int fd, int64_t bytes)
{
    struct statvfs room;
    return ::fstatvfs(fd, &room) == 0 && RoomLeaves(room, bytes);
}

bool HasRoomFor(const std::string& path, int64_t bytes)
{
    struct statvfs room;
    return ::statvfs(path.c_str(), &room) == 0 && RoomLeaves(room, bytes);
}

std::string TempPath()
{
    std::string folder = "/tmp";
    if (const char* env = getenv("TMPDIR"); env && *env) {
        struct stat st;
        if (stat(env, &st) == 0 && S_ISDIR(st.st_mode))
            folder = env;
    }
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

void SetCacheFolder(const std::string& folder)
{
    if (folder != CacheFolderText())
        CacheFolderText() = folder;
}

const std::string& CacheFolder()
{
    return CacheFolderText();
}

std::string MakeCacheFile(const std::string& name, int& fd)
{
    std::string path = CacheFolder();
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name + "_";
    for (int i = 0; i < 6; ++i)
        path += RandomCapital();
    // mkostemp replaces these six characters in place, so `path` then holds the real name.
    path += "XXXXXX";
    const int opened = mkostemp(path.data(), O_CLOEXEC);
    if (opened < 0)
        throw SystemError("MakeCacheFile(), _open");
    fd = opened;
    return path;
}

} // namespace PN
