#pragma once
// The tags of Core Audio Format files, carried in their "info" chunk.

#include "MetaData/MetaData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PN {

// Sets the tags of the file's first "info" chunk on `metadata` and returns
// true. False when the file cannot be opened, is not a version 1 CAF file, or
// has no "info" chunk before its end (or before a "data" chunk that runs to
// the end, size -1). Tags set before a malformed entry stay set.
bool ExtractCAFMetaData(const std::string& path, MetaData& metadata);

// Appends an "info" chunk with the metadata's tags to a CAF file (none for
// empty metadata) and, to a file of two channels or more that names no
// speakers, a "chan" chunk with the metadata's channel mask (or the usual
// one for the count). A "data" chunk of size -1 (to the end of the file) gets
// its real size first, so the new chunks do not become part of the samples.
// True when done; on failure false, the reason in `errorText` when given, and
// the file as it was.
// In place through `fd` only for a file nobody else sees yet (an export's
// claimed temporary file); by path through a copy beside the file that
// replaces it when complete, and only for metadata that is not empty.
bool WriteCAFMetaData(int fd, const std::string& name, const MetaData& metadata, std::string* errorText = nullptr);
bool WriteCAFMetaData(const std::string& path, const MetaData& metadata, std::string* errorText = nullptr);

// Keys and values in writing order, alternating.
std::vector<std::string> MakeCAFInfoStrings(const MetaData& metadata);

// 4 + the length + 1 of every text.
uint64_t CAFInfoChunkSize(const std::vector<std::string>& texts);

} // namespace PN
