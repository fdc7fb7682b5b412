#pragma once
// Fixtures the metadata tests make with outside tools, and a RIFF chunk walk
// that reads a WAV file's chunks without the sample-file layer.

#include "Utils/FourCC.h"
#include "Support/RunTool.h"

#include <string>
#include <vector>

namespace PNTest {

struct RiffChunk {
    PN::FourCC id;
    std::string body;
};

// The top-level chunks of a RIFF/WAVE file, in file order.
std::vector<RiffChunk> ReadRiffChunks(const std::string& path);
// The body of the first chunk with the identifier; empty when there is none.
std::string FindChunk(const std::vector<RiffChunk>& chunks, PN::FourCC id);

// Runs a tool and fails the current test when it does not exit with 0.
std::string RunOrFail(const std::vector<std::string>& argv);

// One picture made by ffmpeg from a lavfi source such as "color=c=red:s=8x8";
// the path's extension chooses PNG or JPEG. Returns the file's bytes.
std::string MakePicture(const std::string& path, const std::string& source);

// A short silent MP3 file made by ffmpeg (no tags).
void MakeSilentMP3(const std::string& path);

// Bytes as "00 0F A9" for failure messages and byte tables.
std::string Hex(const std::string& bytes);
std::string FromHex(const std::string& hex);

} // namespace PNTest
