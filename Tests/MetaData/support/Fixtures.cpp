/*
 * Makes test files with ffmpeg, splits WAV files into chunks and converts between bytes and hex
 * text. The makers go through RunOrFail, so a tool that fails also fails the test. ReadRiffChunks
 * loads the whole file, and FindChunk searches its result.
 */
#include "MetaData/support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>

namespace PNTest {

std::vector<RiffChunk> ReadRiffChunks(const std::string& path)
{
    const std::string file = ReadFile(path);
    std::vector<RiffChunk> chunks;
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0)
        return chunks;
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(file.data() + pos);
        uint32_t size = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
        // The body is cut to what the file still has, while the step below uses the declared size,
        // so a chunk that claims too much is kept shortened and ends the loop.
        size_t available = std::min<size_t>(size, file.size() - pos - 8);
        chunks.push_back({PN::FourCC::FromBigEndianBytes(p), file.substr(pos + 8, available)});
        // Odd sizes are followed by a pad byte: size 3 moves on by 12.
        pos += 8 + size_t(size) + (size & 1);
    }
    return chunks;
}

std::string FindChunk(const std::vector<RiffChunk>& chunks, PN::FourCC id)
{
    for (const RiffChunk& c : chunks) {
        if (c.id == id)
            return c.body;
    }
    return std::string();
}

std::string RunOrFail(const std::vector<std::string>& argv)
{
    ToolResult result = RunTool(argv);
    // EXPECT lets the caller run on after a failure.
    EXPECT_EQ(result.exitCode, 0) << argv[0] << " failed: " << result.out;
    return result.out;
}

std::string MakePicture(const std::string& path, const std::string& source)
{
    RunOrFail({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1",
               path});
    return ReadFile(path);
}

void MakeSilentMP3(const std::string& path)
{
    RunOrFail({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
               "anullsrc=r=44100:cl=mono", "-t", "1", "-c:a", "libmp3lame", "-b:a", "64k",
               "-write_xing", "0", "-id3v2_version", "0", "-write_id3v1", "0", path});
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    char text[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Without the uint8_t cast a negative char such as E9 would print as FFFFFFE9.
        std::snprintf(text, sizeof text, "%02X", unsigned(uint8_t(bytes[i])));
        if (i)
            out += ' ';
        out += text;
    }
    return out;
}

std::string FromHex(const std::string& hex)
{
    std::string out;
    std::istringstream in(hex);
    std::string byte;
    while (in >> byte)
        out += char(std::stoul(byte, nullptr, 16));
    return out;
}

} // namespace PNTest
