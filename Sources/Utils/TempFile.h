#pragma once
// Temporary files: making them, deleting them when their owner lets go, and
// moving a finished one over its destination.
//
//   auto temp = MakeTempPathFor(destination);   // "song.tmp.wav" beside it
//   … write temp->path …
//   if (!PN::ReplaceItem(destination, temp)) … // temp is deleted when `temp` goes

#include <boost/shared_ptr.hpp>
#include <string>
#include <utility>

// Deletes the file at `path` when the last reference goes, unless disarmed;
// with `removeParent` it then removes the containing folder when that is empty.
// Failures of either removal are ignored. The file is never opened here.
class TempFileCleaner {
public:
    TempFileCleaner(std::string filePath, bool removeParentFolder)
        : path(std::move(filePath)), removeParent(removeParentFolder)
    {
    }
    ~TempFileCleaner();
    TempFileCleaner(const TempFileCleaner&) = delete;
    TempFileCleaner& operator=(const TempFileCleaner&) = delete;

    void Disarm() { armed = false; }

    const std::string path;
    bool armed = true;
    const bool removeParent;
};

using TempFileCleanerPtr = boost::shared_ptr<TempFileCleaner>;

// The cleaner for a unique temporary sibling of `destination` (only the name is
// chosen; the caller creates the file).
TempFileCleanerPtr MakeTempPathFor(const std::string& destination);

namespace PN {

TempFileCleanerPtr MakeTempFileCleaner(const std::string& path, bool removeParent);

// Creates a new empty file "tmp_XXXXXX" (mode 0600) in the temporary folder and
// returns its path; the caller deletes it. Throws SystemError "MakeTempFile(), mkstemp".
std::string MakeTempFile();

// Moves the finished temporary file over `destination`, keeping the permission
// bits (and, when allowed, the owner) of an existing destination. Equal paths
// succeed at once. A failure is written to standard output and gives false; the
// temporary file is then left for its cleaner.
bool ReplaceItem(const std::string& destination, const TempFileCleanerPtr& temporary);

} // namespace PN
