#pragma once
// libsndfile's file access through one descriptor with a buffer of our own.
// On a descriptor or path libsndfile reads and writes a few kilobytes per
// system call; a long export or decode then spends more time entering the
// kernel than converting samples. Through this it moves whole buffers.

#include "Utils/FDHandle.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct sf_private_tag;
struct SF_INFO;

namespace PN {

class SndFileBufferedIO {
public:
    // Reads and writes `fd` (not owned, never closed here) at explicit offsets,
    // starting at offset 0; `bufferBytes` is the most moved by one call.
    explicit SndFileBufferedIO(int fd, size_t bufferBytes = 256 * 1024);
    // Opens `path` read-only and owns the descriptor; Valid() says whether it opened.
    explicit SndFileBufferedIO(const char* path, size_t bufferBytes = 256 * 1024);
    SndFileBufferedIO(const SndFileBufferedIO&) = delete;
    SndFileBufferedIO& operator=(const SndFileBufferedIO&) = delete;

    bool Valid() const { return fd_ >= 0; }
    // sf_open_virtual over this object, which must outlive the handle.
    sf_private_tag* Open(int mode, SF_INFO* info);
    // Writes what is buffered and leaves the descriptor's offset at the end of
    // the file, where a caller writing after libsndfile expects it; false on a
    // failed write (Error() says why).
    bool Flush();
    // The errno of the first failed read or write, or 0.
    int Error() const { return error_; }

    int64_t Length();
    int64_t Seek(int64_t offset, int whence);
    int64_t Read(void* to, int64_t count);
    int64_t Write(const void* from, int64_t count);
    int64_t Tell() const { return position_; }

private:
    bool WriteBuffer();

    FDHandle owned_;
    int fd_ = -1;
    size_t capacity_;
    std::vector<char> buffer_; // allocated at first use
    int64_t position_ = 0;     // libsndfile's offset
    int64_t bufferStart_ = 0;  // file offset of buffer_[0]
    size_t bufferFill_ = 0;    // bytes of buffer_ that hold file data
    bool dirty_ = false;       // buffer_ holds bytes not yet written
    int64_t written_ = 0;      // the end of everything written so far
    int error_ = 0;
};

} // namespace PN
