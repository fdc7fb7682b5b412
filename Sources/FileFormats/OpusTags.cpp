/*
 * Reads the comments of an Ogg Opus file and replaces them in place. Both paths walk the pages
 * from offset 0, gather the second packet of the first Opus stream and parse it. While gathering,
 * the code records which stretch of which page each part came from, and the rewrite uses those
 * records to put new bytes back without moving anything. A rewrite therefore works only if the
 * packet is already large enough, which is what the reservation text is sized for.
 */
#include "FileFormats/OpusTags.h"

#include "MetaData/VorbisComments.h"
#include "Utils/FDHandle.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"

#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <vector>

namespace PN {
namespace {

// The fixed part of an Ogg page header; its last byte, at index 26, counts the lacing values that
// follow.
constexpr size_t kPageHeaderBytes = 27;
// Comment packets beyond this are not believed (a picture of 48 MiB would
// fit): a damaged lacing value must not make us gather a whole file.
constexpr size_t kMaxCommentBytes = size_t(64) << 20;
constexpr char kOpusHead[] = "OpusHead";
constexpr char kOpusTags[] = "OpusTags";

// Needs four bytes from `at`, which callers check first. It starts at the highest byte: 10 27 00
// 00 (hex) gives 0x2710, or 10000. The unsigned cast keeps bytes above 127 from being
// sign-extended.
uint32_t GetLE32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + size_t(i)]);
    return value;
}

void AppendLE32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct Page {
    int64_t offset = 0;
    std::string header; // with the lacing values
    size_t bodyLength = 0;
    uint32_t serial = 0;
    bool first = false; // beginning of its stream
};

// The page at `offset`; false at the end of the file or where no page is.
bool ReadPage(int fd, const std::string& name, int64_t offset, Page& page)
{
    page.offset = offset;
    page.header.assign(kPageHeaderBytes, '\0');
    if (ReadFully(fd, page.header.data(), kPageHeaderBytes, name, offset) != kPageHeaderBytes ||
        page.header.compare(0, 4, "OggS") != 0)
        return false;
    // At most 255 lacing values of at most 255 each, so a body is never longer than 65025 bytes.
    const size_t segments = static_cast<unsigned char>(page.header[26]);
    page.header.resize(kPageHeaderBytes + segments);
    if (ReadFully(fd, page.header.data() + kPageHeaderBytes, segments, name, offset + int64_t(kPageHeaderBytes)) !=
        segments)
        return false;
    page.bodyLength = 0;
    for (size_t i = 0; i < segments; ++i)
        page.bodyLength += static_cast<unsigned char>(page.header[kPageHeaderBytes + i]);
    page.serial = GetLE32(page.header, 14);
    page.first = (page.header[5] & 0x02) != 0;
    return true;
}

// Where the comment packet lies: a stretch of one page's body per page.
struct Piece {
    // Enough to read the page again and write it back without parsing its header a second time.
    int64_t pageOffset;
    size_t headerLength;
    size_t bodyLength;
    size_t start; // in the body
    size_t length;
};

// The pieces are in file order, and their lengths add up to the size of `bytes`.
struct CommentPacket {
    std::vector<Piece> pieces;
    std::string bytes;
};

// The second packet of the first Opus stream; false when there is none.
bool FindCommentPacket(int fd, const std::string& name, CommentPacket& packet)
{
    bool found = false;
    uint32_t serial = 0;
    int packetIndex = 0;
    Page page;
    for (int64_t offset = 0; ReadPage(fd, name, offset, page);
         offset += int64_t(page.header.size() + page.bodyLength)) {
        if (!found) {
            // Reaching a later page before any Opus header means that no stream here is Opus.
            if (!page.first)
                return false; // every stream begins before any other page
            char magic[8];
            if (page.bodyLength < 8 ||
                ReadFully(fd, magic, 8, name, offset + int64_t(page.header.size())) != 8 ||
                std::memcmp(magic, kOpusHead, 8) != 0)
                continue;
            found = true;
            serial = page.serial;
        }
        // Pages of other streams may be interleaved with ours; the serial number tells them apart.
        if (page.serial != serial)
            continue;
        std::string body(page.bodyLength, '\0');
        if (ReadFully(fd, body.data(), body.size(), name, offset + int64_t(page.header.size())) != body.size())
            return false;
        size_t at = 0;
        for (size_t i = kPageHeaderBytes; i < page.header.size(); ++i) {
            const size_t lacing = static_cast<unsigned char>(page.header[i]);
            // Index 0 is the header packet and 1 the comments. A new piece starts with each page,
            // as a large packet can run over several.
            if (packetIndex == 1) {
                if (packet.pieces.empty() || packet.pieces.back().pageOffset != offset)
                    packet.pieces.push_back({offset, page.header.size(), page.bodyLength, at, 0});
                packet.pieces.back().length += lacing;
                packet.bytes.append(body, at, lacing);
                if (packet.bytes.size() > kMaxCommentBytes)
                    return false;
            }
            at += lacing;
            // A lacing value of 255 means the packet goes on, even into the next page. So 255,
            // 255, 40 is one packet of 550 bytes, and one of exactly 510 bytes ends with a 0.
            if (lacing < 255 && ++packetIndex == 2)
                return true;
        }
    }
    return false;
}

