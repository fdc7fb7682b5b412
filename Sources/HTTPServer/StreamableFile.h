#pragma once
// A file served as a stream, with random access.

#include "HTTPServer/Streamable.h"

#include <mutex>

namespace PN {

class StreamableFile : public Streamable {
public:
    // A path that cannot be opened is reported by Size and GetBytes.
    explicit StreamableFile(const std::string& path);
    ~StreamableFile() override;
    StreamableFile(const StreamableFile&) = delete;
    StreamableFile& operator=(const StreamableFile&) = delete;

    // Throw SystemError "StreamableFile::Size(), fstat", "StreamableFile::GetBytes, lseek"
    // and "StreamableFile::GetBytes, read".
    int64_t Size() override;
    double SecondsAt(uint64_t) override { return 0; }
    int64_t GetBytes(void* buffer, uint64_t offset, uint64_t count) override;
    bool RandomAccess() const override { return true; }

private:
    int fd_;
    int openError_;
    std::mutex mutex_;
};

} // namespace PN
