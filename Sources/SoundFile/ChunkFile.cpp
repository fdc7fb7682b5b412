#include "SoundFile/ChunkFile.h"

#include "Utils/Logging.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {

FDHandle OpenChunkFile(const std::string& path, int flags, int mode)
{
    return FDHandle(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

FDHandle OpenForRewrite(const std::string& path, int64_t& length)
{
    FDHandle file = OpenChunkFile(path, O_RDWR);
    if (!file.Valid())
        throw std::runtime_error("could not open file");
    length = FileLength(file.FD(), "could not open file");
    return file;
}

void CloseChunkFile(FDHandle& file)
{
    if (file.Valid() && ::close(file.Release()) != 0)
        throw std::runtime_error("could not write");
}

bool FailedAppending(FDHandle& file, int64_t originalLength, const std::string& path, const char* what,
                     const std::exception& error, std::string* errorText)
{
    if (file.Valid() && originalLength >= 0 && ::ftruncate(file.FD(), originalLength) != 0)
        PN_LOG_WARN << "Could not restore the length of " << path;
    PN_LOG_ERROR << "Failed writing " << what << " metadata, " << error;
    if (errorText)
        *errorText = error.what();
    return false;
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
