/*
 * Opens, closes and hands over a file descriptor, with -1 standing for none held.
 */
#include "Utils/FDHandle.h"

#include "Utils/Assert.h"
#include "Utils/SystemError.h"

#include <fcntl.h>
#include <unistd.h>

namespace PN {

FDHandle::FDHandle(const char* path, int flags, int mode) : fd_(open(path, flags | O_CLOEXEC, mode))
{
    if (fd_ < 0)
        throw SystemError("FDHandle::FDHandle open()");
}

FDHandle::~FDHandle()
{
    if (fd_ >= 0)
        close(fd_);
}

FDHandle& FDHandle::operator=(FDHandle&& other) noexcept
{
    // Without this test a self-move would close the descriptor and leave the handle empty.
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int FDHandle::FD() const
{
    PN_ASSERT(Valid());
    return fd_;
}

} // namespace PN
