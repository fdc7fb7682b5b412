#include "SoundFile/WAVFile.h"

#include "SoundFile/ByteOrderIO.h"
#include "SoundFile/ChunkFile.h"
#include "SoundFile/WAVChunkBuilder.h"
#include "Utils/Logging.h"
#include "Utils/TextEncoding.h"

#include <algorithm>
#include <fcntl.h>
#include <stdexcept>

namespace PN {

namespace {

constexpr size_t kCuePointSize = 24;
constexpr uint16_t kExtensibleFormatTag = 0xFFFE;
// The data size a stream writer leaves when it cannot seek back.
constexpr uint64_t kStreamedDataSize = 0xFFFFFFFF;

bool IsListID(FourCC id) { return id == FourCC("LIST") || id == FourCC("list"); }

} // namespace

std::string ReadChunkBody(int fd, uint64_t size)
{
    return ReadBytes(fd, size);
}

std::map<uint32_t, std::string> ReadADTLLabels(std::string_view body)
{
    BufferReader list(body);
    if (list.Code() != FourCC("adtl"))
        throw std::runtime_error("wrong type");
    std::map<uint32_t, std::string> labels;
    uint64_t remaining = list.Remaining();
    while (remaining >= 8) {
        FourCC id = list.Code();
        uint32_t size = list.LE32();
        if (uint64_t(size) + 8 > remaining)
            throw std::runtime_error("wrong adtl chunk size");
        // Every field is read from this sub-chunk's own bytes, so a sub-chunk
        // whose fields disagree with its size cannot shift the ones after it.
        BufferReader sub(list.Bytes(size));
        if (id == FourCC("labl") && size >= 4) {
            uint32_t cue = sub.LE32();
            std::string_view text = sub.Bytes(sub.Remaining());
            labels[cue] = DecodeUnknown8BitText(std::string(text.substr(0, text.find('\0'))));
        }
        // "mcol" (a 32-bit and a 16-bit value) and everything else carry nothing we use.
        if (uint64_t(size) + 8 == remaining)
            break;
        uint64_t padded = size + (size & 1);
        list.Skip(padded - size);
        remaining -= padded + 8;
    }
    return labels;
}

WAVFile::WAVFile(const std::string& path, bool readMetaData)
    : file_(OpenChunkFile(path, O_RDONLY)), readMetaData_(readMetaData)
{
    if (!file_.Valid())
        throw std::runtime_error("could not open file");
    fd_ = file_.FD();
    if (readMetaData_)
        tags_ = std::make_unique<MetaDataImplWAV>();
    try {
        Parse();
    } catch (const NotAWAVFile&) {
        throw;
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Failed parsing WAV file metadata, " << e;
        throw;
    } catch (...) {
        PN_LOG_ERROR << "Failed parsing WAV file metadata";
        throw;
    }
}

WAVFile::~WAVFile() = default;

void WAVFile::Parse()
{
    ChunkReader reader(fd_, ChunkReader::SizeOrder::Little);
    const FourCC tag(ReadBE32(fd_));
    ReadLE32(fd_); // the RIFF size: the walk trusts the file's length instead
    const int64_t length = FileLength(fd_, "WAVFile::Parse(), fstat");
    if (tag != FourCC("RIFF") && tag != FourCC("RF64"))
        throw NotAWAVFile();
    if (FourCC(ReadBE32(fd_)) != FourCC("WAVE"))
        throw NotAWAVFile();
    rf64_ = tag == FourCC("RF64");

    uint64_t remaining = length > 12 ? uint64_t(length - 12) : 0;
    int64_t position = 12;
    // Fewer than 8 bytes cannot hold a chunk header: trailing bytes are ignored.
    while (remaining >= 8) {
        SeekTo(fd_, position);
        const ChunkReader::Header header = reader.ReadHeader();
        uint64_t size = header.size;
        if (rf64_ && header.id == FourCC("data")) {
            // Taking 0 here would walk on through the samples as if they were chunks.
            if (!haveDS64_)
                throw std::runtime_error("'data' chunk without 'ds64' chunk");
            size = ds64DataSize_;
        }
        bool last = false; // the walk ends behind this chunk
        if (header.id == FourCC("data") && !rf64_ && size == kStreamedDataSize) {
            // A stream's writer could not come back to fill in the size
            // (`ffmpeg -f wav -`): the samples run to the end of the file.
            PN_LOG_INFO << "WAV data chunk of unknown size: the samples run to the end of the file";
            size = remaining - 8;
            last = true;
        } else if (size > remaining - 8) {
            // A file cut short (a broken download): what came before the cut
            // is whole and kept; a data chunk keeps the samples that are there.
            if (header.id != FourCC("data")) {
                PN_LOG_WARN << "wrong chunk size: '" << header.id.ToString() << "' claims " << size << " bytes, "
                            << remaining - 8 << " remain; the rest of the file is not read";
                break;
            }
            PN_LOG_WARN << "wrong chunk size: the data chunk claims " << size << " bytes, " << remaining - 8
                        << " remain; reading those";
            size = remaining - 8;
            last = true;
        }
        const uint64_t padded = size + (size & 1);
        const int64_t body = position + 8;

        if (header.id == FourCC("fmt ")) {
            if (size < 16)
                throw std::runtime_error("fmt chunk too short");
            // The extensible form names its coding in the first two bytes of
            // the sub-format GUID, 24 bytes into the body.
            const std::string bytes = ReadBytes(fd_, size >= 26 ? 26 : 16);
            BufferReader fmt(bytes);
            formatTag_ = fmt.LE16();
            channels_ = fmt.LE16();
            frameRate_ = fmt.LE32();
            bytesPerSecond_ = fmt.LE32();
            if (bytesPerSecond_ == 0)
                throw std::runtime_error("bps is 0");
            fmt.LE16(); // block align
            bytesPerSample_ = fmt.LE16() / 8;
            if (formatTag_ == kExtensibleFormatTag && bytes.size() >= 26) {
                formatTag_ = GetLE16(bytes.data() + 24);
                // The mask sits in the extension whatever it names, even 0
                // ("no speakers"): the layout is kept as the file has it.
                speakerLayout_ = PN::SpeakerLayout{channels_, GetLE32(bytes.data() + 20)};
            }
        } else if (header.id == FourCC("ds64")) {
            if (size < 24)
                throw std::runtime_error("ds64 chunk too short");
            reader.ReadLE64(); // RIFF size
            ds64DataSize_ = reader.ReadLE64();
            reader.ReadLE64(); // sample count
            haveDS64_ = true;
        } else if (header.id == FourCC("data")) {
            if (bytesPerSecond_ == 0)
                throw std::runtime_error("'data' chunk without 'fmt ' chunk");
            dataOffset_ = body;
            dataSize_ = size;
            frameCount_ = uint64_t((unsigned __int128)(size)*frameRate_ / bytesPerSecond_);
        } else if (header.id == FourCC("FLLR") || header.id == FourCC("fact")) {
            // filler, and the frame count of the samples, which a writer
            // counts afresh: nothing to keep
        } else if (readMetaData_) {
            ReadMetaDataChunk(header.id, size, body);
        }

        if (last || size == remaining - 8)
            break; // a last chunk of odd size may lack its pad byte
        remaining -= padded + 8;
        position = body + int64_t(padded);
    }

    if (readMetaData_ && markers_.Empty() && !cuePoints_.empty())
        BuildMarkersFromCuePoints();
}

void WAVFile::ReadMetaDataChunk(FourCC id, uint64_t size, int64_t body)
{
    if (id == FourCC("ID3 ") || id == FourCC("id3 ")) {
        tags_->ReadID3Chunk(ReadChunkBody(fd_, size));
    } else if (IsListID(id)) {
        if (size < 4)
            return;
        const FourCC type(ReadBE32(fd_));
        if (type != FourCC("INFO") && type != FourCC("adtl"))
            return;
        std::string body;
        AppendFourCC(body, type);
        body += ReadChunkBody(fd_, size - 4);
        if (type == FourCC("INFO"))
            MetaDataImplWAV::ReadInfoList(infoItems_, body);
        else
            labels_ = ReadADTLLabels(body);
    } else if (id == FourCC("cue ")) {
        ReadCuePoints(ReadChunkBody(fd_, size));
    } else if (id == FourCC("MARK")) {
        ReadMARK(ReadChunkBody(fd_, size));
    } else if (id == FourCC("r64m")) {
        ReadR64M(size);
    } else if (id == FourCC("JUNK") || id == FourCC("DGDA")) {
        // dropped
    } else if (id == FourCC("SNDM")) {
        sndm_.Parse(ReadChunkBody(fd_, size));
    } else if (id == FourCC("bext")) {
        bext_ = ReadChunkBody(fd_, size);
    } else if (size > kChunkReferenceThreshold) {
        if (!shared_)
            shared_ = ShareChunkFile(fd_);
        if (!shared_)
            throw std::runtime_error("could not keep a chunk of the file");
        tags_->AddReference({id, shared_, body, size});
    } else {
        tags_->SetRecord(id, ReadChunkBody(fd_, size));
    }
}

void WAVFile::ReadCuePoints(std::string_view body)
{
    std::map<uint32_t, uint32_t> points;
    BufferReader cue(body);
    if (cue.Remaining() >= 4) {
        const int32_t count = int32_t(cue.LE32());
        // The count is believed only as far as the chunk holds whole points.
        const size_t fits = cue.Remaining() / kCuePointSize;
        const size_t n = count <= 0 ? 0 : std::min<size_t>(size_t(count), fits);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t id = cue.LE32();
            cue.Skip(16); // position, chunk identifier, chunk start, block start
            points[id] = cue.LE32();
        }
    }
    cuePoints_ = std::move(points);
}

