#include "SoundFile/ChunkFile.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {

FDHandle OpenChunkFile(const std::string& path, int flags, int mode)
{
    return FDHandle(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

void CloseChunkFile(FDHandle& file)
{
    if (file.Valid() && ::close(file.Release()) != 0)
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
