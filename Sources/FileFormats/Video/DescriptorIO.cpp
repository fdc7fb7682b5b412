#include "FileFormats/Video/DescriptorIO.h"

#include "FileFormats/Video/FFmpegUtils.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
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

using ReadCallback = int (*)(void*, uint8_t*, int);
using WriteCallback = int (*)(void*, WriteBuffer, int);
using SeekCallback = int64_t (*)(void*, int64_t, int);

AVIOContext* MakeContext(bool writing, void* opaque, ReadCallback read, WriteCallback write, SeekCallback seek)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer)
        ThrowIfAVError("av_malloc", AVERROR(ENOMEM));
    AVIOContext* context = avio_alloc_context(buffer, kBufferSize, writing ? 1 : 0, opaque, read, write, seek);
    if (!context) {
        av_free(buffer);
        ThrowIfAVError("avio_alloc_context", AVERROR(ENOMEM));
    }
    return context;
}

void FreeContext(AVIOContext*& context)
{
    if (!context)
        return;
    // FFmpeg may have replaced the buffer; free the one it holds now.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

int64_t FileSize(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 ? static_cast<int64_t>(status.st_size) : -1;
}
} // namespace

// The descriptor member is moved in before the context is made, so a failed
// construction closes it on the way out.
FDAVIOReader::FDAVIOReader(FDHandle fd) : fd_(std::move(fd))
{
    context_ = MakeContext(false, this, Read, nullptr, Seek);
}

FDAVIOReader::~FDAVIOReader()
{
    FreeContext(context_);
}

int FDAVIOReader::Read(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<FDAVIOReader*>(opaque);
    const int fd = self->fd_.FD();
    lseek(fd, self->position_, SEEK_SET);
    ssize_t n;
    do
        n = read(fd, buffer, static_cast<size_t>(size));
    while (n < 0 && errno == EINTR);
    if (n == 0)
        return AVERROR_EOF;
    // A failed read is not the end of the movie: the caller must see the error.
    if (n < 0)
        return AVERROR(errno);
    self->position_ += n;
    return static_cast<int>(n);
}

int64_t FDAVIOReader::Seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FDAVIOReader*>(opaque);
    int64_t next;
    switch (whence) {
    case SEEK_SET:
        next = offset;
        break;
    case SEEK_CUR:
        next = self->position_ + offset;
        break;
    case SEEK_END: {
        const int64_t size = FileSize(self->fd_.FD());
        if (size < 0)
            return -1;
        next = size + offset;
        break;
    }
    case AVSEEK_SIZE:
        return FileSize(self->fd_.FD());
    default:
        return -1;
    }
    if (next < 0)
        return -1;
    self->position_ = next;
    return next;
}

FDAVIOWriter::FDAVIOWriter(FDHandle fd, Progress progress) : fd_(std::move(fd)), progress_(std::move(progress))
{
    context_ = MakeContext(true, this, nullptr,
                           +[](void* opaque, WriteBuffer data, int size) { return Write(opaque, data, size); },
                           nullptr);
}

FDAVIOWriter::~FDAVIOWriter()
{
    FreeContext(context_);
}

int FDAVIOWriter::Write(void* opaque, const uint8_t* data, int size)
{
    auto* self = static_cast<FDAVIOWriter*>(opaque);
    const int fd = self->fd_.FD();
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
    self->position_ += done;
    if (self->progress_)
        self->progress_(self->position_);
    return done;
}

} // namespace PN
