#include "SoundFile/ExportSound.h"

#include "MetaData/MetaDataImplID3.h"
#include "SoundFile/AIFFFile.h"
#include "SoundFile/ALACPatch.h"
#include "SoundFile/CAFFile.h"
#include "SoundFile/MP4MetaDataHooks.h"
#include "SoundFile/WAVChunkBuilder.h"
#include "SoundFile/WAVMetaDataWriter.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"
#include "Utils/TempFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace PN {
namespace {

using FileType = FormatSettings::FileType;
using Codec = FormatSettings::Codec;

// A WAV file this large or larger is written as RF64 (4 GiB less 1 MiB).
constexpr uint64_t kRF64Threshold = 0xFFF00000;

bool IsOneOf(FileType type, std::initializer_list<FileType> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

struct ExporterStep {
    const char* name;
    bool (*applies)(const FormatSettings&);
};

// The exporters made for one file type; the first that succeeds ends the search.
const ExporterStep kDedicatedExporters[] = {
    {"Vorbis", [](const FormatSettings& s) { return s.fileType == FileType::ogg; }},
    {"Lame", [](const FormatSettings& s) { return s.fileType == FileType::mp3; }},
    {"TwoLame", [](const FormatSettings& s) { return s.fileType == FileType::mp2; }},
    {"FLAC", [](const FormatSettings& s) { return s.fileType == FileType::flac; }},
    {"WavPack", [](const FormatSettings& s) { return s.fileType == FileType::wavpack; }},
    {"SoX", [](const FormatSettings& s) { return s.fileType == FileType::wave && s.codec == Codec::ms_adpcm; }},
};

// Tried in this order when no dedicated exporter wrote the file, each only
// while the user has not cancelled.
const ExporterStep kGeneralExporters[] = {
    {"SndFile",
     [](const FormatSettings& s) {
         return IsOneOf(s.fileType, {FileType::wave, FileType::rf64, FileType::wave64, FileType::vox});
     }},
    {"FFMpeg",
     [](const FormatSettings& s) { return IsOneOf(s.fileType, {FileType::mp2, FileType::wma, FileType::opus_file}); }},
    {"CoreAudio", [](const FormatSettings&) { return true; }},
    {"SndFile",
     [](const FormatSettings& s) {
         return IsOneOf(s.fileType, {FileType::aiff, FileType::aifc, FileType::au, FileType::caf});
     }},
    {"FFMpeg", [](const FormatSettings&) { return true; }},
};

void WriteToStdout(const std::string& text)
{
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
}

bool RunExporters(const SoundDataPtr& data, const std::string& path, const ExportTarget& temporary,
                  const FormatSettings& settings, const MetaData& metadata, const ExportProgress& progress,
                  std::string* errorText)
{
    auto attempt = [&](const ExporterStep& step) {
        return step.applies(settings) &&
               ExportWithFileFormat(step.name, data, path, temporary, settings, metadata, progress, errorText);
    };
    for (const ExporterStep& step : kDedicatedExporters)
        if (attempt(step))
            return true;
    for (const ExporterStep& step : kGeneralExporters) {
        if (progress && !progress(0.0))
            return false; // cancelled
        if (attempt(step))
            return true;
    }
    return false;
}

// The tags and markers that the exporters leave to the container's own writer.
// False with the reason appended to `errorText`.
bool CompleteMetaData(const ExportTarget& temporary, const FormatSettings& settings, const MetaData& metadata,
                      double frameRate, SampleTime frameCount, std::string* errorText)
{
    const int fd = temporary.fd;
    const std::string& name = temporary.path;
    const char* writer = nullptr;
    std::string reason;
    try {
        switch (settings.fileType) {
        case FileType::mp3:
            writer = "ID3";
            WriteID3Tag(fd, name, metadata, frameRate, frameCount);
            return true;
        case FileType::mp4:
        case FileType::m4a:
        case FileType::m4b:
        case FileType::m4r:
            writer = "MP4";
            if (MP4MetaDataWriter write = InstalledMP4MetaDataWriter()) {
                write(fd, name, metadata, frameRate, frameCount);
            } else if (!metadata.IsEmpty() || !metadata.Markers().Empty()) {
                reason = "No writer for MP4 tags is available.";
                break;
            }
            if (settings.codec == Codec::alac && settings.bitDepth != 16)
                PatchALACBitDepth(fd, name, settings.bitDepth);
            return true;
        case FileType::aiff:
        case FileType::aifc:
            writer = "AIFF";
            // The sample writer gives plain AIFF for uncompressed integers.
            if (settings.fileType == FileType::aifc)
                ConvertToAIFC(fd, name);
            if (RewriteAIFFMetadata(fd, name, metadata, &reason))
                return true;
            break;
        case FileType::wave:
        case FileType::rf64:
        case FileType::ambi:
            writer = "WAV";
            if (RewriteWAVMetadata(fd, name, metadata, &reason))
                return true;
            break;
        case FileType::wave64:
            writer = "W64";
            if (WriteW64MetaData(fd, name, metadata, &reason))
                return true;
            break;
        case FileType::caf:
            writer = "CAF";
            if (WriteCAFMetaData(fd, name, metadata, &reason))
                return true;
            break;
        default:
            return true; // their exporters write the tags themselves
        }
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (reason.empty())
        reason = "Could not write the tags.";
    AppendExportError(errorText, std::string(writer) + " metadata", reason);
    return false;
}

// ENOSPC or EDQUOT when the file system holding `fd` has no room left, else 0.
// The file system is asked itself, by reserving room past the file's end: the
// exporters' libraries word a failed write each their own way (libFLAC's
// "unspecified error"), so their messages cannot tell.
int LackOfSpace(int fd)
{
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0)
        return 0;
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, status.st_size, 64 * 1024) == 0) {
        // Gives the reserved blocks back; the file is thrown away anyway.
        if (ftruncate(fd, status.st_size) != 0)
            PN_LOG_WARN << "Could not give back room reserved past an export's end: " << strerror(errno);
        return 0;
    }
    return errno == ENOSPC || errno == EDQUOT ? errno : 0;
}

} // namespace