// The vendor text and the comments of a comment packet; false when it is not
// one or its lengths run past its end.
bool ParseCommentPacket(const std::string& bytes, std::string& vendor, std::vector<std::string>* comments)
{
    if (bytes.size() < 16 || bytes.compare(0, 8, kOpusTags) != 0)
        return false;
    size_t at = 8;
    const uint32_t vendorLength = GetLE32(bytes, at);
    at += 4;
    // The 4 is the comment count after the vendor text. `at` never passes the size, so these
    // subtractions cannot wrap.
    if (bytes.size() - at < size_t(vendorLength) + 4)
        return false;
    vendor = bytes.substr(at, vendorLength);
    at += vendorLength;
    const uint32_t count = GetLE32(bytes, at);
    at += 4;
    // With null `comments` the entries are neither read nor checked; a rewrite needs only the
    // vendor text.
    for (uint32_t i = 0; comments && i < count; ++i) {
        if (bytes.size() - at < 4)
            return false;
        const uint32_t length = GetLE32(bytes, at);
        at += 4;
        if (bytes.size() - at < length)
            return false;
        comments->push_back(bytes.substr(at, length));
        at += length;
    }
    return true;
}

} // namespace

bool ReadOpusComments(const std::string& path, VorbisCommentReader& comments)
{
    try {
        FDHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.Valid())
            return false;
        CommentPacket packet;
        std::string vendor;
        std::vector<std::string> entries;
        if (!FindCommentPacket(file.FD(), path, packet) || !ParseCommentPacket(packet.bytes, vendor, &entries)) {
            PN_LOG_INFO << "No readable Opus comments in " << path;
            return false;
        }
        // Handed over only after the whole packet has parsed, so a damaged one adds nothing.
        for (const std::string& entry : entries)
            comments.AddEntry(entry);
        return true;
    } catch (const std::exception& e) {
        PN_LOG_WARN << "The Opus comments of " << path << " could not be read: " << e.what();
        return false;
    }
}

std::string OpusTagsReservation(const TagFieldList& comments)
{
    // 16 covers the signature and the two length fields; each comment adds its own length field
    // and the equals sign. TITLE=Abc gives 16 + 4 + 5 + 1 + 3 = 29. The vendor text is not
    // counted, so the packet must hold it besides this.
    size_t length = 16;
    for (const auto& [name, value] : comments)
        length += 4 + name.size() + 1 + value.size();
    return std::string(length, ' ');
}

void RewriteOpusComments(int fd, const std::string& name, const TagFieldList& comments)
{
    CommentPacket packet;
    std::string vendor;
    if (!FindCommentPacket(fd, name, packet) || !ParseCommentPacket(packet.bytes, vendor, nullptr))
        throw std::runtime_error("The Opus comment packet of " + name + " was not found.");
    std::string bytes = kOpusTags;
    AppendLE32(bytes, static_cast<uint32_t>(vendor.size()));
    bytes += vendor;
    AppendLE32(bytes, static_cast<uint32_t>(comments.size()));
    for (const auto& [key, value] : comments) {
        AppendLE32(bytes, static_cast<uint32_t>(key.size() + 1 + value.size()));
        bytes += key + "=" + value;
    }
    // Checked before the first write, so a packet that is too small leaves the file as it was.
    if (bytes.size() > packet.bytes.size())
        throw std::runtime_error("The Opus comment packet of " + name + " has no room for the tags.");
    // The packet keeps its exact size, so lacing values and page offsets stay valid. Readers stop
    // at the comment count and do not reach the zero padding.
    bytes.resize(packet.bytes.size(), '\0');

    size_t done = 0;
    for (const Piece& piece : packet.pieces) {
        std::string page(piece.headerLength + piece.bodyLength, '\0');
        if (ReadFully(fd, page.data(), page.size(), name, piece.pageOffset) != page.size())
            throw std::runtime_error("The Opus file " + name + " ends inside its comment packet.");
        // Replaces only this packet's stretch; other packets on the page keep their bytes.
        page.replace(piece.headerLength + piece.start, piece.length, bytes, done, piece.length);
        done += piece.length;
        ogg_page og;
        og.header = reinterpret_cast<unsigned char*>(page.data());
        og.header_len = static_cast<long>(piece.headerLength);
        og.body = reinterpret_cast<unsigned char*>(page.data()) + piece.headerLength;
        og.body_len = static_cast<long>(piece.bodyLength);
        // The checksum covers header and body, so it is set after the replacement. It goes into
        // the header inside `page`, which is then written whole.
        ogg_page_checksum_set(&og);
        WriteFully(fd, page.data(), page.size(), name, piece.pageOffset);
    }
}

} // namespace PN
