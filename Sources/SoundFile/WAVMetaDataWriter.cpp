#include "SoundFile/WAVMetaDataWriter.h"

#include "MetaData/MetaDataImplWAV.h"
#include "SoundFile/ByteOrderIO.h"
#include "SoundFile/ChunkFile.h"
#include "SoundFile/WAVChunkBuilder.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/TempFile.h"
#include "Utils/TextEncoding.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace PN {

namespace {

constexpr uint64_t kRIFFLimit = 0xFFFFFFFF;

void WriteAt(int fd, int64_t offset, const std::string& bytes)
{
    SeekTo(fd, offset);
    WriteBytes(fd, bytes);
}

std::string LE32Bytes(uint32_t value)
{
    std::string bytes;
    AppendLE32(bytes, value);
    return bytes;
}

// Copies everything from `source` (from its start) to `target`.
void CopyWholeFile(int source, int target)
{
    SeekTo(source, 0);
    CopyFileContents(source, target, "WAV rewrite");
}

} // namespace

void WriteWAVChunk(int fd, FourCC id, const std::string& bytes)
{
    WriteChunk(fd, id, bytes, ChunkReader::SizeOrder::Little);
}

RF64Header ReadRF64Header(int fd)
{
    SeekTo(fd, 0);
    RF64Header header;
    const FourCC tag(ReadBE32(fd));
    if (tag == FourCC("RIFF")) {
        header.riffSize32 = ReadLE32(fd);
        return header;
    }
    if (tag != FourCC("RF64"))
        throw NotThatFormatError("expected RIFF or RF64 tag");
    header.rf64 = true;
    ReadLE32(fd);
    if (FourCC(ReadBE32(fd)) != FourCC("WAVE"))
        throw std::runtime_error("expected WAVE tag");
    if (FourCC(ReadBE32(fd)) != FourCC("ds64"))
        throw std::runtime_error("expected ds64 tag");
    header.ds64Size = ReadLE32(fd);
    if (header.ds64Size < 28)
        throw std::runtime_error("ds64 chunk too short");
    header.riffSize = ReadLE64(fd);
    header.dataSize = ReadLE64(fd);
    return header;
}

namespace {

// The offset of the "data" chunk's size field of an RF64 file, or -1 when the
// chunks after "ds64" lead to none or the sizes do not fit a RIFF file. Reads only.
int64_t LocateRF64DataSize(int fd, uint32_t ds64Size, uint64_t riffSize, uint64_t dataSize)
{
    if (riffSize > kRIFFLimit || dataSize > kRIFFLimit)
        return -1;
    const uint64_t ds64Padded = uint64_t(ds64Size) + (ds64Size & 1);
    if (riffSize < 4 + 8 + ds64Padded)
        return -1;
    const int64_t length = FileLength(fd, "DowngradeRF64(), fstat");
    int64_t position = int64_t(20 + ds64Padded);
    uint64_t remaining = std::min<uint64_t>(riffSize - 4 - 8 - ds64Padded,
                                            length > position ? uint64_t(length - position) : 0);
    ChunkReader reader(fd, ChunkReader::SizeOrder::Little);
    while (remaining >= 8) {
        SeekTo(fd, position);
        const ChunkReader::Header header = reader.ReadHeader();
        if (header.id == FourCC("data"))
            return position + 4;
        const uint64_t size = header.size;
        if (size + 8 >= remaining)
            return -1;
        const uint64_t padded = size + (size & 1);
        remaining -= padded + 8;
        position += int64_t(padded + 8);
    }
    return -1;
}

void WriteRIFFHeaderOverRF64(int fd, uint64_t riffSize, uint64_t dataSize, int64_t dataSizeField)
{
    std::string head;
    AppendFourCC(head, FourCC("RIFF"));
    AppendLE32(head, uint32_t(riffSize));
    AppendFourCC(head, FourCC("WAVE"));
    AppendFourCC(head, FourCC("JUNK")); // the former "ds64" becomes a filler of the same size
    WriteAt(fd, 0, head);
    WriteAt(fd, dataSizeField, LE32Bytes(uint32_t(dataSize)));
}

} // namespace

