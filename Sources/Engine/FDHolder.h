#pragma once
// Keeps one file open for as long as a document needs it (the movie a
// document was opened from or linked to), so that readers can take their own
// descriptors even after the file was renamed or deleted. The file is known by
// its device and inode numbers at opening, which tell a replaced file apart.
// Main thread only.

#include "Utils/FDHandle.h"

#include <string>
#include <sys/types.h>

namespace PN {

class FDHolder {
public:
    // Closed.
    FDHolder() = default;
    // Opens read-only; throws SystemError "FDHolder open()" or "FDHolder fstat()".
    explicit FDHolder(const std::string& path);
    // Duplicates the other's descriptor (SystemError "FDHolder dup()"); the link path stays empty.
    FDHolder(const FDHolder& other);
    FDHolder& operator=(const FDHolder& other);
    ~FDHolder();

    // Opens `path` first, so a failure leaves this holder as it was.
    void Reset(const std::string& path);
    void Swap(FDHolder& other);

    bool IsOpen() const { return fd_ >= 0; }
    int FD() const { return fd_; }
    const std::string& Path() const { return path_; }
    // The path no longer names the file that was opened (or names nothing).
    bool HasChanged() const;
    // An owned duplicate, empty when closed; SystemError "FDHolder::DupFD dup()".
    PN::FDHandle DupFD() const;
    // Never set on this system: asking is a logic error, reported.
    std::string FDLinkPath() const;

private:
    int fd_ = -1;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // When set, the file it names is deleted with the holder.
    std::string linkPath_;
};

} // namespace PN
