#include "SoundFile/AIFFFile.h"

#include "MetaData/MetaDataImplID3.h"
#include "SoundFile/ByteOrderIO.h"
#include "SoundFile/ChunkFile.h"
#include "SoundFile/WAVChunkBuilder.h"
#include "SoundFile/WAVFile.h"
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
    const int64_t formEnd = int64_t(form.size) - 4;
    const int64_t fileEnd = length - 12;
    int64_t bounded = std::min(formEnd, fileEnd);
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
        const uint64_t padded = size + (size & 1);

        if (header.id == FourCC("COMM") || header.id == FourCC("SSND") || header.id == FourCC("FLLR")) {
            // sample format and samples: the codec libraries' business
        } else if (header.id == FourCC("MARK")) {
            ReadMARK(ReadChunkBody(fd_, size));
        } else if (header.id == FourCC("ID3 ")) {
            tags_.ReadID3Chunk(ReadChunkBody(fd_, size));
        } else if (header.id == FourCC("SNDM")) {
            sndm_.Parse(ReadChunkBody(fd_, size));
        } else {
            tags_.AddRecord(header.id, ReadChunkBody(fd_, size));
        }

        if (size + 8 == remaining)
            break;
        remaining -= padded + 8;
        position += int64_t(padded + 8);
    }
}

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
    const int count = std::min(markers.Size(), kMaxMarkers);
    std::string body;
    AppendBE16(body, uint16_t(count));
    for (int i = 0; i < count; ++i) {
        const Marker& marker = markers.At(i);
        AppendBE16(body, uint16_t(i + 1));
        AppendBE32(body, uint32_t(marker.Position()));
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
    const MetaDataImplAIFF* tags = dynamic_cast<const MetaDataImplAIFF*>(&metadata.Impl());
    if (!tags && metadata.TimeReference() != 0) {
        fresh = std::make_shared<MetaDataImplAIFF>();
        fresh->SetTimeReference(metadata.TimeReference());
        tags = fresh.get();
    }
    std::vector<TextRecord> records;
    if (tags)
        records = tags->Records();
    const std::string marks = MakeMarkersChunk(metadata.Markers());
    const std::string sndm = metadata.SNDMRecords().IsEmpty() ? std::string() : MakeSNDMChunk(metadata.SNDMRecords());
    const std::string id3 = MakeID3Chunk(metadata);
    uint64_t total = ChunkFootprint(id3.size()) + ChunkFootprint(sndm.size()) + ChunkFootprint(marks.size());
    for (const TextRecord& record : records)
        total += ChunkFootprint(record.text.size());
    if (total == 0)
        return {};

    return [=](int fd, int64_t length) {
        SeekTo(fd, 0);
        ChunkReader reader(fd, ChunkReader::SizeOrder::Big);
        const ChunkReader::Header form = reader.ReadHeader();
        if (form.id != FourCC("FORM"))
            throw NotThatFormatError("wrong tag");
        const FourCC type(ReadBE32(fd));
        if (type != FourCC("AIFF") && type != FourCC("AIFC"))
            throw NotThatFormatError("wrong type");
        const uint64_t formSize = form.size;
        if (formSize + 8 > uint64_t(length))
            throw std::runtime_error("the FORM size exceeds the file length");
        const uint64_t end = formSize + (formSize & 1);
        if (end + total > kFormLimit)
            throw std::runtime_error("the metadata does not fit in an AIFF file");

        SeekTo(fd, int64_t(end + 8));
        WriteAIFFChunk(fd, FourCC("ID3 "), id3);
        WriteAIFFChunk(fd, FourCC("SNDM"), sndm);
        WriteAIFFChunk(fd, FourCC("MARK"), marks);
        for (const TextRecord& record : records)
            WriteAIFFChunk(fd, record.key, record.text);
        // Only now that the chunks are there does the FORM claim them.
        SeekTo(fd, 4);
        WriteBE32(fd, uint32_t(end + total));
    };
}

} // namespace

bool RewriteAIFFMetadata(int fd, const std::string& name, const MetaData& metadata, std::string* errorText)
{
    const ChunkRewrite rewrite = AIFFMetadataRewrite(metadata);
    return !rewrite || RewriteInPlace(fd, name, "AIFF", rewrite, errorText);
}

bool RewriteAIFFMetadata(const std::string& path, const MetaData& metadata, std::string* errorText)
{
    const ChunkRewrite rewrite = AIFFMetadataRewrite(metadata);
    return !rewrite || RewriteBeside(path, "AIFF", rewrite, errorText);
}

} // namespace PN
