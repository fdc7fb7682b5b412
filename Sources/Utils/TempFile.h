#pragma once
// Temporary files: making them, deleting them when their owner lets go, and
// moving a finished one over its destination.
//
//   auto temp = PN::ClaimTempSibling(destination); // a new file, open, no name yet
//   … write through temp->file …
//   if (!PN::ReplaceItem(destination, temp)) …     // temp is deleted when `temp` goes
//
// A claimed sibling is written only through its descriptor: its name is never
// opened again, so nothing another process does to the folder can send our
// bytes elsewhere or mix theirs into ours.
//
// A save never touches a file it did not make. The new file has no name
// until it is complete (O_TMPFILE); it gets one only for the rename, and where
// the file system cannot make unnamed files, from the start. That name,
// ".peltrane-save.<process id>.<8 letters or digits>.partial", is one no user
// picks, and a later save removes a file of that name only when the process it
// names is gone and nobody holds its lock. While a save has such a name, a
// record of its folder waits in the program's own folder (TrackPendingSaves),
// so that the next start tidies a folder that no save comes back to.

#include "Utils/FDHandle.h"

#include <boost/shared_ptr.hpp>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace PN {

// A save refused because replacing the file would lose what the user set up:
// the file is marked read-only, it has other names (hard links) that would
// keep the old contents, it is no regular file (a folder, a named pipe, a
// device) or it belongs to someone a new file could not be given to. The
// text is the sentence to show.
class DestinationRefused : public std::runtime_error {
public:
    explicit DestinationRefused(const std::string& text, int code = EACCES) : std::runtime_error(text), code_(code)
    {
    }
    // As a system error would say it: EACCES (read-only), EMLINK (hard
    // links), EEXIST (no regular file), EPERM (owner or group).
    int Code() const { return code_; }

private:
    int code_;
};

// Deletes the file at `path` when the last reference goes, unless disarmed;
// with `removeParent` it then removes the containing folder when that is empty.
// Failures of either removal are ignored. A claimed file (one with a valid
// `file`) is deleted only while the name still leads to that file; one that
// never got a name goes with its descriptor.
class PendingSaveRecord;

class TempFileCleaner {
public:
    TempFileCleaner(std::string filePath, bool removeParentFolder)
        : path(std::move(filePath)), removeParent(removeParentFolder)
    {
    }
    // A claimed file for `destinationPath`; `filePath` is empty while it has no name.
    TempFileCleaner(std::string filePath, PN::FDHandle claimed, std::string destinationPath)
        : path(std::move(filePath)), destination(std::move(destinationPath)), removeParent(false),
          file(std::move(claimed))
    {
    }
    ~TempFileCleaner();
    TempFileCleaner(const TempFileCleaner&) = delete;
    TempFileCleaner& operator=(const TempFileCleaner&) = delete;

    void Disarm() { armed = false; }

    // How messages name the file: its path, or while it has none, what it
    // is going to be ("/m/song.wav (unfinished)").
    std::string Name() const;

    // The file's name on disk; empty while a claimed file has none.
    std::string path;
    // For a claimed file: the file it will replace, symbolic links followed.
    const std::string destination;
    bool armed = true;
    const bool removeParent;
    // Open for reading and writing, and locked (flock) for as long as it is
    // open, which tells a later save that the file is still in use.
    PN::FDHandle file;
    // While the file has a name: the record of its folder for the next start.
    std::shared_ptr<PendingSaveRecord> pending;
};

using TempFileCleanerPtr = boost::shared_ptr<TempFileCleaner>;

TempFileCleanerPtr MakeTempFileCleaner(const std::string& path, bool removeParent);

// Creates a new empty file, mode 0666 less the umask, in the folder of the
// file `destination` leads to (a symbolic link is followed, so that the save
// updates the file and the link stays), and returns it open and locked. The
// file has no name (O_TMPFILE) where the file system allows; elsewhere it is
// ClaimNamedTempSibling's. First removes what killed saves left in that folder
// (RemoveAbandonedTempFiles). Throws DestinationRefused for a destination
// that must not be replaced (RefuseUnsafeDestination, or one whose owner or
// group the new file cannot be given: replacing it would hand another
// user's file to this one), SystemError
// "ClaimTempSibling, open <folder>" (not writable, full, missing) when no file
// can be made.
TempFileCleanerPtr ClaimTempSibling(const std::string& destination);

// The same, always with a name of the recognisable form claimed with
// O_CREAT|O_EXCL (another random part when one is taken): for file systems
// without unnamed files, and for a library that can only open by name.
TempFileCleanerPtr ClaimNamedTempSibling(const std::string& destination);

// The file a save of `path` replaces: `path` with symbolic links followed
// (the last target, which need not exist yet). Throws SystemError on a loop.
std::string ResolveSaveDestination(const std::string& path);

// Throws DestinationRefused when something at `path` (already resolved)
// exists and replacing it would lose what the user set: it is no regular
// file, it is marked read-only, or it has other hard links.
void RefuseUnsafeDestination(const std::string& path);

// Whether `name` (a file name, no folder) has the form of this program's
// temporary files; the process id it carries goes to `pid`.
bool IsTempFileName(const std::string& name, long* pid = nullptr);

// Deletes in `folder` the temporary files that killed saves left: only names
// of IsTempFileName's form, only regular files of this user, only when the
// process named is gone and no process holds the file's lock. Returns how
// many went.
int RemoveAbandonedTempFiles(const std::string& folder);

// From now on every save records, in `recordFolder` (made, mode 0700, when
// missing), the folder in which it has a named temporary file, for as long as
// it has one; first removes the leftovers of the saves whose processes ended
// with their records still there (RemoveAbandonedTempFiles in each folder
// named). Start-up calls it with a folder of the user's own; until then saves
// keep no records, and an empty `recordFolder` ends them. Returns how many
// leftovers went; a folder that cannot be made is logged and leaves saves
// unrecorded.
int TrackPendingSaves(const std::string& recordFolder);

// Flushes a folder's entries, so that a rename into it survives a power loss.
// False (errno set) when the folder cannot be opened or synced.
bool SyncFolder(const std::string& folder);

// Creates a new empty file "tmp_XXXXXX" (mode 0600) in the temporary folder and
// returns its path; the caller deletes it. Throws SystemError "MakeTempFile(), mkstemp".
std::string MakeTempFile();

// Moves the finished temporary file over `destination` (symbolic links
// followed), keeping the owner, the group and the permission bits of an
// existing destination: flushes the file, names an unnamed one, renames it
// and flushes the folder. A claimed file is flushed and changed through its
// descriptor. Equal paths succeed at once. On success the cleaner is
// disarmed. A failure (a destination that became read-only, gained hard
// links or is no regular file meanwhile gives EACCES, EMLINK or EEXIST; one
// whose owner or group the new file cannot be given, EPERM) is written to
// standard output and gives false with errno set; the temporary file is then
// left for its cleaner.
bool ReplaceItem(const std::string& destination, const TempFileCleanerPtr& temporary);

// The whole of `bytes` as the new content of `destination`, through a claimed
// sibling and ReplaceItem, so that a reader sees the old file or the new one,
// never part of either. Throws SystemError; the destination is then untouched
// and the sibling removed.
void PublishFileContents(const std::string& destination, const std::string& bytes);

} // namespace PN
