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
    // Whether the exporter writes the container's tags itself, so that the
    // tags' pass has nothing left to do.
    bool writesTags = false;
};

// The exporters made for one file type; the first that succeeds ends the
// search. An exporter this build does not register (TwoLame, SoX, CoreAudio)
// is passed over, so that a failure never names one that is not there.
const ExporterStep kDedicatedExporters[] = {
    {"Vorbis", [](const FormatSettings& s) { return s.fileType == FileType::ogg; }},
    {"Lame", [](const FormatSettings& s) { return s.fileType == FileType::mp3; }, true},
    {"TwoLame", [](const FormatSettings& s) { return s.fileType == FileType::mp2; }},
    {"FLAC", [](const FormatSettings& s) { return s.fileType == FileType::flac; }},
    {"WavPack", [](const FormatSettings& s) { return s.fileType == FileType::wavpack; }},
    {"SoX", [](const FormatSettings& s) { return s.fileType == FileType::wave && s.codec == Codec::ms_adpcm; }},
};

// Tried in this order when no dedicated exporter wrote the file, each only
// while the user has not cancelled. The last step names the file types the
// FFmpeg exporter writes: a failure is told by the exporters that could have
// written the file, not by every one there is.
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
    {"FFMpeg",
     [](const FormatSettings& s) {
         return IsOneOf(s.fileType, {FileType::mp2, FileType::aac_file, FileType::mp4, FileType::m4a, FileType::m4b,
                                     FileType::m4r, FileType::wma, FileType::opus_file});
     }},
};

void WriteToStdout(const std::string& text)
{
    fwrite(text.data(), 1, text.size(), stdout);
    fflush(stdout);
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

// The same, from what an exporter said too: one that cuts off what it wrote
// before it gives up has given the room back.
int LackOfSpace(int fd, const std::string& said)
{
    if (const int code = LackOfSpace(fd))
        return code;
    for (const int code : {ENOSPC, EDQUOT})
        if (said.find(strerror(code)) != std::string::npos)
            return code;
    return 0;
}

// Runs the exporters that apply and are here, each once, until one writes
// the file; `tagged` tells whether it wrote the tags too. `tried` becomes true
// when one applied or the user cancelled;
// `lackOfSpace` ENOSPC or EDQUOT when one failed for want of room, which ends
// the search: the next would empty the file and meet the same wall.
bool RunExporters(const SoundDataPtr& data, const std::string& path, const ExportTarget& temporary,
                  const FormatSettings& settings, const MetaData& metadata, const ExportProgress& progress,
                  std::string* errorText, bool& tagged, bool& tried, int& lackOfSpace)
{
    std::vector<std::string> attempted;
    auto attempt = [&](const ExporterStep& step) {
        if (!step.applies(settings) || !FindFileFormat(step.name) ||
            std::find(attempted.begin(), attempted.end(), step.name) != attempted.end())
            return false;
        attempted.push_back(step.name);
        tried = true;
        const size_t before = errorText->size();
        if (ExportWithFileFormat(step.name, data, path, temporary, settings, metadata, progress, errorText)) {
            tagged = step.writesTags;
            return true;
        }
        lackOfSpace = LackOfSpace(temporary.fd, errorText->substr(before));
        return false;
    };
    for (const ExporterStep& step : kDedicatedExporters) {
        if (attempt(step))
            return true;
        if (lackOfSpace)
            return false;
    }
    for (const ExporterStep& step : kGeneralExporters) {
        if (progress && !progress(0.0)) {
            tried = true; // cancelled
            return false;
        }
        if (attempt(step))
            return true;
        if (lackOfSpace)
            return false;
    }
    return false;
}

// The tags and markers that the exporters leave to the container's own writer.
// False with the reason appended to `errorText`.
bool CompleteMetaData(const ExportTarget& temporary, const FormatSettings& settings, const MetaData& metadata,
                      double frameRate, SampleTime frameCount, bool tagged, std::string* errorText)
{
    if (tagged)
        return true;
    const int fd = temporary.fd;
    const std::string& name = temporary.path;
    const char* writer = nullptr;
    std::string reason;
    try {
        switch (settings.fileType) {
        case FileType::mp3:
        case FileType::mp2: // the layer II writers put in no tags of their own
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
    bool tagged = false;
    bool tried = false;
    int lackOfSpace = 0;
    std::string lines; // one for each exporter or writer that failed
    try {
        exported =
            RunExporters(data, path, target, settings, metadata, progress, &lines, tagged, tried, lackOfSpace) &&
            CompleteMetaData(target, settings, metadata, data->FrameRate(), data->MaxFrameCount(), tagged, &lines);
    } catch (const std::exception& e) {
        // Some exporters throw; a full disk is still told the same way
        // whichever exporter met it. Other failures go to the caller as ever.
        lackOfSpace = LackOfSpace(target.fd, e.what());
        if (lackOfSpace == 0)
            throw;
        lines += (lines.empty() ? "" : "\n") + std::string(e.what());
    }
    if (!exported) {
        WriteToStdout("failed exporting " + path + "\n");
        if (lackOfSpace == 0)
            lackOfSpace = LackOfSpace(target.fd, lines);
        // The cause first, then what each exporter made of it.
        std::string cause;
        if (lackOfSpace != 0)
            cause = std::string(strerror(lackOfSpace)) + ": '" + path + "' could not be written.";
        else if (!tried)
            cause = std::string("No exporter here writes ") + FileTypeName(settings.fileType) + " files.";
        if (errorText)
            *errorText = cause + (cause.empty() || lines.empty() ? "" : "\n") + lines;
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
