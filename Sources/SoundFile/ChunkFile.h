#pragma once
// Descriptor helpers shared by the chunk readers and writers.

#include "Utils/FDHandle.h"

#include <cstdint>
#include <string>

namespace PN {

// open(2) with O_CLOEXEC added (`mode` for O_CREAT); check Valid() on the result.
FDHandle OpenChunkFile(const std::string& path, int flags, int mode = 0644);

// Closes now; a failed close (which can be the first sign of a write that
// never reached the disk) throws std::runtime_error "could not write".
void CloseChunkFile(FDHandle& file);

// lseek to an absolute offset; throws std::runtime_error "could not seek".
int64_t SeekTo(int fd, int64_t offset);
// The length from fstat; throws std::runtime_error with `context` on failure.
int64_t FileLength(int fd, const char* context);

} // namespace PN