bool ExportSound(SoundDataPtr data, const std::string& path, FormatSettings settings, MetaData metadata,
                 bool saveSpeechMarkers, const ExportProgress& progress, std::string* errorText)
{
    if (!data) {
        if (errorText)
            *errorText = "There is no sound to export.";
        return false;
    }
    if (settings.fileType == FileType::wave) {
        // Float samples take four bytes whatever the bit depth says.
        const int bits = settings.floatingPoint ? std::max(settings.bitDepth, 32) : settings.bitDepth;
        if (EstimateWAVFileSize(data->ChannelCount(), uint64_t(data->MaxFrameCount()), bits, metadata) >=
            kRF64Threshold)
            settings.fileType = FileType::rf64;
    }

    const std::string extension = LowercaseExtension(path);
    if (!FileTypeAcceptsExtension(settings.fileType, extension)) {
        if (errorText)
            *errorText = std::string("Can't export an ") + FileTypeName(settings.fileType) + " file with the ." +
                         extension + " extension.";
        return false;
    }
    if (IsVideoFileType(settings.fileType)) {
        if (errorText)
            *errorText = "ExportSound() can't be used to export videos.";
        return false;
    }

    if (!saveSpeechMarkers && metadata.Markers().HasSpeechMarkers()) {
        Markers kept = metadata.Markers();
        kept.RemoveSpeechMarkers();
        metadata.SetMarkers(kept);
    }

    // Claimed exclusively and written only through its descriptor, so that
    // two exports to one destination never share a file; deleted on every way
    // out unless it has been moved over the destination.
    TempFileCleanerPtr temporary;
    try {
        temporary = ClaimTempSibling(path);
    } catch (const SystemError& e) {
        WriteToStdout("failed exporting " + path + "\n");
        if (errorText)
            *errorText = "Couldn't create a temporary file beside '" + path + "': " + e.ErrorText();
        return false;
    } catch (const DestinationRefused& e) {
        WriteToStdout("failed exporting " + path + "\n");
        if (errorText)
            *errorText = e.what();
        return false;
    }
    const ExportTarget target{temporary->file.FD(), temporary->Name()};

    bool exported = false;
    try {
        exported = RunExporters(data, path, target, settings, metadata, progress, errorText) &&
                   CompleteMetaData(target, settings, metadata, data->FrameRate(), data->MaxFrameCount(), errorText);
    } catch (const std::exception& e) {
        // Some exporters throw; a full disk is still told the same way
        // whichever exporter met it. Other failures go to the caller as ever.
        if (LackOfSpace(target.fd) == 0)
            throw;
        if (errorText)
            *errorText += std::string("\n") + e.what();
    }
    if (!exported) {
        WriteToStdout("failed exporting " + path + "\n");
        if (const int code = LackOfSpace(target.fd); code != 0 && errorText) {
            // The exporters' lines (each begun with a line break) follow.
            const bool broken = !errorText->empty() && errorText->front() == '\n';
            *errorText = std::string(strerror(code)) + ": '" + path + "' could not be written." +
                         (broken ? "" : "\n") + *errorText;
        }
        return false;
    }

    const bool replacing = IsRegularFile(path);
    if (!ReplaceItem(path, temporary)) {
        const int code = errno;
        WriteToStdout("failed exporting (ReplaceFile failed) " + path + "\n");
        if (errorText) {
            *errorText = "Couldn't replace '" + path + "' with the exported file.";
            if (code != 0)
                *errorText += std::string(" ") + WindowsError(replacing ? "ReplaceFile" : "rename", code).what();
        }
        return false;
    }
    return true;
}

} // namespace PN
