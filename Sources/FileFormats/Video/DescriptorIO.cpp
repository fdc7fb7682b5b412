/*
 * Connects libavformat to an open descriptor through a custom AVIOContext. FFmpeg calls the static
 * Read, Seek and Write with the object as the opaque pointer, and they work on its descriptor and
 * position_. Reading and seeking go through shared helpers that move the caller's stored position,
 * not the descriptor's own offset. Each destructor body frees the context before the descriptor
 * member goes.
 */
#include "FileFormats/Video/DescriptorIO.h"

#include "FileFormats/Video/DescriptorContext.h"
#include "FileFormats/Video/FFmpegUtils.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace PN {

namespace {
constexpr int kBufferSize = 0x8000;
} // namespace

AVIOContext* MakeDescriptorContext(bool writing, void* opaque, int (*read)(void*, uint8_t*, int),
                                   int (*write)(void*, AVIOWriteBuffer, int), int64_t (*seek)(void*, int64_t, int))
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer)
        ThrowIfAVError("av_malloc", AVERROR(ENOMEM));
    AVIOContext* context = avio_alloc_context(buffer, kBufferSize, writing ? 1 : 0, opaque, read, write, seek);
    if (!context) {
        // The buffer still belongs to this function when no context was made, so the throw below
        // would leak it.
        av_free(buffer);
        ThrowIfAVError("avio_alloc_context", AVERROR(ENOMEM));
    }
    return context;
}

void FreeDescriptorContext(AVIOContext*& context)
{
    if (!context)
        return;
    // avio_context_free does not free the buffer, so it goes first, while the context still points
    // to it. The context pointer ends up null, and a second call returns at once.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

int ReadDescriptor(int fd, int64_t& position, uint8_t* buffer, int size)
{
    ssize_t n;
    // pread may return less than asked: at position 1000 of a 1500-byte file, a request for 32768
    // bytes returns 500 and moves the position to 1500. The next call reads 0 bytes and reports
    // the end.
    do
        n = pread(fd, buffer, static_cast<size_t>(size), position);
    while (n < 0 && errno == EINTR);
    if (n == 0)
        return AVERROR_EOF;
    // A failed read is not the end of the file: the caller must see the error.
    if (n < 0)
        return AVERROR(errno);
    position += n;
    return static_cast<int>(n);
}

int64_t SeekDescriptor(int fd, int64_t& position, int64_t offset, int whence)
{
    auto fileSize = [fd]() -> int64_t {
        struct stat status;
        return fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
    };
    int64_t next;
    switch (whence) {
    case SEEK_SET:
        next = offset;
        break;
    case SEEK_CUR:
        next = position + offset;
        break;
    case SEEK_END: {
        const int64_t size = fileSize();
        if (size < 0)
            return -1;
        // With a size of 1000, an offset of -100 gives 900. A target past the end is accepted too;
        // a read there reports the end of the file.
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
    position = next;
    return next;
}

// The descriptor member is moved in before the context is made, so a failed
// construction closes it on the way out.
FDAVIOReader::FDAVIOReader(FDHandle fd) : fd_(std::move(fd))
{
    context_ = MakeDescriptorContext(false, this, Read, nullptr, Seek);
}

FDAVIOReader::~FDAVIOReader()
{
    FreeDescriptorContext(context_);
}

int FDAVIOReader::Read(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<FDAVIOReader*>(opaque);
    return ReadDescriptor(self->fd_.FD(), self->position_, buffer, size);
}

int64_t FDAVIOReader::Seek(void* opaque, int64_t offset, int whence)
{
    // Only the stored position moves; the next read positions the descriptor.
    auto* self = static_cast<FDAVIOReader*>(opaque);
    return SeekDescriptor(self->fd_.FD(), self->position_, offset, whence);
}

FDAVIOWriter::FDAVIOWriter(FDHandle fd, Progress progress) : fd_(std::move(fd)), progress_(std::move(progress))
{
    // The lambda takes whichever buffer type this FFmpeg version passes, so Write can keep one
    // const signature. Without a seek callback, FFmpeg treats the output as not seekable.
    context_ = MakeDescriptorContext(
        true, this, nullptr, +[](void* opaque, AVIOWriteBuffer data, int size) { return Write(opaque, data, size); },
        nullptr);
}

FDAVIOWriter::~FDAVIOWriter()
{
    FreeDescriptorContext(context_);
}

int FDAVIOWriter::Write(void* opaque, const uint8_t* data, int size)
{
    auto* self = static_cast<FDAVIOWriter*>(opaque);
    const int fd = self->fd_.FD();
    // write() uses the descriptor's own offset, so it is first set to where the last completed
    // buffer ended.
    lseek(fd, self->position_, SEEK_SET);
    int done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    // A failed write returns before this, so the position and the progress report count completed
    // buffers only.
    self->position_ += done;
    if (self->progress_)
        self->progress_(self->position_);
    return done;
}

} // namespace PN