bool DowngradeRF64(int fd, uint32_t ds64Size, uint64_t riffSize, uint64_t dataSize)
{
    PN_LOG_INFO << "Downgrading from RF64 to RIFF";
    const int64_t dataSizeField = LocateRF64DataSize(fd, ds64Size, riffSize, dataSize);
    if (dataSizeField < 0)
        return false;
    WriteRIFFHeaderOverRF64(fd, riffSize, dataSize, dataSizeField);
    return true;
}

namespace {

// Appends the chunks and updates the header, the header last: every check
// comes before the first write.
void AppendWAVMetadata(int fd, int64_t length, WAVMetadataChunks chunks)
{
    const RF64Header header = ReadRF64Header(fd);

    bool staysRF64 = false;
    bool downgrade = false;
    uint64_t base;
    uint64_t total;
    if (header.rf64) {
        base = header.riffSize;
        if (uint64_t(length) + chunks.riffTotal >= kRIFFLimit) {
            staysRF64 = true;
            if (!chunks.cueFits) {
                chunks.cue.clear();
                chunks.adtl.clear();
            }
            total = chunks.rf64Total;
        } else {
            downgrade = true;
            chunks.r64m.clear();
            total = chunks.riffTotal;
        }
    } else {
        base = header.riffSize32;
        chunks.r64m.clear();
        total = chunks.riffTotal;
    }
    int64_t dataSizeField = -1;
    if (downgrade) {
        PN_LOG_INFO << "Downgrading from RF64 to RIFF";
        dataSizeField = LocateRF64DataSize(fd, header.ds64Size, header.riffSize, header.dataSize);
        if (dataSizeField < 0)
            throw std::runtime_error("Failed downgrading RF64");
    }
    // The new chunks go behind the ones the size covers; a size that claims
    // more than the file holds would leave a hole of zeros inside the file.
    if (base + 8 > uint64_t(length))
        throw std::runtime_error("the RIFF size exceeds the file length");
    base += base & 1;
    if (!staysRF64 && base + total > kRIFFLimit)
        throw std::runtime_error("the metadata does not fit in a RIFF file");

    if (total != 0) {
        SeekTo(fd, int64_t(base + 8));
        WriteWAVChunk(fd, FourCC("id3 "), chunks.id3);
        WriteWAVChunk(fd, FourCC("bext"), chunks.bext);
        WriteWAVChunk(fd, FourCC("SNDM"), chunks.sndm);
        WriteWAVChunk(fd, FourCC("cue "), chunks.cue);
        WriteWAVChunk(fd, FourCC("LIST"), chunks.adtl);
        WriteWAVChunk(fd, FourCC("r64m"), chunks.r64m);
        for (const TextRecord& chunk : chunks.extra)
            WriteWAVChunk(fd, chunk.key, chunk.text);
        for (const ChunkReference& reference : chunks.references)
            WriteReferencedChunk(fd, reference, ChunkReader::SizeOrder::Little);
    }
    if (downgrade)
        WriteRIFFHeaderOverRF64(fd, header.riffSize, header.dataSize, dataSizeField);
    if (total != 0) {
        if (staysRF64) {
            std::string size;
            AppendLE64(size, base + total);
            WriteAt(fd, 20, size);
        } else {
            WriteAt(fd, 4, LE32Bytes(uint32_t(base + total)));
        }
    }
}

constexpr uint16_t kExtensibleFmtTag = 0xFFFE;

struct ChunkPlace {
    FourCC id;
    int64_t offset; // of the header
    uint64_t size;  // of the body
};

// The chunks after the header ("ds64" included), as far as the file holds
// whole chunks; the "data" chunk of an RF64 file takes its size from "ds64".
std::vector<ChunkPlace> ListWAVChunks(int fd, int64_t length, const RF64Header& header)
{
    std::vector<ChunkPlace> chunks;
    ChunkReader reader(fd, ChunkReader::SizeOrder::Little);
    int64_t position = 12;
    while (length - position >= 8) {
        SeekTo(fd, position);
        const ChunkReader::Header h = reader.ReadHeader();
        uint64_t size = h.size;
        if (header.rf64 && h.id == FourCC("data"))
            size = header.dataSize;
        if (size > uint64_t(length - position - 8))
            break;
        chunks.push_back({h.id, position, size});
        position += int64_t(8 + size + (size & 1));
    }
    return chunks;
}

// Puts the channel mask into an extensible "fmt " chunk (an export's, whose
// writer put in its default mask); the plain forms name no speakers.
void WriteChannelMask(int fd, const std::vector<ChunkPlace>& chunks, const WAVMetadataChunks& metadata)
{
    for (const ChunkPlace& chunk : chunks) {
        if (chunk.id != FourCC("fmt "))
            continue;
        if (chunk.size < 40)
            return;
        SeekTo(fd, chunk.offset + 8);
        const std::string body = ReadBytes(fd, 24);
        if (GetLE16(body.data()) != kExtensibleFmtTag)
            return;
        const int channels = GetLE16(body.data() + 2);
        const uint32_t mask = metadata.layout.AppliesTo(channels) ? metadata.layout.mask : DefaultChannelMask(channels);
        WriteAt(fd, chunk.offset + 8 + 20, LE32Bytes(mask));
        return;
    }
}

// True for a chunk that the rewrite writes anew: the tag and marker chunks,
// the INFO and label lists, and the tag store's own records.
bool IsRewrittenChunk(int fd, const ChunkPlace& chunk, const WAVMetadataChunks& metadata)
{
    static const FourCC kOwn[] = {FourCC("id3 "), FourCC("ID3 "), FourCC("bext"), FourCC("SNDM"),
                                  FourCC("cue "), FourCC("r64m"), FourCC("MARK")};
    for (FourCC id : kOwn)
        if (chunk.id == id)
            return true;
    if (chunk.id == FourCC("LIST") || chunk.id == FourCC("list")) {
        if (chunk.size < 4)
            return false;
        SeekTo(fd, chunk.offset + 8);
        const FourCC type(ReadBE32(fd));
        return type == FourCC("INFO") || type == FourCC("adtl");
    }
    for (const TextRecord& record : metadata.extra)
        if (record.key == chunk.id && record.key != FourCC("LIST"))
            return true;
    for (const ChunkReference& reference : metadata.references)
        if (reference.key == chunk.id)
            return true;
    return false;
}

// Takes the chunks that the rewrite writes anew out of the file, so that a
// file saved again and again keeps one set: those at its end are cut off,
// the others (among the samples' chunks, which stay where they are) become
// "JUNK" fillers every reader passes over. The header's size follows. The
// new length.
int64_t RemoveRewrittenChunks(int fd, int64_t length, const WAVMetadataChunks& metadata)
{
    const RF64Header header = ReadRF64Header(fd);
    // Only the chunks that the header's size covers are the file's: bytes
    // past it are not walked (the new chunks go where it ends).
    const uint64_t covered = (header.rf64 ? header.riffSize : header.riffSize32) + 8;
    const int64_t end = int64_t(std::min<uint64_t>(covered, uint64_t(length)));
    const std::vector<ChunkPlace> chunks = ListWAVChunks(fd, end, header);
    size_t kept = chunks.size();
    while (kept > 0 && IsRewrittenChunk(fd, chunks[kept - 1], metadata))
        --kept;
    std::string junk;
    AppendFourCC(junk, FourCC("JUNK"));
    for (size_t i = 0; i < kept; ++i)
        if (chunks[i].id != FourCC("data") && IsRewrittenChunk(fd, chunks[i], metadata))
            WriteAt(fd, chunks[i].offset, junk);
    if (kept == chunks.size())
        return length;
    const int64_t cut = chunks[kept].offset;
    if (::ftruncate(fd, cut) != 0)
        throw ChunkIOError("could not write", errno);
    std::string size;
    if (header.rf64) {
        AppendLE64(size, uint64_t(cut - 8));
        WriteAt(fd, 20, size);
    } else {
        AppendLE32(size, uint32_t(cut - 8));
        WriteAt(fd, 4, size);
    }
    return cut;
}

// An export's file gets the document's channel mask; a file the user has
// keeps its own header and loses its former tag and marker chunks.
enum class RewriteKind { Export, Resave };

ChunkRewrite WAVMetadataRewrite(MetaData metadata, RewriteKind kind)
{
    ConvertToWAV(metadata);
    return [chunks = MakeWAVMetadataChunks(metadata), kind](int fd, int64_t length) {
        if (kind == RewriteKind::Resave)
            length = RemoveRewrittenChunks(fd, length, chunks);
        else
            WriteChannelMask(fd, ListWAVChunks(fd, length, ReadRF64Header(fd)), chunks);
        AppendWAVMetadata(fd, length, chunks);
    };
}

} // namespace

