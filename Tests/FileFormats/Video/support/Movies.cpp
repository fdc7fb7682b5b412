#include "FileFormats/Video/support/Movies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sstream>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace PNTest {

bool MakeMovie(const std::string& path, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(path);
    ToolOptions options;
    options.errorsToOutput = true;
    const ToolResult result = RunToolWith(argv, options);
    EXPECT_EQ(result.exitCode, 0) << "ffmpeg could not make " << path << ": " << result.out;
    return result.exitCode == 0;
}

std::vector<std::string> TestPicture(int seconds, int rate, const std::string& size)
{
    return {"-f", "lavfi", "-i",
            "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds)};
}

std::vector<std::string> ColourPerSecond(int seconds, int rate, const std::string& size)
{
    return {"-f", "lavfi", "-i",
            "nullsrc=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds) +
                ",format=gbrp,geq=r='255*mod(floor(T),2)':g='255*mod(floor(T/2),2)':b='255*mod(floor(T/4),2)'"};
}

namespace {
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
} // namespace

std::vector<std::string> FrameHashes(const std::string& path)
{
    const ToolResult result = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0",
                                       "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    EXPECT_EQ(result.exitCode, 0) << "framemd5 of " << path;
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(result.out)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        std::string hash = line.substr(comma + 1);
        hash.erase(0, hash.find_first_not_of(' '));
        hashes.push_back(hash);
    }
    return hashes;
}

std::string FrameHash(const PN::AVFrameVal& frameVal)
{
    const AVFrame* frame = frameVal.Get();
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    if (size <= 0)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    av_image_copy_to_buffer(bytes.data(), size, frame->data, frame->linesize, format, frame->width, frame->height, 1);
    uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), size);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

std::vector<double> ProbeFrameTimes(const std::string& path)
{
    const ToolResult result = RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "frame=pts_time", "-of", "csv=p=0", path});
    EXPECT_EQ(result.exitCode, 0) << "ffprobe of " << path;
    std::vector<double> times;
    for (const std::string& line : Lines(result.out))
        if (!line.empty())
            times.push_back(std::stod(line));
    std::sort(times.begin(), times.end());
    return times;
}

std::string ProbeStream(const std::string& path, const std::string& entry)
{
    const ToolResult result = RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=" + entry, "-of", "default=nw=1:nk=1", path});
    std::string value = result.out;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r'))
        value.pop_back();
    return value;
}

PN::FDHandle OpenMovie(const std::string& path)
{
    return PN::FDHandle(path.c_str(), O_RDONLY | O_CLOEXEC);
}

} // namespace PNTest

namespace PNTest {

namespace {
uint32_t BigEndian32(const std::string& bytes, size_t at)
{
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

// The (offset, size) of each box in [begin, end), 32-bit sizes only.
std::vector<std::pair<size_t, size_t>> Boxes(const std::string& bytes, size_t begin, size_t end)
{
    std::vector<std::pair<size_t, size_t>> boxes;
    for (size_t at = begin; at + 8 <= end;) {
        const size_t size = BigEndian32(bytes, at);
        if (size < 8 || at + size > end)
            break;
        boxes.push_back({at, size});
        at += size;
    }
    return boxes;
}
} // namespace

bool MoveUserDataFirst(const std::string& path)
{
    std::string bytes = ReadFile(path);
    for (const auto& [at, size] : Boxes(bytes, 0, bytes.size())) {
        if (bytes.compare(at + 4, 4, "moov") != 0)
            continue;
        std::string first, rest;
        for (const auto& [child, childSize] : Boxes(bytes, at + 8, at + size))
            (bytes.compare(child + 4, 4, "udta") == 0 ? first : rest) += bytes.substr(child, childSize);
        if (first.empty() || first.size() + rest.size() != size - 8)
            return false;
        bytes.replace(at + 8, size - 8, first + rest);
        WriteFile(path, bytes);
        return true;
    }
    return false;
}

} // namespace PNTest
