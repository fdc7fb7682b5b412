/*
 * Builds RIFF and AIFF files as byte strings and takes them apart again, so tests can state the
 * exact bytes they expect. Integers become strings in a chosen byte order, chunk builders put an
 * identifier and size ahead of a body, and file builders wrap the joined chunks in a 12-byte
 * header. FindChunk and ChunkIDs go the other way through one shared walker that relies on that
 * layout. WriteWithLibsndfile stands apart and lets the library write a real file to disk.
 */
#include "SoundFile/support/ChunkTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sndfile.h>
#include <cstring>
#include <stdexcept>

namespace PN::ChunkTest {

namespace {
template <typename T>
std::string Little(T value)
{
    std::string bytes;
    // Shifting takes the low byte first whatever the host's byte order: 0x1234 as uint16_t gives
    // the bytes 34 12.
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes.push_back(char(uint64_t(value) >> (8 * i) & 0xff));
    return bytes;
}
template <typename T>
std::string Big(T value)
{
    std::string bytes = Little(value);
    return std::string(bytes.rbegin(), bytes.rend());
}
} // namespace

std::string LE16(uint16_t value) { return Little(value); }
std::string LE32(uint32_t value) { return Little(value); }
std::string LE64(uint64_t value) { return Little(value); }
std::string BE16(uint16_t value) { return Big(value); }
std::string BE32(uint32_t value) { return Big(value); }
std::string BE64(uint64_t value) { return Big(value); }

std::string RiffChunk(const std::string& id, const std::string& body, bool pad)
{
    // The size counts the body alone, neither the 8-byte header nor the pad: a 3-byte body is
    // stored with size 3 but takes 12 bytes.
    std::string chunk = id + LE32(uint32_t(body.size())) + body;
    if (pad && body.size() % 2)
        chunk.push_back('\0');
    return chunk;
}

std::string AiffChunk(const std::string& id, const std::string& body, bool pad)
{
    std::string chunk = id + BE32(uint32_t(body.size())) + body;
    if (pad && body.size() % 2)
        chunk.push_back('\0');
    return chunk;
}

std::string WaveFile(const std::string& chunks, const std::string& tag)
{
    // The 4 is for "WAVE": 24 bytes of chunks give a size of 28 in a file of 36 bytes.
    return tag + LE32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

std::string FmtBody(int channels, uint32_t frameRate, int bits)
{
    // Bytes per frame: 2 channels of 16 bits give 4, and so 176400 bytes per second at 44100 Hz.
    const uint16_t align = uint16_t(channels * bits / 8);
    return LE16(1) + LE16(uint16_t(channels)) + LE32(frameRate) + LE32(frameRate * align) + LE16(align) +
           LE16(uint16_t(bits));
}

std::string FormFile(const std::string& chunks, const std::string& type)
{
    return "FORM" + BE32(uint32_t(4 + chunks.size())) + type + chunks;
}

bool WriteWithLibsndfile(const std::string& path, int format, int frames, const std::vector<Cue>& cues)
{
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = format | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    bool ok = true;
    // The cues go in ahead of the samples, while the header can still take them.
    if (!cues.empty()) {
        SF_CUES list{};
        list.cue_count = uint32_t(cues.size());
        for (size_t i = 0; i < cues.size() && i < 100; ++i) {
            SF_CUE_POINT& point = list.cue_points[i];
            point.indx = int32_t(i + 1);
            point.position = cues[i].position;
            point.fcc_chunk = 0x61746164; // "data"
            point.sample_offset = cues[i].position;
            // The list starts zeroed and the last byte is never copied to, so a name that is too
            // long is cut but stays terminated.
            std::strncpy(point.name, cues[i].name.c_str(), sizeof point.name - 1);
        }
        ok = sf_command(file, SFC_SET_CUE, &list, sizeof list) == SF_TRUE;
    }
    std::vector<short> silence(size_t(frames), 0);
    // The file is mono, so the count of samples equals the count of frames. After refused cues
    // nothing is written.
    ok = ok && sf_write_short(file, silence.data(), frames) == frames;
    // The close stands first in the condition so that it runs even when an earlier step failed.
    return sf_close(file) == 0 && ok;
}

std::string MarkChunkBody(const std::vector<std::pair<uint32_t, std::string>>& markers, uint16_t count,
                          bool bigEndian)
{
    std::string body = bigEndian ? BE16(count) : LE16(count);
    for (size_t i = 0; i < markers.size(); ++i) {
        body += bigEndian ? BE16(uint16_t(i + 1)) + BE32(markers[i].first)
                          : LE16(uint16_t(i + 1)) + LE32(markers[i].first);
        const std::string& name = markers[i].second;
        // A length byte comes before the name, so names must fit in 255 bytes. Length byte and
        // name together must be even: "abc" fills 4 bytes, while "ab" fills 3 and gets a zero.
        body += char(name.size()) + name;
        if (name.size() % 2 == 0)
            body += '\0';
    }
    return body;
}

std::vector<std::string> DescribeMarkers(const Markers& markers)
{
    std::vector<std::string> items;
    for (const Marker& marker : markers.List())
        items.push_back(std::to_string(marker.Position()) + ":" + marker.Name());
    return items;
}

namespace {

// Calls `visit(id, offset)` for every chunk until it returns true.
template <typename Visit>
void WalkChunks(const std::string& file, Visit visit)
{
    if (file.size() < 12)
        return;
    // Anything but "FORM" is read as little-endian, which covers whatever tag WaveFile was given.
    const bool big = file.compare(0, 4, "FORM") == 0;
    size_t at = 12;
    // Only the 8-byte chunk header has to be complete. A chunk whose size runs past the end of the
    // file is still visited, and then the walk stops.
    while (at + 8 <= file.size()) {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(file.data() + at + 4);
        // The top byte is widened first, because shifting 0x80 or more by 24 as an int would reach
        // the sign bit.
        const uint64_t size = big ? (uint64_t(s[0]) << 24 | s[1] << 16 | s[2] << 8 | s[3])
                                  : (uint64_t(s[3]) << 24 | s[2] << 16 | s[1] << 8 | s[0]);
        if (visit(file.substr(at, 4), int64_t(at)))
            return;
        // Odd bodies are taken to be padded: size 3 at offset 12 leads to 24. An odd chunk built
        // without its pad throws the walk off by one byte for whatever follows.
        at += 8 + size + (size & 1);
    }
}

} // namespace

int64_t FindChunk(const std::string& file, const std::string& id)
{
    // The offset is that of the identifier, so the body starts 8 bytes later.
    int64_t found = -1;
    WalkChunks(file, [&](const std::string& chunk, int64_t at) {
        if (chunk != id)
            return false;
        found = at;
        return true;
    });
    return found;
}

std::vector<std::string> ChunkIDs(const std::string& file)
{
    std::vector<std::string> ids;
    WalkChunks(file, [&](const std::string& chunk, int64_t) {
        ids.push_back(chunk);
        return false;
    });
    return ids;
}

} // namespace PN::ChunkTest
