#pragma once
// Completing a WAV or RF64 file after an export: the metadata and marker
// chunks are appended, and an RF64 file that fits becomes RIFF again. Also the
// in-place AMB conversion of a WAV file with a filler chunk.

#include "MetaData/MetaData.h"
#include "Utils/FourCC.h"

#include <cstdint>
#include <string>

namespace PN {

// Appends the metadata's chunks (ID3, bext, SNDM, cue points and labels or
// "r64m" markers, the WAV tag store's chunks and INFO list) to a WAV or RF64
// file, and turns RF64 into RIFF when the result stays below 4 GiB. True on
// success; on failure false, the reason in `errorText` when given, and the
// file as it was before the call. Throws only when building the chunks fails.
//
// In place, through `fd`: only for a file nobody else sees yet (the claimed
// temporary file of an export), since an interruption leaves it half written.
bool RewriteWAVMetadata(int fd, const std::string& name, MetaData metadata, std::string* errorText = nullptr);
// On a file the user has: through a copy beside it that replaces it when
// complete, so an interruption leaves the old file.
bool RewriteWAVMetadata(const std::string& path, MetaData metadata, std::string* errorText = nullptr);

// Completes a Wave64 file an export wrote through `fd`: the format chunk takes
// the extensible form with the channel mask where WAV would (more than two
// channels, integers wider than 16 bits), and the tags go in as the "summary
// list" other readers take them from: the WAV INFO items, in UTF-16. True
// when done or when there is nothing to write; on failure false, the reason
// in `errorText` when given, and the file as it was.
bool WriteW64MetaData(int fd, const std::string& name, MetaData metadata, std::string* errorText = nullptr);

// Converts a WAV file whose first chunk is a 16-byte "fmt " followed by a
// "FLLR" chunk into the AMB form (extensible format, B-format sub-format),
// without changing its length. The converted copy replaces the file only when
// complete. False (logged) on any failure, the file untouched.
bool MakeAMBFile(const std::string& path);

struct RF64Header {
    bool rf64 = false;
    uint32_t riffSize32 = 0; // RIFF: the size at offset 4
    uint32_t ds64Size = 0;   // RF64: the fields of "ds64"
    uint64_t riffSize = 0;
    uint64_t dataSize = 0;
};

// Reads the header from offset 0. Throws std::runtime_error "expected RIFF or
// RF64 tag", "expected WAVE tag", "expected ds64 tag", "ds64 chunk too short"
// or "could not read".
RF64Header ReadRF64Header(int fd);

// Turns an RF64 file into RIFF: "RIFF" and the 32-bit size, "ds64" becomes
// "JUNK", and the "data" size is written in 32 bits. The chunks are walked
// before anything is written: false, with the file unchanged, when no "data"
// chunk is found or the sizes do not fit 32 bits.
bool DowngradeRF64(int fd, uint32_t ds64Size, uint64_t riffSize, uint64_t dataSize);

// One chunk with its pad byte; nothing for empty bytes. Throws "could not write".
void WriteWAVChunk(int fd, FourCC id, const std::string& bytes);

} // namespace PN