bool RewriteWAVMetadata(int fd, const std::string& name, MetaData metadata, std::string* errorText)
{
    return RewriteInPlace(fd, name, "WAV", WAVMetadataRewrite(std::move(metadata), RewriteKind::Export), errorText);
}

bool RewriteWAVMetadata(const std::string& path, MetaData metadata, std::string* errorText)
{
    return RewriteBeside(path, "WAV", WAVMetadataRewrite(std::move(metadata), RewriteKind::Resave), errorText);
}

namespace {

// Wave64 names its chunks by GUID: the first four bytes, then one of two tails.
const char kW64RIFFTail[] = "\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00";
const char kW64SummaryList[] = "\xBC\x94\x5F\x92\x5A\x52\xD2\x11\x86\xDC\x00\xC0\x4F\x8E\xDB\x8A";

// The "summary list": the INFO items, each a four-letter key, a byte count
// and UTF-16 text (little-endian, NUL-terminated); empty when there are none.
std::string MakeW64SummaryList(const MetaDataImplWAV& tags)
{
    std::string entries;
    uint32_t count = 0;
    for (const auto& [key, raw] : tags.InfoItemsToWrite()) {
        const std::u16string text = UTF8ToWide(DecodeUnknown8BitText(raw)) + u'\0';
        if (text.size() == 1)
            continue;
        AppendFourCC(entries, key);
        AppendLE32(entries, uint32_t(text.size() * 2));
        for (char16_t c : text)
            AppendLE16(entries, uint16_t(c));
        ++count;
    }
    if (count == 0)
        return {};
    std::string body;
    AppendLE32(body, count);
    return body + entries;
}

const char kW64ChunkTail[] = "\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A";
constexpr int64_t kW64FmtAt = 40;
constexpr uint16_t kPCMFmtTag = 1, kFloatFmtTag = 3;

// The sample writer gives Wave64 the plain 16-byte format whatever the
// channels, which names no speakers: where WAV would take the extensible
// form (more than two channels, integers wider than 16 bits), the format
// chunk grows to it, with the document's channel mask. The new length.
int64_t WidenW64Fmt(int fd, int64_t length, const MetaData& metadata, const std::string& name)
{
    if (length < kW64FmtAt + 40)
        return length;
    SeekTo(fd, kW64FmtAt);
    const std::string chunk = ReadBytes(fd, 40);
    if (chunk.compare(0, 4, "fmt ") != 0 || chunk.compare(4, 12, std::string(kW64ChunkTail, 12)) != 0 ||
        GetLE64(chunk.data() + 16) != 40)
        return length;
    const char* body = chunk.data() + 24;
    const uint16_t tag = GetLE16(body);
    const int channels = GetLE16(body + 2);
    const uint32_t rate = GetLE32(body + 4);
    const int bits = GetLE16(body + 14);
    const bool isFloat = tag == kFloatFmtTag;
    if ((tag != kPCMFmtTag && !isFloat) || !NeedsExtensibleFmt(channels, bits, isFloat))
        return length;
    const std::string extensible =
        MakeExtensibleFmtChunk(channels, rate, bits, isFloat, ChannelMaskFor(metadata, channels)).substr(8);
    const int64_t grown = int64_t(extensible.size()) - 16;
    MoveFileBytesUp(fd, kW64FmtAt + 40, length, grown, name);
    std::string size;
    AppendLE64(size, uint64_t(24 + extensible.size()));
    WriteAt(fd, kW64FmtAt + 16, size + extensible);
    std::string riffSize;
    AppendLE64(riffSize, uint64_t(length + grown));
    WriteAt(fd, 16, riffSize);
    return length + grown;
}

} // namespace

