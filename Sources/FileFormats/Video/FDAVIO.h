#pragma once
// An FFmpeg I/O context over a descriptor the program opened (an export's
// claimed temporary file), so that libavformat never opens a path itself:
// reading, writing and seeking with pread/pwrite at our own position. The
// descriptor is borrowed; it must outlive the object.

#include <cstdint>

struct AVIOContext;

namespace PN {

class FDAVIO {
public:
    // `writable`: the muxer writes (and, for moov-first MP4, reads back).
    FDAVIO(int fd, bool writable);
    ~FDAVIO();
    FDAVIO(const FDAVIO&) = delete;
    FDAVIO& operator=(const FDAVIO&) = delete;

    AVIOContext* Context() const { return context_; }

private:
    static int Read(void* opaque, unsigned char* buffer, int size);
    static int Write(void* opaque, const unsigned char* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

    AVIOContext* context_ = nullptr;
    int fd_;
    int64_t position_ = 0;
};

} // namespace PN
