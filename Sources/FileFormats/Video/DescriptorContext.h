#pragma once
// What the descriptor I/O classes share, for their .cpp files only (it
// includes FFmpeg's headers): the context with its 32 KiB buffer, and the
// seek rules of FFmpeg's seek callback over a position of our own.

#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
}

namespace PN {

// FFmpeg 6.1 made the write callback's buffer const; 5.1 passes it mutable.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using AVIOWriteBuffer = const uint8_t*;
#else
using AVIOWriteBuffer = uint8_t*;
#endif

// Throws AVError "av_malloc" or "avio_alloc_context" (out of memory).
AVIOContext* MakeDescriptorContext(bool writing, void* opaque, int (*read)(void*, uint8_t*, int),
                                   int (*write)(void*, AVIOWriteBuffer, int), int64_t (*seek)(void*, int64_t, int));
// Frees the buffer the context holds now (FFmpeg may have replaced ours) and the context.
void FreeDescriptorContext(AVIOContext*& context);

// Reads at `position` (advanced by what was read): the count, AVERROR_EOF at
// the end of the file, or FFmpeg's code for a failed read.
int ReadDescriptor(int fd, int64_t& position, uint8_t* buffer, int size);

// SEEK_SET, SEEK_CUR and SEEK_END move `position` and return it; AVSEEK_SIZE
// returns the file's size; anything else, a failed fstat or a position before
// 0 returns -1 and leaves the position.
int64_t SeekDescriptor(int fd, int64_t& position, int64_t offset, int whence);

} // namespace PN
