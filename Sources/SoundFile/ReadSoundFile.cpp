#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/ByteOrderIO.h"

#include "MetaData/MetaDataImplID3.h"
#include "SoundFile/AIFFFile.h"
#include "SoundFile/CAFFile.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/MP4MetaDataHooks.h"
#include "SoundFile/WAVFile.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {
namespace {

// Why no decoder took the file, for the log and the error.
[[noreturn]] void ThrowCouldNotRead(const std::string& path, const std::vector<std::string>& refusals)
{
    std::string reason;
    if (DiagnoseOpenFailure(path, reason)) {
        PN_LOG_INFO << "File exists and is readable.";
        reason = DescribeUnreadableFile(path, refusals);
    } else {
        PN_LOG_ERROR << "File is not readable: " << reason;
    }
    throw UnreadableFileError(reason);
}

// Opens through `open` and completes the format with the container's tags;
// `format` is written only on success.
template <typename Open>
SoundDataPtr ReadWith(const std::string& path, ImportedFormat& format, Open open)
{
    ImportedFormat read = format;
    std::vector<std::string> refusals;
    SoundDataPtr data = open(read, refusals);
    if (!data)
        ThrowCouldNotRead(path, refusals);
    ExtractMetaData(path, data->FrameRate(), read.metadata);
    read.frameRate = data->FrameRate();
    format = read;
    return data;
}

// The kinds of ContentExtension as a person names them.
const char* KindName(const std::string& kind)
{
    static const std::pair<const char*, const char*> names[] = {
        {"wav", "WAV"},         {"w64", "Wave64"}, {"aiff", "AIFF"},       {"caf", "CAF"}, {"flac", "FLAC"},
        {"ogg", "Ogg Vorbis"}, {"opus", "Opus"},  {"mp3", "MPEG audio"}, {"m4a", "MP4"}, {"wv", "WavPack"},
    };
    for (const auto& [extension, name] : names)
        if (kind == extension)
            return name;
    return nullptr;
}

// The bytes the file's own header says the file holds, for the kinds whose
// first bytes say so; 0 otherwise.
uint64_t AnnouncedSize(const std::string& kind, const unsigned char* head, size_t got)
{
    if (got < 8)
        return 0;
    if (kind == "wav" && memcmp(head, "RF64", 4) != 0 && memcmp(head, "BW64", 4) != 0)
        return memcmp(head, "RIFX", 4) == 0 ? 8 + BigEndianValue(head + 4, 4) : 8 + LittleEndianValue(head + 4, 4);
    if (kind == "aiff")
        return 8 + BigEndianValue(head + 4, 4);
    if (kind == "w64" && got >= 24)
        return LittleEndianValue(head + 16, 8);
    if (kind == "wv")
        return 8 + LittleEndianValue(head + 4, 4);
    return 0;
}

// The least a whole header of the kind takes; 0 when unknown.
uint64_t SmallestWhole(const std::string& kind)
{
    if (kind == "wav")
        return 44; // RIFF, fmt and data headers
    if (kind == "aiff")
        return 54; // FORM, COMM and SSND headers
    if (kind == "flac")
        return 42; // the marker and STREAMINFO
    if (kind == "ogg" || kind == "opus")
        return 47; // a first page with its identification header
    return 0;
}

} // namespace

std::string DescribeUnreadableFile(const std::string& path, const std::vector<std::string>& refusals)
{
    std::string reason;
    unsigned char head[32] = {};
    size_t got = 0;
    uint64_t size = 0;
    if (const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            size = uint64_t(status.st_size);
            const ssize_t n = pread(fd, head, sizeof head, 0);
            got = n > 0 ? size_t(n) : 0;
        }
        close(fd);
    }
    const std::string kind = ContentExtension(path);
    const char* name = KindName(kind);
    if (size == 0) {
        reason = "the file is empty.";
    } else if (!name) {
        reason = "its format is unknown: it begins as no sound file that Peltrane reads.";
    } else if (const uint64_t announced = AnnouncedSize(kind, head, got); announced > size) {
        reason = std::string("it is truncated: its ") + name + " header announces " + std::to_string(announced) +
                 " bytes, the file holds " + std::to_string(size) + ".";
    } else if (size < SmallestWhole(kind)) {
        reason = std::string("it is truncated: ") + std::to_string(size) + " bytes are too few for a " + name +
                 " header.";
    } else {
        reason = std::string("its ") + name + " header is damaged.";
    }
    if (!refusals.empty()) {
        reason += " Readers tried: ";
        for (size_t i = 0; i < refusals.size(); ++i) {
            std::string line = refusals[i];
            // One line each, and short: a reader's message can quote the file.
            std::replace(line.begin(), line.end(), '\n', ' ');
            if (line.size() > 160) {
                line.resize(157);
                line.append("...");
            }
            if (i > 0)
                reason.append("; ");
            reason.append(line);
        }
        reason += ".";
    }
    return reason;
}

