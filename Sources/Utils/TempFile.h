#pragma once
// Temporary files: making them, deleting them when their owner lets go, and
// moving a finished one over its destination.
//
//   auto temp = PN::ClaimTempSibling(destination); // "song.tmp-Xq3k9Z.wav", open
//   … write through temp->file …
//   if (!PN::ReplaceItem(destination, temp)) …     // temp is deleted when `temp` goes
//
// A claimed sibling is written only through its descriptor: its name is never
// opened again, so nothing another process does to the folder can send our
// bytes elsewhere or mix theirs into ours.

#include "Utils/FDHandle.h"

#include <boost/shared_ptr.hpp>
#include <string>
#include <utility>

namespace PN {

// Deletes the file at `path` when the last reference goes, unless disarmed;
// with `removeParent` it then removes the containing folder when that is empty.
// Failures of either removal are ignored. A claimed file (one with a valid
// `file`) is deleted only while the name still leads to that file.
class TempFileCleaner {
public:
    TempFileCleaner(std::string filePath, bool removeParentFolder)
        : path(std::move(filePath)), removeParent(removeParentFolder)
    {
    }
    TempFileCleaner(std::string filePath, PN::FDHandle claimed)
        : path(std::move(filePath)), removeParent(false), file(std::move(claimed))
    {
    }
    ~TempFileCleaner();
    TempFileCleaner(const TempFileCleaner&) = delete;
    TempFileCleaner& operator=(const TempFileCleaner&) = delete;

    void Disarm() { armed = false; }

    const std::string path;
    bool armed = true;
    const bool removeParent;
    // Open for reading and writing, and locked (flock) for as long as it is
    // open, which tells a later save that the file is still in use.
    PN::FDHandle file;
};

using TempFileCleanerPtr = boost::shared_ptr<TempFileCleaner>;

TempFileCleanerPtr MakeTempFileCleaner(const std::string& path, bool removeParent);

// Creates a new empty sibling of `destination` named "<stem>.tmp-XXXXXX<.ext>"
// with O_CREAT|O_EXCL (another random name when one is taken), mode 0666 less
// the umask, and returns it open and locked. First removes what interrupted
// saves of the same destination left (see RemoveLeftoverTempSiblings). Throws
// SystemError "ClaimTempSibling, open" (with the folder's reason: not
// writable, full, missing) when no name can be claimed.
TempFileCleanerPtr ClaimTempSibling(const std::string& destination);

// Deletes the temporary siblings of `destination` that an earlier save left:
// only names of ClaimTempSibling's pattern, only regular files of this user,
// and only when no live process holds the file's lock. Returns how many went.
int RemoveLeftoverTempSiblings(const std::string& destination);

// Flushes a folder's entries, so that a rename into it survives a power loss.
// False (errno set) when the folder cannot be opened or synced.
bool SyncFolder(const std::string& folder);

// Creates a new empty file "tmp_XXXXXX" (mode 0600) in the temporary folder and
// returns its path; the caller deletes it. Throws SystemError "MakeTempFile(), mkstemp".
std::string MakeTempFile();

// Moves the finished temporary file over `destination`, keeping the permission
// bits (and, when allowed, the owner) of an existing destination: flushes the
// file, renames it and flushes the folder. A claimed file is flushed and
// changed through its descriptor. Equal paths succeed at once. On success the
// cleaner is disarmed. A failure is written to standard output and gives false
// with errno set; the temporary file is then left for its cleaner.
bool ReplaceItem(const std::string& destination, const TempFileCleanerPtr& temporary);

// The whole of `bytes` as the new content of `destination`, through a claimed
// sibling and ReplaceItem, so that a reader sees the old file or the new one,
// never part of either. Throws SystemError; the destination is then untouched
// and the sibling removed.
void PublishFileContents(const std::string& destination, const std::string& bytes);

} // namespace PN
