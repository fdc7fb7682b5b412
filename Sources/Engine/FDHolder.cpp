/*
 * Holds a read-only descriptor together with the device and inode numbers the file had when
 * opened. Assignment and Reset build a second holder first and swap it in, so a failure changes
 * nothing and the old descriptor closes with the temporary.
 */
#include "Engine/FDHolder.h"

#include "Utils/Assert.h"
#include "Utils/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace PN {

FDHolder::FDHolder(const std::string& path) : path_(path)
{
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw SystemError("FDHolder open()");
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        // close may overwrite errno, so the code is saved first.
        const int code = errno;
        close(fd_);
        fd_ = -1;
        throw SystemError("FDHolder fstat()", code);
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
}

// linkPath_ is not copied: two holders would otherwise both delete the file.
FDHolder::FDHolder(const FDHolder& other) : path_(other.path_), device_(other.device_), inode_(other.inode_)
{
    if (other.fd_ >= 0) {
        fd_ = fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0)
            throw SystemError("FDHolder dup()");
    }
}

FDHolder& FDHolder::operator=(const FDHolder& other)
{
    if (this != &other) {
        FDHolder copy(other);
        Swap(copy);
    }
    return *this;
}

FDHolder::~FDHolder()
{
    if (fd_ >= 0)
        close(fd_);
    if (!linkPath_.empty())
        unlink(linkPath_.c_str());
}

void FDHolder::Reset(const std::string& path)
{
    FDHolder opened(path);
    Swap(opened);
}

void FDHolder::Swap(FDHolder& other)
{
    std::swap(fd_, other.fd_);
    std::swap(path_, other.path_);
    std::swap(device_, other.device_);
    std::swap(inode_, other.inode_);
    std::swap(linkPath_, other.linkPath_);
}

bool FDHolder::HasChanged() const
{
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0)
        return true;
    // A file rewritten in place keeps its inode and counts as unchanged.
    return st.st_dev != device_ || st.st_ino != inode_;
}

PN::FDHandle FDHolder::DupFD() const
{
    if (fd_ < 0)
        return PN::FDHandle();
    // The duplicate shares the file offset with fd_, so a seek through one moves the other.
    const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw SystemError("FDHolder::DupFD dup()");
    return PN::FDHandle(fd);
}

std::string FDHolder::FDLinkPath() const
{
    PN_ASSERT(false);
    return linkPath_;
}

} // namespace PN
