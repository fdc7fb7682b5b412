/*
 * Makes small test movies with ffmpeg, opens them, and supplies reference values from ffmpeg and
 * ffprobe to compare with. The picture generators return only input arguments; a caller appends
 * its encoder options and hands the whole to MakeMovie. Frame hashes come in two forms, from
 * ffmpeg's output and from a decoded frame in memory, and agree when the pixels and pixel format
 * do. The rest edits MP4 files held as strings of nested boxes: small helpers read and write sizes
 * and tables, and two functions use them to reorder a movie's index or to join two movies into one
 * track.
 */
#include "FileFormats/Video/support/Movies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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
    // The output path goes last because ffmpeg applies options to the file named after them; -y
    // overwrites a file already there.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(path);
    ToolOptions options;
    // ffmpeg's error text then lands in the captured output, which the failure message prints.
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

// One plain colour source a second, joined: the same frames, timestamps
// included, as a per-pixel expression over a blank picture gives, at a
// twentieth of its cost (7 s for one second of 1080p).
std::vector<std::string> ColourPerSecond(int seconds, int rate, const std::string& size)
{
    std::string graph, pads;
    for (int second = 0; second < seconds; ++second) {
        char colour[7];
        // The three low bits of the second switch red, green and blue: second 3 gives ffff00. The
        // colours repeat after eight seconds. Six digits and the terminator fill the seven bytes.
        std::snprintf(colour, sizeof colour, "%02x%02x%02x", second & 1 ? 255 : 0, second & 2 ? 255 : 0,
                      second & 4 ? 255 : 0);
        // Each source gets a named pad, and the names in order feed concat. Two seconds end in
        // "[s0][s1]concat=n=2,format=gbrp".
        const std::string pad = "[s" + std::to_string(second) + "]";
        graph += "color=c=0x" + std::string(colour) + ":size=" + size + ":rate=" + std::to_string(rate) +
                 ":duration=1" + pad + ";";
        pads += pad;
    }
    return {"-f", "lavfi", "-i", graph + pads + "concat=n=" + std::to_string(seconds) + ",format=gbrp"};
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
    // Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so there is
    // one hash for each decoded frame.
    const ToolResult result = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0",
                                       "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    EXPECT_EQ(result.exitCode, 0) << "framemd5 of " << path;
    std::vector<std::string> hashes;
    for (const std::string& line : Lines(result.out)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last comma-separated field, with blanks before it; lines starting with #
        // are the header.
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
    // An alignment of 1 packs the rows without padding. Hashing the frame's own buffers would take
    // in the unused bytes at the end of each row, and the result would no longer match ffmpeg's.
    const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
    // An error code is negative; the empty string returned then equals no real hash.
    if (size <= 0)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    av_image_copy_to_buffer(bytes.data(), size, frame->data, frame->linesize, format, frame->width, frame->height, 1);
    uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), size);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        // High half first, in lower case, as framemd5 writes it.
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
    // With the earliest time in front, a caller can take the first entry as the start and the
    // index as the display number.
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
    // char may be signed, so each byte goes through uint8_t first; otherwise a byte of 0x80 or
    // more would spread ones over the higher bits. The caller makes sure four bytes are there.
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

// The (offset, size) of each box in [begin, end), 32-bit sizes only.
std::vector<std::pair<size_t, size_t>> Boxes(const std::string& bytes, size_t begin, size_t end)
{
    std::vector<std::pair<size_t, size_t>> boxes;
    for (size_t at = begin; at + 8 <= end;) {
        const size_t size = BigEndian32(bytes, at);
        // A size below 8 can't cover the header (0 and 1 have special meanings in MP4), and one
        // past the end can't be followed. The walk stops there and returns the boxes found so far,
        // so a caller that needs them all has to add up the sizes.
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
        // Both strings keep their boxes in the original order; only the user data move ahead of
        // the others.
        std::string first, rest;
        for (const auto& [child, childSize] : Boxes(bytes, at + 8, at + size))
            (bytes.compare(child + 4, 4, "udta") == 0 ? first : rest) += bytes.substr(child, childSize);
        // Without user data there is nothing to move. If the children don't fill the box exactly,
        // the walk stopped early, and writing them back would lose bytes.
        if (first.empty() || first.size() + rest.size() != size - 8)
            return false;
        // The new body is as long as the old one, so nothing else in the file moves and the chunk
        // offsets stay right.
        bytes.replace(at + 8, size - 8, first + rest);
        WriteFile(path, bytes);
        return true;
    }
    return false;
}

} // namespace PNTest

