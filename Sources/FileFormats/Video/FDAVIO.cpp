/*
 * Lets libavformat read, write and seek in a borrowed descriptor. Read, Write and Seek share
 * position_, so a read continues where the last write or seek left off. The descriptor's own
 * offset is never used.
 */
#include "FileFormats/Video/FDAVIO.h"

#include "FileFormats/Video/DescriptorContext.h"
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

FDAVIO::FDAVIO(int fd, bool writable) : fd_(fd)
{
    context_ = MakeDescriptorContext(
        writable, this, Read,
        writable ? +[](void* opaque, AVIOWriteBuffer buffer, int size) { return Write(opaque, buffer, size); } : nullptr,
        Seek);
}

FDAVIO::~FDAVIO()
{
    // Flushing hands any bytes still buffered to Write, so it must come before the buffer is freed
    // and while the borrowed descriptor is still open.
    if (context_)
        avio_flush(context_);
    FreeDescriptorContext(context_);
}

int FDAVIO::Read(void* opaque, unsigned char* buffer, int size)
{
    auto* self = static_cast<FDAVIO*>(opaque);
    return ReadDescriptor(self->fd_, self->position_, buffer, size);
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
        // Advancing after each piece keeps the position true to the bytes stored: if 20000 of
        // 32768 bytes go out first, the next pwrite starts 20000 further on.
        self->position_ += n;
        done += static_cast<int>(n);
    }
    return done;
}

int64_t FDAVIO::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FDAVIO*>(opaque);
    return SeekDescriptor(self->fd_, self->position_, offset, whence);
}

} // namespace PN
