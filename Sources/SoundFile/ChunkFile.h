#pragma once
// Descriptor helpers shared by the chunk readers and writers.

#include "Utils/FDHandle.h"

#include <cstdint>
#include <exception>
#include <string>

namespace PN {

// open(2) with O_CLOEXEC added (`mode` for O_CREAT); check Valid() on the result.
FDHandle OpenChunkFile(const std::string& path, int flags, int mode = 0644);

// Opens an existing file for reading and writing and takes its length.
// Throws std::runtime_error "could not open file".
FDHandle OpenForRewrite(const std::string& path, int64_t& length);

// Closes now; a failed close (which can be the first sign of a write that
// never reached the disk) throws std::runtime_error "could not write".
void CloseChunkFile(FDHandle& file);

// The common end of a writer that appends to a file and failed: cuts the file
// back to `originalLength` (when known, >= 0), logs "Failed writing <what>
// metadata", stores the reason in `errorText` when given, and returns false.
bool FailedAppending(FDHandle& file, int64_t originalLength, const std::string& path, const char* what,
                     const std::exception& error, std::string* errorText);

// lseek to an absolute offset; throws std::runtime_error "could not seek".
int64_t SeekTo(int fd, int64_t offset);
// The length from fstat; throws std::runtime_error with `context` on failure.
int64_t FileLength(int fd, const char* context);

} // namespace PN
