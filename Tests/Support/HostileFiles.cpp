/*
 * Builds whole binary files in memory, as strings. A size field stands before the bytes it counts,
 * so each builder puts together the inside first, then the header with its size, and joins the
 * two. RIFF numbers go through PutLE32 and ID3 frame sizes through PutBE32.
 */
#include "Support/HostileFiles.h"

#include <cstdint>

namespace PNTest {

namespace {

void PutLE32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

void PutBE32(std::string& out, uint32_t value)
{
    for (int i = 3; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xFF);
}

std::string RIFFChunk(const char* id, const std::string& body)
{
    std::string out(id, 4);
    PutLE32(out, uint32_t(body.size()));
    // RIFF chunks start at even offsets, so an odd body gets a zero byte that the size leaves out:
    // a 3-byte body is recorded as 3 and takes 12 bytes with its header.
    return out + body + (body.size() % 2 ? std::string(1, '\0') : std::string());
}

} // namespace

std::string CuePointsWAV(int count)
{
    std::string format;
    // PCM, one channel; 44100 Hz; 88200 bytes a second; 2-byte frames of 16 bits.
    for (uint32_t v : {0x00010001u, 44100u, 88200u, 0x00100002u})
        PutLE32(format, v);
    std::string cue;
    PutLE32(cue, uint32_t(count));
    for (int i = 0; i < count; ++i) {
        PutLE32(cue, uint32_t(i + 1)); // identifier
        PutLE32(cue, uint32_t(i * 2)); // position
        cue += "data";
        PutLE32(cue, 0); // chunk start
        PutLE32(cue, 0); // block start
        PutLE32(cue, uint32_t(i * 2)); // sample offset
    }
    const std::string body =
        "WAVE" + RIFFChunk("fmt ", format) + RIFFChunk("data", std::string(88200, '\0')) + RIFFChunk("cue ", cue);
    std::string file = "RIFF";
    PutLE32(file, uint32_t(body.size()));
    return file + body;
}

std::string ManyFramesID3Tag(int count)
{
    std::string frames;
    for (int i = 0; i < count; ++i) {
        // Latin-1, the description and its terminator, the value.
        const std::string body = std::string(1, '\0') + "d" + std::to_string(i) + std::string(1, '\0') + "v";
        frames += "TXXX";
        // A plain 32-bit number in version 2.3, unlike the tag's own size below.
        PutBE32(frames, uint32_t(body.size()));
        frames += std::string(2, '\0'); // flags
        frames += body;
    }
    const auto size = uint32_t(frames.size());
    std::string tag("ID3\x03\x00\x00", 6); // version 2.3, no flags
    // Seven bits a byte, highest first: a size of 300 becomes 0, 0, 2, 44.
    for (int shift : {21, 14, 7, 0})
        tag += char((size >> shift) & 0x7F); // synchsafe
    return tag + frames;
}

} // namespace PNTest
