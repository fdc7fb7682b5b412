/*
 * Maps file types, audio codecs and video codecs to printed names, extensions and log text, and
 * maps a dashed codec symbol back to its number. The tables are positional: an enum value cast to
 * an integer is the row index, so the rows must keep the order of the header's enums. Lookups test
 * the range first, so a stray number gives "unknown", an empty list or false instead of a read
 * outside a table. The stream operators go through the name functions, and PrintFormatSettings is
 * built on those operators.
 */
#include "SoundFile/FormatSettings.h"

#include "Utils/Assert.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"

#include <algorithm>
#include <ostream>
#include <sstream>

namespace PN {
namespace {

using FileType = FormatSettings::FileType;
using Codec = FormatSettings::Codec;
using VideoCodec = FormatSettings::VideoCodec;

struct FileTypeInfo {
    const char* name;
    std::vector<std::string> extensions;
};

// Indexed by the file type's number.
const std::vector<FileTypeInfo>& FileTypes()
{
    // Built on the first call and kept until the program ends, so the pointers from InfoFor and
    // the name strings stay valid. An extension does not identify a type: "wav" stands in both the
    // wave and rf64 rows, and "oga" under both ogg and opus_file.
    static const std::vector<FileTypeInfo> types = {
        {"aiff", {"aiff", "aif"}},
        {"aifc", {"aifc"}},
        {"au", {"au", "snd"}},
        {"sd2", {"sd2"}},
        {"wave", {"wav", "wave", "bwf"}},
        {"rf64", {"wav", "wave", "bwf"}},
        {"ambi", {"amb"}},
        {"mp2", {"mp2"}},
        {"mp3", {"mp3", "mpga"}},
        {"caf", {"caf"}},
        {"aac_file", {"aac", "adts"}},
        {"mp4", {"mp4", "mpg4"}},
        {"m4a", {"m4a"}},
        {"m4b", {"m4b"}},
        {"m4r", {"m4r"}},
        {"flac", {"flac"}},
        {"ogg", {"ogg", "oga"}},
        {"wavpack", {"wv"}},
        {"wave64", {"w64"}},
        {"wma", {"wma"}},
        {"vox", {"vox"}},
        {"opus_file", {"opus", "oga"}},
        {"mov", {"mov", "qt"}},
        {"m4v", {"m4v"}},
        {"mp4_video", {"mp4", "mpg4"}},
        {"mkv", {"mkv"}},
        {"webm", {"webm"}},
    };
    return types;
}

const FileTypeInfo* InfoFor(FileType type)
{
    const auto index = static_cast<int32_t>(type);
    const auto& types = FileTypes();
    // With 27 rows, 26 (webm) is the last index accepted; -1 and 27 give null, which callers must
    // test for.
    if (index < 0 || index >= static_cast<int32_t>(types.size()))
        return nullptr;
    return &types[static_cast<size_t>(index)];
}

// Searched in both directions: CodecName indexes it by number and SymbolDashToCodec scans it by
// name, so a new codec needs one row here, at its enum position.
constexpr const char* kCodecNames[] = {
    "none", "aac",      "aac_he",   "alac",     "a_law", "u_law",  "mace3", "mace6",
    "ima4", "ms_adpcm", "qdesign2", "qualcomm", "opus",  "vorbis", "mp2",   "mp3",
};

constexpr const char* kVideoCodecNames[] = {
    "unknown_video_codec", "original", "mjpeg", "h264", "h265", "mpeg4", "vp8", "vp9", "av1", "prores",
};

// Takes its argument by value, so the table's text is untouched while the copy is changed:
// "aac_he" becomes "aac-he".
std::string Dashed(std::string name)
{
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

} // namespace

const char* FileTypeName(FileType type)
{
    const FileTypeInfo* info = InfoFor(type);
    return info ? info->name : "unknown";
}

const char* CodecName(Codec codec)
{
    const auto index = static_cast<int32_t>(codec);
    if (index < 0 || index >= static_cast<int32_t>(std::size(kCodecNames))) {
        PN_LOG_WARN << "CodecSymbol, unknown codec: " << index;
        return "unknown";
    }
    return kCodecNames[index];
}

const char* VideoCodecName(VideoCodec codec)
{
    const auto index = static_cast<int32_t>(codec);
    if (index < 0 || index >= static_cast<int32_t>(std::size(kVideoCodecNames)))
        return "unknown";
    return kVideoCodecNames[index];
}

Codec SymbolDashToCodec(const char* symbol)
{
    // Constructing a std::string from a null pointer is undefined, so null is replaced by an empty
    // text first.
    const std::string text = symbol ? symbol : "";
    // Only the dashed spelling matches, and case counts: "ms-adpcm" equals row 9 and gives
    // Codec::ms_adpcm, while "ms_adpcm" matches no row.
    for (size_t i = 0; i < std::size(kCodecNames); ++i)
        if (Dashed(kCodecNames[i]) == text)
            return static_cast<Codec>(i);
    PN_ASSERT(false).Value("symbol", text);
    return Codec::none;
}

std::vector<std::string> ExtensionsForFileType(FileType type)
{
    const FileTypeInfo* info = InfoFor(type);
    return info ? info->extensions : std::vector<std::string>();
}

bool FileTypeAcceptsExtension(FileType type, const std::string& extension)
{
    const FileTypeInfo* info = InfoFor(type);
    // An exact comparison: "wav" is found for wave, but "WAV" and ".wav" are not.
    return info && std::find(info->extensions.begin(), info->extensions.end(), extension) != info->extensions.end();
}

bool IsVideoFileType(FileType type)
{
    const auto index = static_cast<int32_t>(type);
    // Relies on the movie types being numbered without a gap, mov (22) to webm (26). A movie type
    // numbered outside that range would need this test extended.
    return index >= static_cast<int32_t>(FileType::mov) && index <= static_cast<int32_t>(FileType::webm);
}

bool IsMP3Extension(const std::string& path)
{
    return LowercaseExtension(path) == "mp3";
}

bool IsMP4Extension(const std::string& path)
{
    const std::string ext = LowercaseExtension(path);
    return ext == "mp4" || ext == "m4a" || ext == "m4b" || ext == "m4r";
}

std::ostream& operator<<(std::ostream& out, FileType type)
{
    return out << FileTypeName(type);
}

std::ostream& operator<<(std::ostream& out, Codec codec)
{
    return out << CodecName(codec);
}

std::ostream& operator<<(std::ostream& out, VideoCodec codec)
{
    return out << VideoCodecName(codec);
}

std::ostream& PrintFormatSettings(std::ostream& out, const FormatSettings& s)
{
    // The casts to int print flags as 0 or 1 even on a stream set to boolalpha.
    out << "[" << s.fileType << "/" << s.codec << "/" << s.videoCodec << " " << s.bitDepth << " bits, "
        << "float: " << int(s.floatingPoint);
    // For example, FLAC at 24 bits and level 5 prints "[flac/none/original 24 bits, float: 0,
    // compression_level: 5]".
    if (s.fileType == FileType::wavpack || s.fileType == FileType::flac)
        out << ", compression_level: " << s.compressionLevel;
    if (s.fileType == FileType::mp3)
        out << ", vbr: " << int(s.vbr) << ", joint_stereo: " << int(s.jointStereo) << ", quality: " << s.quality
            << ", bitrate: " << s.bitrate << ", vbr_quality: " << s.vbrQuality;
    return out << "]";
}

std::ostream& operator<<(std::ostream& out, const FormatSettings& settings)
{
    return PrintFormatSettings(out, settings);
}

std::string FormatSettingsText(const FormatSettings& settings)
{
    std::ostringstream text;
    PrintFormatSettings(text, settings);
    return text.str();
}

} // namespace PN