SoundDataPtr ReadSoundFile(const std::string& path, ImportedFormat& format)
{
    return ReadWith(path, format, [&](ImportedFormat& read, std::vector<std::string>& refusals) {
        return OpenWithFileFormats(path, read, &refusals);
    });
}

SoundDataPtr ReadSoundFileInPlace(const std::string& path, ImportedFormat& format, bool& inPlace)
{
    bool exact = false;
    SoundDataPtr data =
        ReadWith(path, format, [&](ImportedFormat& read, std::vector<std::string>& refusals) {
            return OpenWithFileFormatsInPlace(path, read, exact, &refusals);
        });
    inPlace = exact;
    return data;
}

SoundDataPtr ReadSoundFile(const std::string& path)
{
    ImportedFormat scratch(16, 0);
    return ReadSoundFile(path, scratch);
}

SoundSourcePtr ReadSoundFileAsSource(const std::string& path, ImportedFormat& format, SampleTime& frameCount)
{
    ImportedFormat read = format;
    SampleTime frames = 0;
    std::vector<std::string> refusals;
    SoundSourcePtr source = OpenWithFileFormatsAsSource(path, read, &frames, &refusals);
    if (!source)
        ThrowCouldNotRead(path, refusals);
    ExtractMetaData(path, source->FrameRate(), read.metadata);
    read.frameRate = source->FrameRate();
    format = read;
    frameCount = frames;
    return source;
}

SoundSourcePtr ReadSoundFileAsSource(const std::string& path, SampleTime& frameCount)
{
    ImportedFormat scratch(16, 0);
    return ReadSoundFileAsSource(path, scratch, frameCount);
}

void ExtractMetaData(const std::string& path, double frameRate, MetaData& metadata)
{
    // The container decides, not the extension: an AIFF file named .mp3 still
    // has its tags in AIFF chunks, and an MP3 file named .m4a in its ID3 tag.
    if (ExtractAIFFMetaData(path, metadata) || ExtractWAVMetaData(path, metadata) ||
        ExtractW64MetaData(path, metadata) || ExtractCAFMetaData(path, metadata))
        return;
    const std::string content = ContentExtension(path);
    const bool mp3 = content.empty() ? IsMP3Extension(path) : content == "mp3";
    const bool mp4 = content.empty() ? IsMP4Extension(path) : content == "m4a";
    // Tags that cannot be read cost the tags, not the sound.
    try {
        if (mp3) {
            if (!HasID3Tag(path))
                return;
            Markers chapters;
            std::unique_ptr<MetaDataImplID3> tags = ReadID3MetaData(path, chapters, frameRate);
            MetaData read(std::move(tags), BextChunk(), SNDMRecords());
            read.SetMarkers(chapters);
            metadata = read;
        } else if (mp4) {
            MP4MetaDataReader reader = InstalledMP4MetaDataReader();
            if (!reader)
                return;
            MetaData read = reader(path, frameRate);
            Markers merged = read.Markers();
            merged.Merge(metadata.Markers()); // the file's chapters first where positions are equal
            read.SetMarkers(merged);
            metadata = read;
        }
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "Could not read the tags of " << path << ": " << e;
    }
}

bool DiagnoseOpenFailure(const std::string& path, std::string& reason)
{
    // Non-blocking, so that a FIFO under a sound file's name cannot hang the open.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode))
            code = EISDIR; // a folder opens for reading here, but holds no sound
        close(fd);
    }
    switch (code) {
    case 0:
        return true;
    case ENOENT:
        reason = "File does not exist.";
        break;
    case EACCES:
    case EPERM:
        reason = "Permission denied.";
        break;
    case EAGAIN:
    case EBUSY:
        reason = "File is locked by another process.";
        break;
    default:
        reason = "Other error: " + std::to_string(code);
        break;
    }
    return false;
}

} // namespace PN