void WAVFile::ReadMARK(std::string_view body)
{
    std::vector<Marker> markers;
    BufferReader mark(body);
    try {
        const unsigned count = mark.LE16();
        for (unsigned i = 0; i < count; ++i) {
            mark.LE16(); // identifier
            const uint32_t position = mark.LE32();
            std::string name = mark.PString();
            markers.emplace_back(SampleTime(position), DecodeUnknown8BitText(name));
        }
    } catch (const std::runtime_error&) {
        // A count larger than the chunk: keep the markers that fit in it.
        PN_LOG_WARN << "MARK chunk ends before its last marker";
    }
    markers_ = Markers(std::move(markers), false);
}

void WAVFile::ReadR64M(uint64_t size)
{
    if (size % kR64MRecordSize != 0) {
        PN_LOG_ERROR << "Invalid r64m chunk size: " << size;
        markers_ = Markers();
        return;
    }
    const std::string body = ReadChunkBody(fd_, size);
    std::vector<Marker> markers;
    bool number = false;
    for (size_t at = 0; at < body.size(); at += kR64MRecordSize) {
        const char* record = body.data() + at;
        const uint32_t flags = GetLE32(record);
        const uint64_t position = GetLE64(record + 4);
        std::string label(record + kR64MLabelOffset, kR64MLabelSize);
        label.resize(label.find('\0') == std::string::npos ? label.size() : label.find('\0'));
        if (flags & 8) {
            label.clear();
            number = true;
        }
        if (flags & 1)
            markers.emplace_back(SampleTime(position), std::move(label));
    }
    markers_ = Markers(std::move(markers), number);
}

