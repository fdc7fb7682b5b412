#include "SoundFile/ChunkFile.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {

ChunkFile::ChunkFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}

ChunkFile::~ChunkFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ChunkFile& ChunkFile::operator=(ChunkFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void ChunkFile::Close()
{
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        throw std::runtime_error("could not write");
}

int64_t SeekTo(int fd, int64_t offset)
{
    const off_t at = ::lseek(fd, off_t(offset), SEEK_SET);
    if (at < 0)
        throw std::runtime_error("could not seek");
    return at;
}

int64_t FileLength(int fd, const char* context)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        throw std::runtime_error(context);
    return status.st_size;
}

} // namespace PN