namespace PNTest {

namespace {

void PutBigEndian32(std::string& bytes, size_t at, uint32_t value)
{
    bytes[at] = char(value >> 24);
    bytes[at + 1] = char(value >> 16);
    bytes[at + 2] = char(value >> 8);
    bytes[at + 3] = char(value);
}

std::string Box(const std::string& type, const std::string& body)
{
    std::string box(8, '\0');
    // The size includes the 8-byte header: a body of 12 bytes gives 20.
    PutBigEndian32(box, 0, static_cast<uint32_t>(body.size() + 8));
    box.replace(4, 4, type);
    return box + body;
}

std::string TypeOf(const std::string& bytes, size_t at)
{
    return bytes.substr(at + 4, 4);
}

// The body of the first child of that type, or an empty string.
std::string ChildBody(const std::string& box, const std::string& type)
{
    // Starting at 8 skips the box's own header, so `box` must be a whole box and not just a body.
    for (const auto& [at, size] : Boxes(box, 8, box.size()))
        if (TypeOf(box, at) == type)
            return box.substr(at + 8, size - 8);
    return {};
}

// A table of 32-bit fields after version/flags and a count: `a`'s entries,
// then `b`'s with `adjust` applied to each entry (a span of `width` fields).
std::string JoinTable(const std::string& a, const std::string& b, size_t width,
                      const std::function<void(std::string& entry)>& adjust)
{
    // The count is at byte 4 and the entries start at byte 8. With a width of 2 an entry takes 8
    // bytes, so one entry in `a` keeps its first 16 bytes.
    const uint32_t countA = BigEndian32(a, 4), countB = BigEndian32(b, 4);
    std::string body = a.substr(0, 8 + countA * width * 4);
    PutBigEndian32(body, 4, countA + countB);
    for (uint32_t i = 0; i < countB; ++i) {
        std::string entry = b.substr(8 + i * width * 4, width * 4);
        adjust(entry);
        body += entry;
    }
    return body;
}

std::string JoinSampleTables(const std::string& a, const std::string& b, uint32_t chunkOffsetShift)
{
    // In this table the sample count is at byte 8, after a common sample size, and the sizes start
    // at byte 12. It therefore can't go through JoinTable.
    const std::string stszA = ChildBody(a, "stsz"), stszB = ChildBody(b, "stsz");
    const uint32_t samplesA = BigEndian32(stszA, 8);
    const uint32_t chunksA = BigEndian32(ChildBody(a, "stco"), 4);
    std::string body;
    // The first movie's boxes set the order and choice; a type that only the second has is left
    // out.
    for (const auto& [at, size] : Boxes(a, 8, a.size())) {
        const std::string type = TypeOf(a, at);
        const std::string bodyA = a.substr(at + 8, size - 8), bodyB = ChildBody(b, type);
        auto keep = [](std::string&) {};
        if (type == "stsd") {
            // The second movie's description is appended without its version and count, and
            // becomes entry 2 when the first has one.
            std::string joined = bodyA + bodyB.substr(8);
            PutBigEndian32(joined, 4, BigEndian32(bodyA, 4) + BigEndian32(bodyB, 4));
            body += Box(type, joined);
        } else if (type == "stts") {
            // These entries are run lengths and durations, relative to what precedes them, so they
            // need no adjusting.
            body += Box(type, JoinTable(bodyA, bodyB, 2, keep));
        } else if (type == "stss") {
            // Key frames are listed by sample number from 1: after 50 samples, the second movie's
            // sample 1 becomes 51.
            body += Box(type, JoinTable(bodyA, bodyB, 1, [&](std::string& e) {
                            PutBigEndian32(e, 0, BigEndian32(e, 0) + samplesA);
                        }));
        } else if (type == "stsc") {
            // An entry holds a first chunk, the samples in each chunk and a description number.
            // The chunks continue after the first movie's, and the description is set to 2 so that
            // the appended samples use the second movie's configuration.
            body += Box(type, JoinTable(bodyA, bodyB, 3, [&](std::string& e) {
                            PutBigEndian32(e, 0, BigEndian32(e, 0) + chunksA);
                            PutBigEndian32(e, 8, 2);
                        }));
        } else if (type == "stsz") {
            // Per-sample sizes (ffmpeg writes a table unless all are equal).
            std::string joined = stszA.substr(0, 12 + samplesA * 4) + stszB.substr(12);
            PutBigEndian32(joined, 8, samplesA + BigEndian32(stszB, 8));
            body += Box(type, joined);
        } else if (type == "stco") {
            // Chunk offsets count from the start of the file, so they move with the second movie's
            // media; the first movie's stay as they are.
            body += Box(type, JoinTable(bodyA, bodyB, 1, [&](std::string& e) {
                            PutBigEndian32(e, 0, BigEndian32(e, 0) + chunkOffsetShift);
                        }));
        } else {
            body += a.substr(at, size);
        }
    }
    return Box("stbl", body);
}

// Rebuilds `a`'s box with `b`'s samples joined at the sample table.
std::string JoinBox(const std::string& a, const std::string& b, uint32_t shift)
{
    const std::string type = TypeOf(a, 0);
    if (type == "stbl")
        return JoinSampleTables(a, b, shift);
    // Only these boxes lead down to the sample table. All others, the headers among them, stay the
    // first movie's.
    if (type != "moov" && type != "trak" && type != "mdia" && type != "minf")
        return a;
    std::string body;
    for (const auto& [at, size] : Boxes(a, 8, a.size())) {
        const std::string childType = TypeOf(a, at);
        std::string childB;
        // The first box of the same type is taken as the partner, so each track of the first movie
        // would pair with the second's first track.
        for (const auto& [bAt, bSize] : Boxes(b, 8, b.size()))
            if (TypeOf(b, bAt) == childType && childB.empty())
                childB = b.substr(bAt, bSize);
        body += childB.empty() ? a.substr(at, size) : JoinBox(a.substr(at, size), childB, shift);
    }
    // Rebuilding on the way up gives each enclosing box the size of its grown contents.
    return Box(type, body);
}

} // namespace

bool JoinAsTwoSampleEntries(const std::string& first, const std::string& second, const std::string& out)
{
    const std::string a = ReadFile(first), b = ReadFile(second);
    auto find = [](const std::string& bytes, const char* type) -> std::pair<size_t, size_t> {
        for (const auto& box : Boxes(bytes, 0, bytes.size()))
            if (TypeOf(bytes, box.first) == type)
                return box;
        return {0, 0};
    };
    const auto [moovA, moovSizeA] = find(a, "moov");
    const auto [moovB, moovSizeB] = find(b, "moov");
    const auto [mdatB, mdatSizeB] = find(b, "mdat");
    // The first movie's index has to be the last box, since everything from there on is cut off
    // and replaced. A size of 0 means the box wasn't found.
    if (!moovSizeA || !moovSizeB || !mdatSizeB || moovA + moovSizeA != a.size())
        return false;
    // The second movie's media follow the first's, where the first's index was.
    const uint32_t shift = static_cast<uint32_t>(moovA - mdatB);
    // Media that began at 40 and now begin at 9000 shift by 8960, so a chunk at 48 is found at
    // 9008. The index can grow freely because it comes after all the media.
    WriteFile(out, a.substr(0, moovA) + b.substr(mdatB, mdatSizeB) +
                       JoinBox(a.substr(moovA, moovSizeA), b.substr(moovB, moovSizeB), shift));
    return true;
}

} // namespace PNTest