bool WriteW64MetaData(int fd, const std::string& name, MetaData metadata, std::string* errorText)
{
    ConvertToWAV(metadata);
    const std::string list = MakeW64SummaryList(dynamic_cast<const MetaDataImplWAV&>(metadata.Impl()));
    return RewriteInPlace(
        fd, name, "W64",
        [&list, &name, &metadata](int fd, int64_t length) {
            SeekTo(fd, 0);
            const std::string head = ReadBytes(fd, 40);
            if (head.substr(0, 4) != "riff" || head.substr(4, 12) != std::string(kW64RIFFTail, 12))
                throw NotThatFormatError("expected riff GUID");
            if (GetLE64(head.data() + 16) != uint64_t(length))
                throw std::runtime_error("the riff size differs from the file length");
            length = WidenW64Fmt(fd, length, metadata, name);
            if (list.empty())
                return;
            // The list goes before the samples: libsndfile's reader takes
            // whatever follows them for more samples.
            int64_t data = -1;
            for (int64_t position = 40; position + 24 <= length;) {
                SeekTo(fd, position);
                const std::string chunk = ReadBytes(fd, 24);
                const uint64_t size = GetLE64(chunk.data() + 16);
                if (chunk.substr(0, 4) == "data") {
                    data = position;
                    break;
                }
                if (size < 24 || size > uint64_t(length - position))
                    break;
                position += int64_t((size + 7) & ~uint64_t(7));
            }
            if (data < 0)
                throw std::runtime_error("no data chunk");
            std::string chunk(kW64SummaryList, 16);
            AppendLE64(chunk, 24 + list.size());
            chunk += list;
            // Every chunk starts on a multiple of eight bytes.
            chunk.resize((chunk.size() + 7) & ~size_t(7), '\0');
            MoveFileBytesUp(fd, data, length, int64_t(chunk.size()), name);
            WriteAt(fd, data, chunk);
            std::string size;
            AppendLE64(size, uint64_t(length) + chunk.size());
            WriteAt(fd, 16, size);
        },
        errorText);
}