// The markers as if each cue point were added in turn, labelled ones as they
// are and the others numbered, each inserted before the first marker at or
// after its position. Numbering does not depend on positions, so the names are
// given in one pass with every marker appended (a placeholder position: its
// turn); then the turns are sorted by position, a later turn first on a tie.
// Adding at the real positions moved the whole list for every point whose
// position came before the others' (tens of thousands of cue points: n²).
void WAVFile::BuildMarkersFromCuePoints()
{
    Markers named;
    std::vector<std::pair<SampleTime, size_t>> order; // position, turn
    order.reserve(cuePoints_.size());
    for (const auto& [id, offset] : cuePoints_) {
        const SampleTime turn = SampleTime(order.size());
        auto label = labels_.find(id);
        if (label != labels_.end())
            named.Add(Marker(turn, label->second), false);
        else
            named.AddNumbered(Marker(turn, std::string()));
        order.emplace_back(SampleTime(offset), order.size());
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    std::vector<Marker> sorted;
    sorted.reserve(order.size());
    for (const auto& [position, turn] : order) {
        Marker marker = named.At(int(turn));
        marker.SetPosition(position);
        sorted.push_back(std::move(marker));
    }
    markers_ = Markers(std::move(sorted), false);
}

MetaData WAVFile::ToMetaData() const
{
    auto tags = tags_ ? std::make_unique<MetaDataImplWAV>(*tags_) : std::make_unique<MetaDataImplWAV>();
    tags->SetInfoItems(infoItems_);
    MetaData metadata(std::move(tags), BextChunk(bext_), sndm_);
    metadata.SetMarkers(markers_);
    metadata.SetSpeakerLayout(speakerLayout_);
    return metadata;
}

uint64_t ReadWAVFrameCount(const std::string& path)
{
    try {
        return WAVFile(path, false).FrameCount();
    } catch (const NotAWAVFile&) {
    } catch (...) {
        PN_LOG_ERROR << "Failed parsing WAV file sample count";
    }
    return 0;
}

bool ReadWAVLayout(const std::string& path, SampleTime& frames, int64_t& dataOffset, int& bytesPerSample,
                   double& frameRate, int& channels)
{
    try {
        WAVFile file(path, false);
        frames = SampleTime(file.FrameCount());
        dataOffset = file.DataOffset();
        bytesPerSample = file.BytesPerSample();
        frameRate = file.FrameRate();
        channels = file.ChannelCount();
        return true;
    } catch (const std::exception& e) {
        PN_LOG_ERROR << e;
    } catch (...) {
        PN_LOG_ERROR << "Failed reading the WAV layout of " << path;
    }
    return false;
}

namespace {

const char kW64RIFF[] = "riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00";
const char kW64SummaryListGUID[] = "\xBC\x94\x5F\x92\x5A\x52\xD2\x11\x86\xDC\x00\xC0\x4F\x8E\xDB\x8A";
// A summary list larger than this is not a list of tags.
constexpr uint64_t kMaxSummaryList = 1 << 20;

// The items of a Wave64 summary list body: a count, then per item a key, a
// byte count and UTF-16 text; an item that runs past the body ends it.
InfoItems ReadW64SummaryList(std::string_view body)
{
    InfoItems items;
    BufferReader list(body);
    if (list.Remaining() < 4)
        return items;
    const uint32_t count = list.LE32();
    for (uint32_t i = 0; i < count && list.Remaining() >= 8; ++i) {
        const FourCC key = list.Code();
        const uint32_t size = list.LE32();
        if (size > list.Remaining())
            break;
        const std::string_view text = list.Bytes(size);
        std::u16string wide;
        for (size_t at = 0; at + 1 < text.size(); at += 2) {
            const char16_t c = char16_t(uint8_t(text[at]) | uint8_t(text[at + 1]) << 8);
            if (c == 0)
                break;
            wide.push_back(c);
        }
        items[key] = WideToUTF8(wide);
    }
    return items;
}

} // namespace

bool ExtractW64MetaData(const std::string& path, MetaData& metadata)
{
    FDHandle file = OpenChunkFile(path, O_RDONLY);
    if (!file.Valid())
        return false;
    try {
        const int fd = file.FD();
        const int64_t length = FileLength(fd, "could not read");
        if (length < 40 || ReadBytes(fd, 16) != std::string_view(kW64RIFF, 16))
            return false;
        MetaData read(std::make_unique<MetaDataImplWAV>(), BextChunk(), SNDMRecords());
        for (int64_t position = 40; position + 24 <= length;) {
            SeekTo(fd, position);
            const std::string head = ReadBytes(fd, 24);
            const uint64_t size = GetLE64(head.data() + 16);
            if (size < 24 || size > uint64_t(length - position))
                break;
            if (head.compare(0, 16, kW64SummaryListGUID, 16) == 0 && size - 24 <= kMaxSummaryList) {
                auto tags = std::make_unique<MetaDataImplWAV>();
                tags->SetInfoItems(ReadW64SummaryList(ReadBytes(fd, size - 24)));
                read = MetaData(std::move(tags), BextChunk(), SNDMRecords());
            }
            position += int64_t((size + 7) & ~uint64_t(7));
        }
        metadata = read;
        return true;
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "ExtractW64MetaData failed: " << e;
    }
    return false;
}

bool ExtractWAVMetaData(const std::string& path, MetaData& metadata)
{
    try {
        MetaData read = WAVFile(path, true).ToMetaData();
        metadata = read;
        return true;
    } catch (const NotAWAVFile&) {
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "ExtractWAVMetaData failed: " << e;
    } catch (...) {
        PN_LOG_ERROR << "ExtractWAVMetaData failed";
    }
    return false;
}

} // namespace PN
