/*
 * Serves a file's bytes from any offset through one descriptor held for the object's life, keeping
 * an open failure until Size or GetBytes is called and can throw it.
 */
#include "HTTPServer/StreamableFile.h"

#include "Utils/SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace PN {

// errno is saved at once, as later calls may overwrite it; fd_ must stay declared before
// openError_, whose initializer reads it.
StreamableFile::StreamableFile(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)), openError_(fd_ < 0 ? errno : 0)
{
}

StreamableFile::~StreamableFile()
{
    if (fd_ >= 0)
        close(fd_);
}

int64_t StreamableFile::Size()
{
    struct stat status;
    if (fd_ < 0)
        throw SystemError("StreamableFile::Size(), fstat", openError_);
    if (fstat(fd_, &status) != 0)
        throw SystemError("StreamableFile::Size(), fstat");
    return status.st_size;
}

int64_t StreamableFile::GetBytes(void* buffer, uint64_t offset, uint64_t count)
{
    // Seek and read share the descriptor's one position, so another thread's seek between them
    // would yield the wrong bytes. An offset past the end gives 0.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        throw SystemError("StreamableFile::GetBytes, lseek", openError_);
    if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        throw SystemError("StreamableFile::GetBytes, lseek");
    // A read may return less than asked before the end (a pipe, a signal);
    // only the end of the file makes the result short.
    uint64_t got = 0;
    while (got < count) {
        const ssize_t n = read(fd_, static_cast<char*>(buffer) + got, count - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError("StreamableFile::GetBytes, read");
        }
        if (n == 0)
            break;
        got += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(got);
}

} // namespace PN
