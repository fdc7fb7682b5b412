#pragma once
// Descriptor handling shared by the chunk readers and writers.

#include <cstdint>
#include <string>

namespace PN {

// Owns one descriptor and closes it on every path out of a scope.
class ChunkFile {
public:
    ChunkFile() = default;
    // Opens with open(2) flags (O_CLOEXEC is added); check Valid().
    ChunkFile(const std::string& path, int flags);
    ~ChunkFile();
    ChunkFile(ChunkFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ChunkFile& operator=(ChunkFile&& other) noexcept;
    ChunkFile(const ChunkFile&) = delete;
    ChunkFile& operator=(const ChunkFile&) = delete;

    bool Valid() const { return fd_ >= 0; }
    int FD() const { return fd_; }
    // Closes now; a failed close (which can be the first sign of a write that
    // never reached the disk) throws std::runtime_error "could not write".
    void Close();

private:
    int fd_ = -1;
};

// lseek to an absolute offset; throws std::runtime_error "could not seek".
int64_t SeekTo(int fd, int64_t offset);
// The length from fstat; throws std::runtime_error with `context` on failure.
int64_t FileLength(int fd, const char* context);

} // namespace PN