bool MakeAMBFile(const std::string& path)
{
    FDHandle source = OpenChunkFile(path, O_RDONLY);
    if (!source.Valid())
        return false;
    try {
        const int fd = source.FD();
        SeekTo(fd, 12);
        if (FourCC(ReadBE32(fd)) != FourCC("fmt "))
            throw std::runtime_error("no fmt first chunk");
        if (ReadLE32(fd) != 16)
            throw std::runtime_error("bad size for fmt chunk");
        SeekTo(fd, 34);
        const uint16_t bits = ReadLE16(fd);
        if (FourCC(ReadBE32(fd)) != FourCC("FLLR"))
            throw std::runtime_error("no FLLR chunk");
        const uint32_t fillerSize = ReadLE32(fd);
        if (fillerSize < 24)
            throw std::runtime_error("FLLR chunk too short");

        // The extension takes 24 bytes of the filler, so the length stays the same.
        std::string fmtHead;
        AppendLE32(fmtHead, 40);
        AppendLE16(fmtHead, 0xFFFE);
        std::string extension;
        AppendLE16(extension, 22);
        AppendLE16(extension, bits); // valid bits per sample
        AppendLE32(extension, 0);    // channel mask
        // Sub-format 00000001-0721-11D3-8644-C8C1CA000000: Ambisonic B-format PCM.
        AppendLE32(extension, 1);
        AppendLE16(extension, 0x0721);
        AppendLE16(extension, 0x11D3);
        extension += std::string("\x86\x44\xC8\xC1\xCA\x00\x00\x00", 8);
        AppendFourCC(extension, FourCC("FLLR"));
        AppendLE32(extension, fillerSize - 24);

        // The converted copy replaces the file only once it is complete.
        const TempFileCleanerPtr temporary = ClaimTempSibling(path);
        const int copy = temporary->file.FD();
        CopyWholeFile(fd, copy);
        WriteAt(copy, 16, fmtHead);
        WriteAt(copy, 36, extension);
        if (!ReplaceItem(path, temporary))
            throw std::runtime_error("could not replace the file");
        return true;
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Failed making AMB file, " << e;
        return false;
    }
}

} // namespace PN
