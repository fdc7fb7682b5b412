#pragma once
// Descriptor helpers shared by the chunk readers and writers.

#include "MetaData/MetaDataImplRecords.h"
#include "SoundFile/ByteOrderIO.h"
#include "Utils/FDHandle.h"

#include <cstdint>
#include <functional>
#include <string>

namespace PN {

// open(2) with O_CLOEXEC added (`mode` for O_CREAT); check Valid() on the result.
FDHandle OpenChunkFile(const std::string& path, int flags, int mode = 0644);

// Closes now; a failed close (which can be the first sign of a write that
// never reached the disk) throws ChunkIOError "could not write".
void CloseChunkFile(FDHandle& file);

// The body of a metadata writer (WAV, AIFF, CAF): appends chunks to, or
// patches, the file open at `fd`, `length` bytes long when it starts. Throws
// std::runtime_error (ChunkIOError, NotThatFormatError) with the reason.
using ChunkRewrite = std::function<void(int fd, int64_t length)>;

// Runs `rewrite` in place, on a file nobody else sees yet (an export's claimed
// temporary file): a kill half-way leaves half-written chunks, which is only
// harmless because the file is discarded then. On failure the file is cut
// back to its length, "Failed writing <what> metadata" is logged with the
// reason and the system's, `errorText` (when given) gets the reason (with the
// system's in brackets), and the result is false.
bool RewriteInPlace(int fd, const std::string& name, const char* what, const ChunkRewrite& rewrite,
                    std::string* errorText);

// The same for a file the user has: the rewrite runs on a copy claimed beside
// it, which replaces the file only once complete and flushed. Whenever it is
// interrupted, the file is the old one or the complete new one.
bool RewriteBeside(const std::string& path, const char* what, const ChunkRewrite& rewrite, std::string* errorText);

// Moves the bytes [from, end) `by` bytes further into the file, the last
// block first, so that none is overwritten before it has moved: room for a
// header chunk that other readers look for before the samples. Throws
// SystemError or ChunkIOError.
void MoveFileBytesUp(int fd, int64_t from, int64_t end, int64_t by, const std::string& name);

// A descriptor of the same open file that outlives `fd`, for the chunks a
// reader keeps by reference; null when it cannot be had.
std::shared_ptr<const FDHandle> ShareChunkFile(int fd);

// Writes a chunk kept by reference at `fd`'s position: the header, the body
// copied from its file, the pad byte. Throws ChunkIOError "could not read"
// when the body is no longer there (its file cut short), "could not write".
void WriteReferencedChunk(int fd, const ChunkReference& reference, ChunkReader::SizeOrder order);

// lseek to an absolute offset; throws std::runtime_error "could not seek".
int64_t SeekTo(int fd, int64_t offset);
// The length from fstat; throws std::runtime_error with `context` on failure.
int64_t FileLength(int fd, const char* context);

} // namespace PN
