/*
 * Serves libsndfile's virtual-IO callbacks from one buffer that holds either bytes read ahead or
 * bytes waiting to be written, as dirty_ tells. The callbacks get the object back through the user
 * pointer and move position_, while the reads and writes use explicit offsets, so the descriptor's
 * own offset is left alone until Flush. Going from writing to reading sends the waiting bytes
 * first; going from reading to writing drops the read ones. The first failure stays in error_, and
 * from then on Write accepts nothing.
 */
#include "FileFormats/SndFileBufferedIO.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {
namespace {

SndFileBufferedIO& Self(void* user) { return *static_cast<SndFileBufferedIO*>(user); }

// The entries are positional: libsndfile's struct expects length, seek, read, write and tell in
// this order.
SF_VIRTUAL_IO kCallbacks = {
    [](void* user) -> sf_count_t { return Self(user).Length(); },
    [](sf_count_t offset, int whence, void* user) -> sf_count_t { return Self(user).Seek(offset, whence); },
    [](void* to, sf_count_t count, void* user) -> sf_count_t { return Self(user).Read(to, count); },
    [](const void* from, sf_count_t count, void* user) -> sf_count_t { return Self(user).Write(from, count); },
    [](void* user) -> sf_count_t { return Self(user).Tell(); },
};

} // namespace

SndFileBufferedIO::SndFileBufferedIO(int fd, size_t bufferBytes) : fd_(fd), capacity_(std::max<size_t>(bufferBytes, 1))
{
}

SndFileBufferedIO::SndFileBufferedIO(const char* path, size_t bufferBytes)
    : owned_(::open(path, O_RDONLY | O_CLOEXEC)), fd_(-1), capacity_(std::max<size_t>(bufferBytes, 1))
{
    if (owned_.Valid())
        fd_ = owned_.FD();
    else
        error_ = errno;
}

sf_private_tag* SndFileBufferedIO::Open(int mode, SF_INFO* info)
{
    return sf_open_virtual(&kCallbacks, mode, info, this);
}

int64_t SndFileBufferedIO::Length()
{
    struct stat status;
    const int64_t onDisk = ::fstat(fd_, &status) == 0 ? static_cast<int64_t>(status.st_size) : 0;
    // Bytes still waiting may lie beyond the file's end on disk: with 100 bytes stored and 50
    // buffered from offset 100, the length is 150.
    const int64_t buffered = dirty_ ? bufferStart_ + static_cast<int64_t>(bufferFill_) : 0;
    return std::max({onDisk, written_, buffered});
}

int64_t SndFileBufferedIO::Seek(int64_t offset, int whence)
{
    // An unknown whence gives -1 and is refused below; a position past the end is accepted, and a
    // read there gets nothing.
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : whence == SEEK_END ? Length() : -1;
    if (base < 0 || base + offset < 0)
        return -1;
    position_ = base + offset;
    return position_;
}

int64_t SndFileBufferedIO::Read(void* to, int64_t count)
{
    // The file must hold the waiting bytes before pread runs, or the read would return older ones.
    if (dirty_ && !WriteBuffer())
        return 0;
    char* out = static_cast<char*>(to);
    int64_t done = 0;
    while (done < count) {
        const int64_t inBuffer = position_ - bufferStart_;
        if (inBuffer >= 0 && inBuffer < static_cast<int64_t>(bufferFill_)) {
            const size_t take = static_cast<size_t>(std::min<int64_t>(count - done, static_cast<int64_t>(bufferFill_) - inBuffer));
            std::memcpy(out + done, buffer_.data() + inBuffer, take);
            done += static_cast<int64_t>(take);
            position_ += static_cast<int64_t>(take);
            continue;
        }
        // What does not fit the buffer goes straight to the caller.
        const bool direct = count - done >= static_cast<int64_t>(capacity_);
        if (!direct)
            buffer_.resize(capacity_);
        char* into = direct ? out + done : buffer_.data();
        const size_t want = direct ? static_cast<size_t>(count - done) : capacity_;
        const ssize_t got = ::pread(fd_, into, want, position_);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and errors both end the loop with a short count, but just an error is
        // recorded.
        if (got <= 0) {
            if (got < 0 && !error_)
                error_ = errno;
            break;
        }
        if (direct) {
            done += got;
            position_ += got;
        } else {
            // Nothing is delivered yet: the next turn of the loop finds position_ inside the
            // buffer and copies from there.
            bufferStart_ = position_;
            bufferFill_ = static_cast<size_t>(got);
        }
    }
    return done;
}

int64_t SndFileBufferedIO::Write(const void* from, int64_t count)
{
    if (error_)
        return 0;
    // A write elsewhere than right behind the buffered bytes (a header
    // rewritten at the start) sends those first.
    if (dirty_ && position_ != bufferStart_ + static_cast<int64_t>(bufferFill_) && !WriteBuffer())
        return 0;
    if (!dirty_) {
        bufferStart_ = position_;
        bufferFill_ = 0;
        dirty_ = true;
    }
    buffer_.resize(capacity_);
    const char* in = static_cast<const char*>(from);
    int64_t done = 0;
    while (done < count) {
        const size_t take = std::min<size_t>(capacity_ - bufferFill_, static_cast<size_t>(count - done));
        std::memcpy(buffer_.data() + bufferFill_, in + done, take);
        bufferFill_ += take;
        done += static_cast<int64_t>(take);
        position_ += static_cast<int64_t>(take);
        if (bufferFill_ == capacity_) {
            if (!WriteBuffer())
                return 0;
            // The full buffer has been sent, so the next one starts at the new position; it is
            // marked dirty while still empty, which sends nothing if flushed.
            bufferStart_ = position_;
            bufferFill_ = 0;
            dirty_ = true;
        }
    }
    return done;
}

bool SndFileBufferedIO::WriteBuffer()
{
    size_t sent = 0;
    while (sent < bufferFill_) {
        // pwrite may take fewer bytes than asked, so the rest is sent from where it stopped.
        const ssize_t n = ::pwrite(fd_, buffer_.data() + sent, bufferFill_ - sent, bufferStart_ + static_cast<int64_t>(sent));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, so EIO stands in; an earlier error is
            // kept.
            if (!error_)
                error_ = n < 0 ? errno : EIO;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    written_ = std::max(written_, bufferStart_ + static_cast<int64_t>(bufferFill_));
    dirty_ = false;
    bufferFill_ = 0; // the bytes are the file's now; reads fetch them again
    return true;
}

bool SndFileBufferedIO::Flush()
{
    if (dirty_ && !WriteBuffer())
        return false;
    if (!error_)
        ::lseek(fd_, 0, SEEK_END);
    return error_ == 0;
}

} // namespace PN
