#pragma once
// libavformat input and output over a descriptor the program opened itself,
// so FFmpeg never opens a path. Each object owns its descriptor and its
// AVIOContext; the format context that uses Context() as its `pb` must be
// closed first. Neither can move: the context points back at the object.

#include "Utils/FDHandle.h"

#include <cstdint>
#include <functional>

struct AVIOContext;

namespace PN {

// Reading with seeking, at a position of its own.
class FDAVIOReader {
public:
    explicit FDAVIOReader(FDHandle fd);
    ~FDAVIOReader();
    FDAVIOReader(const FDAVIOReader&) = delete;
    FDAVIOReader& operator=(const FDAVIOReader&) = delete;

    AVIOContext* Context() const { return context_; }

    // FFmpeg's callbacks, public for the tests that drive them directly.
    static int Read(void* opaque, uint8_t* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);

private:
    AVIOContext* context_ = nullptr;
    FDHandle fd_;
    int64_t position_ = 0;
};

// Sequential writing (not seekable) that reports the position after each write.
class FDAVIOWriter {
public:
    using Progress = std::function<void(int64_t position)>;

    FDAVIOWriter(FDHandle fd, Progress progress);
    ~FDAVIOWriter();
    FDAVIOWriter(const FDAVIOWriter&) = delete;
    FDAVIOWriter& operator=(const FDAVIOWriter&) = delete;

    AVIOContext* Context() const { return context_; }

    static int Write(void* opaque, const uint8_t* data, int size);

private:
    AVIOContext* context_ = nullptr;
    FDHandle fd_;
    int64_t position_ = 0;
    Progress progress_;
};

} // namespace PN
