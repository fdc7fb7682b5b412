#include "FileFormats/Video/FDAVIO.h"

#include "FileFormats/Video/FFmpegUtils.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace PN {

namespace {
constexpr int kBufferSize = 0x8000;

// FFmpeg 6.1 made the write callback's buffer const; 5.1 passes it mutable.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WriteBuffer = const uint8_t*;
#else
using WriteBuffer = uint8_t*;
#endif
} // namespace

FDAVIO::FDAVIO(int fd, bool writable) : fd_(fd)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer)
        ThrowIfAVError("av_malloc", AVERROR(ENOMEM));
    context_ = avio_alloc_context(buffer, kBufferSize, writable ? 1 : 0, this, Read, writable ? +[](void* opaque, WriteBuffer buffer, int size) { return Write(opaque, buffer, size); } : nullptr,
                                  reinterpret_cast<int64_t (*)(void*, int64_t, int)>(Seek));
    if (!context_) {
        av_free(buffer);
        ThrowIfAVError("avio_alloc_context", AVERROR(ENOMEM));
    }
}

FDAVIO::~FDAVIO()
{
    if (context_) {
        avio_flush(context_);
        // FFmpeg may have replaced the buffer; free the one it holds now.
        av_freep(&context_->buffer);
        avio_context_free(&context_);
    }
}

int FDAVIO::Read(void* opaque, unsigned char* buffer, int size)
{
    auto* self = static_cast<FDAVIO*>(opaque);
    ssize_t n;
    do
        n = pread(self->fd_, buffer, static_cast<size_t>(size), self->position_);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return AVERROR_EOF;
    self->position_ += n;
    return static_cast<int>(n);
}

int FDAVIO::Write(void* opaque, const unsigned char* buffer, int size)
{
    auto* self = static_cast<FDAVIO*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = pwrite(self->fd_, buffer + done, static_cast<size_t>(size - done), self->position_);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        self->position_ += n;
        done += static_cast<int>(n);
    }
    return done;
}

long long FDAVIO::Seek(void* opaque, long long offset, int whence)
{
    auto* self = static_cast<FDAVIO*>(opaque);
    auto fileSize = [self]() -> long long {
        struct stat status;
        return fstat(self->fd_, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
    };
    long long next;
    switch (whence) {
    case SEEK_SET:
        next = offset;
        break;
    case SEEK_CUR:
        next = self->position_ + offset;
        break;
    case SEEK_END: {
        const long long size = fileSize();
        if (size < 0)
            return -1;
        next = size + offset;
        break;
    }
    case AVSEEK_SIZE:
        return fileSize();
    default:
        return -1;
    }
    if (next < 0)
        return -1;
    self->position_ = next;
    return next;
}

} // namespace PN
