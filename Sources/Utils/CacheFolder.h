#pragma once
// The folder in which sample cache files and other throw-away files are made.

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

} // namespace PN
