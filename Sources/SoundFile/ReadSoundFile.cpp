#include "SoundFile/ReadSoundFile.h"

#include "MetaData/MetaDataImplID3.h"
#include "SoundFile/AIFFFile.h"
#include "SoundFile/CAFFile.h"
#include "SoundFile/FileFormat.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/MP4MetaDataHooks.h"
#include "SoundFile/WAVFile.h"
#include "Utils/Logging.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {
namespace {

// Why no decoder took the file, for the log and the error.
[[noreturn]] void ThrowCouldNotRead(const std::string& path)
{
    std::string message = "could not read file";
    std::string reason;
    if (DiagnoseOpenFailure(path, reason)) {
        PN_LOG_INFO << "File exists and is readable.";
    } else {
        PN_LOG_ERROR << "File is not readable: " << reason;
        message += ": " + reason;
    }
    throw std::runtime_error(message);
}

// Opens through `open` and completes the format with the container's tags;
// `format` is written only on success.
template <typename Open>
SoundDataPtr ReadWith(const std::string& path, ImportedFormat& format, Open open)
{
    ImportedFormat read = format;
    SoundDataPtr data = open(read);
    if (!data)
        ThrowCouldNotRead(path);
    ExtractMetaData(path, data->FrameRate(), read.metadata);
    read.frameRate = data->FrameRate();
    format = read;
    return data;
}

} // namespace

SoundDataPtr ReadSoundFile(const std::string& path, ImportedFormat& format)
{
    return ReadWith(path, format, [&](ImportedFormat& read) { return OpenWithFileFormats(path, read); });
}

SoundDataPtr ReadSoundFileInPlace(const std::string& path, ImportedFormat& format, bool& inPlace)
{
    bool exact = false;
    SoundDataPtr data =
        ReadWith(path, format, [&](ImportedFormat& read) { return OpenWithFileFormatsInPlace(path, read, exact); });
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
    SoundSourcePtr source = OpenWithFileFormatsAsSource(path, read, &frames);
    if (!source)
        ThrowCouldNotRead(path);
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
    // has its tags in AIFF chunks.
    if (ExtractAIFFMetaData(path, metadata) || ExtractWAVMetaData(path, metadata) ||
        ExtractW64MetaData(path, metadata) || ExtractCAFMetaData(path, metadata))
        return;
    // Tags that cannot be read cost the tags, not the sound.
    try {
        if (IsMP3Extension(path)) {
            if (!HasID3Tag(path))
                return;
            Markers chapters;
            std::unique_ptr<MetaDataImplID3> tags = ReadID3MetaData(path, chapters, frameRate);
            MetaData read(std::move(tags), BextChunk(), SNDMRecords());
            read.SetMarkers(chapters);
            metadata = read;
        } else if (IsMP4Extension(path)) {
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
