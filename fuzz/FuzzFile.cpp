/*
 * Copies a byte buffer into an anonymous memory file, whose /proc path names it only while the
 * object holds the descriptor open.
 */
#include "FuzzFile.h"

#include <cstdlib>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PN::Fuzz {

MemoryFile::MemoryFile(const uint8_t* data, size_t size) : fd_(::memfd_create("fuzz", MFD_CLOEXEC))
{
    if (fd_ < 0)
        std::abort();
    // write may accept fewer bytes than asked, so each pass resumes at the first unwritten one.
    for (size_t done = 0; done < size;) {
        const ssize_t put = ::write(fd_, data + done, size - done);
        if (put <= 0)
            std::abort();
        done += size_t(put);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() { ::close(fd_); }

std::string MemoryFile::Contents() const
{
    struct stat status;
    if (::fstat(fd_, &status) != 0)
        std::abort();
    std::string bytes(size_t(status.st_size), '\0');
    // Reads from offset 0 without moving the descriptor's own position.
    if (::pread(fd_, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()))
        std::abort();
    return bytes;
}

} // namespace PN::Fuzz
