#include "SoundFile/CAFFile.h"

#include "SoundFile/ByteOrderIO.h"
#include "SoundFile/ChunkFile.h"
#include "SoundFile/WAVChunkBuilder.h"
#include "Utils/Logging.h"

#include <climits>
#include <fcntl.h>
#include <stdexcept>

namespace PN {

namespace {

constexpr int64_t kHeaderSize = 8;      // "caff", version, flags
constexpr int64_t kChunkHeaderSize = 12; // type, 64-bit size
constexpr int64_t kSizeToEnd = -1;       // a "data" chunk that runs to the end of the file

// The leading decimal number, read as atoi reads it, but clamped to int
// instead of overflowing.
int LeadingNumber(const std::string& text, size_t from = 0)
{
    size_t i = from;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    }
    return int(negative ? -value : value);
}

void SetInfoField(MetaData& metadata, const std::string& key, const std::string& value)
{
    if (key == "year")
        metadata.SetYear(value);
    else if (key == "genre")
        metadata.SetGenre(value);
    else if (key == "title")
        metadata.SetTitle(value);
    else if (key == "album")
        metadata.SetAlbum(value);
    else if (key == "artist")
        metadata.SetArtist(value);
    else if (key == "comments")
        metadata.SetComments(value);
    else if (key == "track number") {
        metadata.SetTrackNumber(LeadingNumber(value));
        const size_t slash = value.find('/');
        if (slash != std::string::npos)
            metadata.SetTrackCount(LeadingNumber(value, slash + 1));
    }
}

// True for a version 1 CAF file; the descriptor is then at the first chunk.
bool ReadCAFHeader(int fd)
{
    const FourCC type(ReadBE32(fd));
    const uint16_t version = ReadBE16(fd);
    ReadBE16(fd); // flags
    return type == FourCC("caff") && version == 1;
}

} // namespace

bool ExtractCAFMetaData(const std::string& path, MetaData& metadata)
{
    FDHandle file = OpenChunkFile(path, O_RDONLY);
    if (!file.Valid())
        return false;
    const int fd = file.FD();
    try {
        const int64_t length = FileLength(fd, "ExtractCAFMetaData(), fstat");
        if (!ReadCAFHeader(fd))
            return false;
        int64_t position = kHeaderSize;
        // Every step moves forward by at least a chunk header, and no size is
        // believed past the end of the file, so every file ends the walk.
        while (length - position >= kChunkHeaderSize) {
            SeekTo(fd, position);
            const FourCC type(ReadBE32(fd));
            const int64_t size = int64_t(ReadBE64(fd));
            position += kChunkHeaderSize;
            if (size < 0 || size > length - position)
                return false; // -1 (data to the end) leaves nothing behind it
            if (type == FourCC("info")) {
                const std::string body = ReadBytes(fd, uint64_t(size));
                BufferReader info(body);
                const uint32_t count = info.BE32();
                for (uint32_t i = 0; i < count; ++i) {
                    const std::string key = info.CString();
                    const std::string value = info.CString();
                    SetInfoField(metadata, key, value);
                }
                return true;
            }
            position += size;
        }
    } catch (const std::exception&) {
    }
    return false;
}

std::vector<std::string> MakeCAFInfoStrings(const MetaData& metadata)
{
    std::vector<std::string> texts;
    auto add = [&texts](const char* key, const std::string& value) {
        if (!value.empty()) {
            texts.emplace_back(key);
            texts.push_back(value);
        }
    };
    add("year", metadata.Year());
    add("artist", metadata.Artist());
    add("genre", metadata.Genre());
    add("title", metadata.Title());
    add("album", metadata.Album());
    add("comments", metadata.Comments());
    if (metadata.TrackNumber() != 0) {
        std::string track = std::to_string(metadata.TrackNumber());
        if (metadata.TrackCount() != 0)
            track += "/" + std::to_string(metadata.TrackCount());
        add("track number", track);
    }
    return texts;
}

uint64_t CAFInfoChunkSize(const std::vector<std::string>& texts)
{
    uint64_t size = 4;
    for (const std::string& text : texts)
        size += text.size() + 1;
    return size;
}

namespace {

// The speakers as a channel bitmap (the WAV channel mask's bits): tag
// kCAFChannelLayoutTag_UseChannelBitmap, the bitmap, no descriptions.
std::string MakeCAFChanChunk(uint32_t mask)
{
    constexpr uint32_t kUseChannelBitmap = 1u << 16;
    std::string chunk;
    AppendFourCC(chunk, FourCC("chan"));
    AppendBE64(chunk, 12);
    AppendBE32(chunk, kUseChannelBitmap);
    AppendBE32(chunk, mask);
    AppendBE32(chunk, 0);
    return chunk;
}

ChunkRewrite CAFMetaDataRewrite(const MetaData& metadata)
{
    std::string info;
    if (!metadata.IsEmpty()) {
        const std::vector<std::string> texts = MakeCAFInfoStrings(metadata);
        AppendFourCC(info, FourCC("info"));
        AppendBE64(info, CAFInfoChunkSize(texts));
        AppendBE32(info, uint32_t(texts.size() / 2));
        for (const std::string& text : texts)
            info.append(text.c_str(), text.size() + 1);
    }

    return [info, metadata](int fd, int64_t length) {
        SeekTo(fd, 0);
        if (!ReadCAFHeader(fd))
            throw NotThatFormatError("not a CAF file");
        // Walk to the end first: appending is only right behind a chunk that ends there.
        int64_t position = kHeaderSize;
        int64_t dataSizeField = -1;
        int channels = 0;
        bool hasLayout = false;
        while (position < length) {
            if (length - position < kChunkHeaderSize)
                throw std::runtime_error("wrong chunk size");
            SeekTo(fd, position);
            const FourCC type(ReadBE32(fd));
            const int64_t size = int64_t(ReadBE64(fd));
            if (type == FourCC("data") && size == kSizeToEnd) {
                dataSizeField = position + 4;
                break;
            }
            position += kChunkHeaderSize;
            if (size < 0 || size > length - position)
                throw std::runtime_error("wrong chunk size");
            if (type == FourCC("desc") && size >= 32) {
                SeekTo(fd, position + 24); // rate, format, flags, packet bytes, packet frames
                channels = int(ReadBE32(fd));
            } else if (type == FourCC("chan")) {
                hasLayout = true;
            }
            position += size;
        }

        // The sample writer names no speakers; without a layout, readers
        // guess one (or none) for more than two channels, and call two
        // channels unknown rather than stereo (as a stereo file of another
        // program's said).
        std::string chunks = info;
        if (channels >= 2 && !hasLayout)
            chunks += MakeCAFChanChunk(ChannelMaskFor(metadata, channels));
        if (chunks.empty())
            return;
        SeekTo(fd, length);
        WriteBytes(fd, chunks);
        if (dataSizeField >= 0) {
            SeekTo(fd, dataSizeField);
            WriteBE64(fd, uint64_t(length - dataSizeField - 8));
        }
    };
}

} // namespace

bool WriteCAFMetaData(int fd, const std::string& name, const MetaData& metadata, std::string* errorText)
{
    return RewriteInPlace(fd, name, "CAF", CAFMetaDataRewrite(metadata), errorText);
}

bool WriteCAFMetaData(const std::string& path, const MetaData& metadata, std::string* errorText)
{
    return metadata.IsEmpty() || RewriteBeside(path, "CAF", CAFMetaDataRewrite(metadata), errorText);
}

} // namespace PN
