/*
 * Reads the metadata chunks of an AIFF or AIFF-C file, appends such chunks to a finished file, and
 * converts a plain AIFF file to AIFF-C. Reading happens wholly in the AIFFFile constructor: Parse
 * walks the chunks and fills the tags, SNDM records and markers that ToMetaData then copies out.
 * Writing is split in two: AIFFMetadataRewrite builds the chunks in memory and returns a function
 * that appends them to a descriptor, and the two RewriteAIFFMetadata overloads run that function
 * in place or beside the file. The FORM size is patched last, after the chunks it has to cover.
 */
#include "SoundFile/AIFFFile.h"

#include "MetaData/MetaDataImplID3.h"
#include "SoundFile/ByteOrderIO.h"
#include "SoundFile/ChunkFile.h"
#include "SoundFile/WAVChunkBuilder.h"
#include "SoundFile/WAVFile.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/TextEncoding.h"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <stdexcept>

namespace PN {

namespace {

constexpr uint64_t kFormLimit = 0xFFFFFFFF;
constexpr int kMaxMarkers = 0xFFFF; // the count is 16 bits

} // namespace

// An object exists only if the whole walk succeeded, since any failure leaves by exception. The
// handle in file_ keeps the descriptor that fd_ merely repeats.
AIFFFile::AIFFFile(const std::string& path) : file_(OpenChunkFile(path, O_RDONLY))
{
    if (!file_.Valid())
        throw std::runtime_error("could not open file");
    fd_ = file_.FD();
    Parse();
}

AIFFFile::~AIFFFile() = default;

void AIFFFile::Parse()
{
    ChunkReader reader(fd_, ChunkReader::SizeOrder::Big);
    const ChunkReader::Header form = reader.ReadHeader();
    if (form.id != FourCC("FORM"))
        throw std::runtime_error("wrong tag");
    const FourCC type(ReadBE32(fd_));
    if (type != FourCC("AIFF") && type != FourCC("AIFC"))
        throw std::runtime_error("wrong type");

    // The walk ends at the FORM's end or the file's, whichever comes first: a
    // FORM size larger than the file must not let chunk sizes pass that no
    // file of this length can hold.
    const int64_t length = FileLength(fd_, "AIFFFile::Parse(), fstat");
    // The FORM size counts from byte 8 and so includes the 4-byte type, while the file length also
    // includes the 8 header bytes. A whole file of 100 bytes has a FORM size of 92, and both lines
    // give 88 bytes of chunks.
    const int64_t formEnd = int64_t(form.size) - 4;
    const int64_t fileEnd = length - 12;
    int64_t bounded = std::min(formEnd, fileEnd);
    // A FORM size below 4 makes the bound negative; it must become 0 before the unsigned
    // conversion, or the walk would see a huge remainder.
    uint64_t remaining = bounded > 0 ? uint64_t(bounded) : 0;
    int64_t position = 12;
    while (remaining >= 8) {
        SeekTo(fd_, position);
        const ChunkReader::Header header = reader.ReadHeader();
        const uint64_t size = header.size;
        if (size + 8 > remaining) {
            // A size that wraps or a file cut short: the chunks before this
            // one are whole and kept.
            PN_LOG_WARN << "wrong chunk size: '" << header.id.ToString() << "' claims " << size << " bytes, "
                        << (remaining - 8) << " remain; the rest of the file is not read";
            break;
        }
        // Chunks start at even offsets, so a body of 5 bytes takes up 6, though its size field
        // still says 5.
        const uint64_t padded = size + (size & 1);

        if (header.id == FourCC("COMM") || header.id == FourCC("SSND") || header.id == FourCC("FLLR") ||
            header.id == FourCC("FVER")) {
            // sample format, samples and the form's version: the codec
            // libraries' business, and written afresh with the samples
        } else if (header.id == FourCC("MARK")) {
            ReadMARK(ReadChunkBody(fd_, size));
        } else if (header.id == FourCC("ID3 ")) {
            tags_.ReadID3Chunk(ReadChunkBody(fd_, size));
        } else if (header.id == FourCC("SNDM")) {
            // Large chunks that nothing here interprets are not loaded: only their place in the
            // file is kept, with position + 8 as the start of the body. The shared handle is made
            // at the first such chunk and reused for later ones.
            sndm_.Parse(ReadChunkBody(fd_, size));
        } else if (size > kChunkReferenceThreshold) {
            if (!shared_)
                shared_ = ShareChunkFile(fd_);
            if (!shared_)
                throw std::runtime_error("could not keep a chunk of the file");
            tags_.AddReference({header.id, shared_, position + 8, size});
        } else {
            tags_.AddRecord(header.id, ReadChunkBody(fd_, size));
        }

        // The last chunk may lack its pad byte. With size 5 and 13 bytes remaining, subtracting
        // the padded 14 would wrap the unsigned count and the loop would run on.
        if (size + 8 == remaining)
            break;
        remaining -= padded + 8;
        position += int64_t(padded + 8);
    }
}

// A marker is added only after its identifier, position and name have all been read, so one cut
// off in the middle is dropped whole. The stored identifier is skipped, and MakeMarkersChunk
// numbers the markers afresh.
void AIFFFile::ReadMARK(const std::string& body)
{
    std::vector<Marker> markers;
    BufferReader mark(body);
    try {
        const unsigned count = mark.BE16();
        for (unsigned i = 0; i < count; ++i) {
            mark.BE16(); // identifier
            const uint32_t position = mark.BE32();
            const std::string name = mark.PString();
            markers.emplace_back(SampleTime(position), DecodeMac8BitText(name));
        }
    } catch (const std::runtime_error&) {
        // A count larger than the chunk: keep the markers that fit in it.
        PN_LOG_WARN << "MARK chunk ends before its last marker";
    }
    markers_ = Markers(std::move(markers), false);
}

MetaData AIFFFile::ToMetaData() const
{
    MetaData metadata(std::make_unique<MetaDataImplAIFF>(tags_), BextChunk(), sndm_);
    metadata.SetMarkers(markers_);
    return metadata;
}

bool ExtractAIFFMetaData(const std::string& path, MetaData& metadata)
{
    try {
        // Reading into a local first means that an exception from the parse cannot leave the
        // caller's metadata half replaced.
        MetaData read = AIFFFile(path).ToMetaData();
        metadata = read;
        return true;
    } catch (...) {
        return false;
    }
}

std::string MakeMarkersChunk(const Markers& markers)
{
    if (markers.Empty())
        return {};
    // The limit also keeps the 16-bit identifiers below in range, as the last one equals the
    // count.
    const int count = std::min(markers.Size(), kMaxMarkers);
    std::string body;
    AppendBE16(body, uint16_t(count));
    for (int i = 0; i < count; ++i) {
        const Marker& marker = markers.At(i);
        AppendBE16(body, uint16_t(i + 1));
        AppendBE32(body, uint32_t(marker.Position()));
        // An offset is kept rather than a pointer, because resize may move the buffer.
        const size_t at = body.size();
        body.resize(at + PStringSize(marker.Name()));
        PutPString(body.data() + at, marker.Name());
    }
    return body;
}

void WriteAIFFChunk(int fd, FourCC id, const std::string& bytes)
{
    WriteChunk(fd, id, bytes, ChunkReader::SizeOrder::Big);
}

namespace {

// The chunks to append, or an empty rewrite when there is nothing to write.
ChunkRewrite AIFFMetadataRewrite(const MetaData& metadata)
{
    // Time references travel in a region record of the AIFF tag store, so
    // tags of another kind carry theirs in a fresh one.
    std::shared_ptr<MetaDataImplAIFF> fresh;
    // Null for tags of another kind. Their time reference is then the only thing carried over into
    // AIFF records, besides the ID3 chunk built from the metadata below.
    const MetaDataImplAIFF* tags = dynamic_cast<const MetaDataImplAIFF*>(&metadata.Impl());
    if (!tags && metadata.TimeReference() != 0) {
        fresh = std::make_shared<MetaDataImplAIFF>();
        fresh->SetTimeReference(metadata.TimeReference());
        tags = fresh.get();
    }
    std::vector<TextRecord> records;
    std::vector<ChunkReference> references;
    if (tags) {
        records = tags->Records();
        references = tags->References();
    }
    const std::string marks = MakeMarkersChunk(metadata.Markers());
    const std::string sndm = metadata.SNDMRecords().IsEmpty() ? std::string() : MakeSNDMChunk(metadata.SNDMRecords());
    const std::string id3 = MakeID3Chunk(metadata);
    // This sum must match what the returned function writes, byte for byte, because the new FORM
    // size is computed from it and not measured. A chunk added to one place has to be added to the
    // other.
    uint64_t total = ChunkFootprint(id3.size()) + ChunkFootprint(sndm.size()) + ChunkFootprint(marks.size());
    for (const TextRecord& record : records)
        total += ChunkFootprint(record.text.size());
    for (const ChunkReference& reference : references)
        total += ChunkFootprint(reference.size);
    if (total == 0)
        return {};

    // Everything is captured by value, since the function runs after the locals here are gone.
    return [=](int fd, int64_t length) {
        SeekTo(fd, 0);
        ChunkReader reader(fd, ChunkReader::SizeOrder::Big);
        const ChunkReader::Header form = reader.ReadHeader();
        if (form.id != FourCC("FORM"))
            throw NotThatFormatError("wrong tag");
        const FourCC type(ReadBE32(fd));
        if (type != FourCC("AIFF") && type != FourCC("AIFC"))
            throw NotThatFormatError("wrong type");
        // Widened to 64 bits, so that the additions below cannot wrap for a size near the 32-bit
        // limit.
        const uint64_t formSize = form.size;
        if (formSize + 8 > uint64_t(length))
            throw std::runtime_error("the FORM size exceeds the file length");
        // A FORM size of 101 gives an end of 102, so the first new chunk starts at offset 110.
        // With 30 bytes of chunks the FORM size becomes 132.
        const uint64_t end = formSize + (formSize & 1);
        if (end + total > kFormLimit)
            throw std::runtime_error("the metadata does not fit in an AIFF file");

        SeekTo(fd, int64_t(end + 8));
        WriteAIFFChunk(fd, FourCC("ID3 "), id3);
        WriteAIFFChunk(fd, FourCC("SNDM"), sndm);
        WriteAIFFChunk(fd, FourCC("MARK"), marks);
        for (const TextRecord& record : records)
            WriteAIFFChunk(fd, record.key, record.text);
        for (const ChunkReference& reference : references)
            WriteReferencedChunk(fd, reference, ChunkReader::SizeOrder::Big);
        // Only now that the chunks are there does the FORM claim them.
        SeekTo(fd, 4);
        WriteBE32(fd, uint32_t(end + total));
    };
}

} // namespace

namespace {

constexpr uint32_t kAIFCVersion = 0xA2805140; // the only version of the form

} // namespace

// All checks come before the first write, so a file that is refused has not been changed. After
// that the order matters: bytes are moved out of the way, the new chunks fill the gaps, and the
// FORM header is replaced last.
void ConvertToAIFC(int fd, const std::string& name)
{
    SeekTo(fd, 0);
    ChunkReader reader(fd, ChunkReader::SizeOrder::Big);
    const ChunkReader::Header form = reader.ReadHeader();
    if (form.id != FourCC("FORM"))
        throw NotThatFormatError("wrong tag");
    const FourCC type(ReadBE32(fd));
    if (type == FourCC("AIFC"))
        return;
    if (type != FourCC("AIFF"))
        throw NotThatFormatError("wrong type");
    const int64_t length = FileLength(fd, "could not read");
    // The whole rest of the file is moved and the new FORM size is derived from the length, so the
    // two must agree exactly.
    if (int64_t(form.size) + 8 != length)
        throw std::runtime_error("the FORM size differs from the file length");

    int64_t comm = -1;
    for (int64_t position = 12; position + 8 <= length;) {
        SeekTo(fd, position);
        const ChunkReader::Header header = reader.ReadHeader();
        if (header.id == FourCC("COMM")) {
            if (header.size != 18)
                throw std::runtime_error("unexpected COMM chunk size");
            comm = position;
            break;
        }
        position += 8 + int64_t(header.size + (header.size & 1));
    }
    if (comm < 0)
        throw std::runtime_error("no COMM chunk");
    SeekTo(fd, comm + 8);
    std::string common = ReadBytes(fd, 18);

    // AIFF-C names its coding after the plain fields: "NONE", big-endian
    // integers as in AIFF, with the name as a padded counted string.
    const std::string coding("\x0Enot compressed\0", 16);
    std::string version;
    AppendFourCC(version, FourCC("FVER"));
    AppendBE32(version, 4);
    AppendBE32(version, kAIFCVersion);
    std::string newCommon;
    AppendFourCC(newCommon, FourCC("COMM"));
    AppendBE32(newCommon, uint32_t(18 + 4 + coding.size()));
    newCommon += common;
    AppendFourCC(newCommon, FourCC("NONE"));
    newCommon += coding;
    // The FVER chunk has 12 bytes and the new COMM chunk 8 + 18 + 4 + 16 = 46; less the 26 bytes
    // of the old COMM chunk, the file grows by 32.
    const int64_t grown = int64_t(version.size() + newCommon.size()) - 26;
    if (uint64_t(length + grown) - 8 > kFormLimit)
        throw std::runtime_error("the file does not fit in an AIFF-C file");

    // What follows "COMM" moves by everything added, what precedes it by "FVER".
    MoveFileBytesUp(fd, comm + 26, length, grown, name);
    MoveFileBytesUp(fd, 12, comm, int64_t(version.size()), name);
    WriteFully(fd, version.data(), version.size(), name, 12);
    WriteFully(fd, newCommon.data(), newCommon.size(), name, comm + int64_t(version.size()));
    std::string head;
    AppendFourCC(head, FourCC("FORM"));
    AppendBE32(head, uint32_t(length + grown - 8));
    AppendFourCC(head, FourCC("AIFC"));
    WriteFully(fd, head.data(), head.size(), name, 0);
}

bool RewriteAIFFMetadata(int fd, const std::string& name, const MetaData& metadata, std::string* errorText)
{
    // An empty rewrite counts as success, and the file is then not touched at all. The chunks are
    // built before any file work, so exceptions from that step go to the caller and not into
    // errorText.
    const ChunkRewrite rewrite = AIFFMetadataRewrite(metadata);
    return !rewrite || RewriteInPlace(fd, name, "AIFF", rewrite, errorText);
}

bool RewriteAIFFMetadata(const std::string& path, const MetaData& metadata, std::string* errorText)
{
    const ChunkRewrite rewrite = AIFFMetadataRewrite(metadata);
    return !rewrite || RewriteBeside(path, "AIFF", rewrite, errorText);
}

} // namespace PN
