#pragma once
// The folder in which sample cache files and other throw-away files are made.

#include <cstdint>
#include <string>

namespace PN {

// The system temporary folder ($TMPDIR when it names a folder, else /tmp), ending in "/".
std::string TempPath();

// Start-up points this at the session folder; until then it is TempPath().
// Set it before any cache file is made: it has no lock.
void SetCacheFolder(const std::string& folder);
const std::string& CacheFolder();

// Creates a new file "<cache folder>/<name>_<6 letters><6 characters>" opened
// read-write (mode 0600, created exclusively) and returns its path; the open
// descriptor goes to `fd` and belongs to the caller.
// Throws SystemError "MakeCacheFile(), _open".
std::string MakeCacheFile(const std::string& name, int& fd);

// What a cache or store of ours leaves free on its file system for everything
// else that writes there (the system, the graphics driver's own caches, the
// user's saves): a cache that would eat into it is not written. A file
// system of less than 16 times this keeps a sixteenth of its size.
constexpr int64_t kCacheRoomReserve = int64_t(64) << 20;
// Whether the file system of the open file `fd`, or of the folder `path`,
// can take `bytes` more and keep the reserve free. False, with errno set
// (ENOSPC when the room is short), also when the room cannot be had.
bool HasRoomFor(int fd, int64_t bytes);
bool HasRoomFor(const std::string& path, int64_t bytes);

} // namespace PN
