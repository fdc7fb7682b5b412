#pragma once
// Helpers for the tests of the chunk readers and writers: chunk bytes built
// by hand, files written through libsndfile, markers described compactly.

#include "MetaData/Markers.h"
#include "Support/RunTool.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PN::ChunkTest {

// The shared runner, scratch folder and whole-file helpers, by the names these
// tests use.
using PNTest::MakeFixture;
using PNTest::ReadFile;
using PNTest::RunToolQuietly;
using PNTest::ScratchFolder;
using PNTest::ToolResult;
using PNTest::WriteFile;

std::string LE16(uint16_t value);
std::string LE32(uint32_t value);
std::string LE64(uint64_t value);
std::string BE16(uint16_t value);
std::string BE32(uint32_t value);
std::string BE64(uint64_t value);

// A chunk: identifier, size (little-endian for RIFF, big-endian for AIFF),
// body, and a pad byte for an odd size unless `pad` is false.
std::string RiffChunk(const std::string& id, const std::string& body, bool pad = true);
std::string AiffChunk(const std::string& id, const std::string& body, bool pad = true);

// "RIFF" (or `tag`), the size of what follows, "WAVE", then the chunks.
std::string WaveFile(const std::string& chunks, const std::string& tag = "RIFF");
// A 16-byte PCM "fmt " body.
std::string FmtBody(int channels, uint32_t frameRate, int bits);
// "FORM", the size of what follows, the form type, then the chunks.
std::string FormFile(const std::string& chunks, const std::string& type = "AIFF");

// Writes `frames` frames of silence, mono 16-bit at 8000 Hz, through libsndfile
// in `format` (SF_FORMAT_WAV, SF_FORMAT_AIFF, ...) with the cue points (position,
// name) set through SFC_SET_CUE. False when libsndfile refuses.
struct Cue {
    uint32_t position;
    std::string name;
};
bool WriteWithLibsndfile(const std::string& path, int format, int frames, const std::vector<Cue>& cues);

// A "MARK" body: the count, then per marker an identifier (from 1), the
// position and the name as a counted string; big-endian in AIFF files,
// little-endian in WAV files. `count` may disagree with the markers given.
std::string MarkChunkBody(const std::vector<std::pair<uint32_t, std::string>>& markers, uint16_t count,
                          bool bigEndian);

// The markers as "position:name" items, for compact expectations.
std::vector<std::string> DescribeMarkers(const Markers& markers);

// Offset of the first chunk with the identifier in a RIFF or FORM file, or -1.
int64_t FindChunk(const std::string& file, const std::string& id);
// The identifiers of a RIFF or FORM file's chunks, in file order.
std::vector<std::string> ChunkIDs(const std::string& file);

} // namespace PN::ChunkTest
