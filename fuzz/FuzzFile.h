#pragma once
// Fuzz inputs as files: the chunk readers take paths, so each input is put in
// an anonymous in-memory file and named through /proc/self/fd.

#include <cstddef>
#include <cstdint>
#include <string>

namespace PN::Fuzz {

class MemoryFile {
public:
    MemoryFile(const uint8_t* data, size_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& Path() const { return path_; }
    int FD() const { return fd_; }
    // The file's bytes now (after a writer changed them).
    std::string Contents() const;

private:
    int fd_;
    std::string path_;
};

} // namespace PN::Fuzz
