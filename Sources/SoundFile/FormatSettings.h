#pragma once
// The form in which a sound is written: container, codec, sample size and the
// encoders' settings. The scripts describe an export as a list,
//
//   (mp3 (bitrate . 192) (vbr . #t))
//
// which FromSCM<PN::FormatSettings> turns into this record. The same codec
// numbers name what an imported file was coded with (PN::ImportedFormat).

#include "Utils/GuileUtils/SCMFwd.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace PN {

struct FormatSettings {
    // Numbers are stable: they are stored with documents and passed around as ints.
    enum class FileType : int32_t {
        aiff = 0,
        aifc = 1,
        au = 2,
        sd2 = 3,
        wave = 4,
        rf64 = 5,
        ambi = 6,
        mp2 = 7,
        mp3 = 8,
        caf = 9,
        aac_file = 10,
        mp4 = 11,
        m4a = 12,
        m4b = 13,
        m4r = 14,
        flac = 15,
        ogg = 16,
        wavpack = 17,
        wave64 = 18,
        wma = 19,
        vox = 20,
        opus_file = 21,
        mov = 22, // 22 to 26: movies
        m4v = 23,
        mp4_video = 24,
        mkv = 25,
        webm = 26,
    };
    // `none` is the file type's plain form (PCM in the PCM containers).
    enum class Codec : int32_t {
        none = 0,
        aac = 1,
        aac_he = 2,
        alac = 3,
        a_law = 4,
        u_law = 5,
        mace3 = 6,
        mace6 = 7,
        ima4 = 8,
        ms_adpcm = 9,
        qdesign2 = 10,
        qualcomm = 11,
        opus = 12,
        vorbis = 13,
        mp2 = 14,
        mp3 = 15,
    };
    enum class VideoCodec : int32_t {
        unknown_video_codec = 0,
        original = 1, // keep the source's video
        mjpeg = 2,
        h264 = 3,
        h265 = 4,
        mpeg4 = 5,
        vp8 = 6,
        vp9 = 7,
        av1 = 8,
        prores = 9,
    };

    int32_t bitDepth = 16;
    FileType fileType = FileType::wave;
    Codec codec = Codec::none;
    VideoCodec videoCodec = VideoCodec::original;
    bool variableFrameRate = false; // movies: keep a variable video frame rate
    bool vbr = false;               // MP3
    bool jointStereo = true;        // MP3
    int32_t quality = 2;            // MP3 encoder quality
    int32_t bitrate = 128;          // kbit/s
    int32_t vbrQuality = 2;         // MP3
    bool keepForeignMetadata = true; // FLAC: keep bext and SNDM in an application block
    int32_t compressionLevel = 0;   // FLAC and WavPack
    bool floatingPoint = false;

    friend bool operator==(const FormatSettings&, const FormatSettings&) = default;
};

// Names as they are printed; "unknown" outside the tables.
const char* FileTypeName(FormatSettings::FileType type);
// Logs "CodecSymbol, unknown codec: <n>" for a number outside the table.
const char* CodecName(FormatSettings::Codec codec);
const char* VideoCodecName(FormatSettings::VideoCodec codec);

// The codec's Scheme symbol: its name with "_" turned into "-". Guile mode.
SCM CodecToSCM(FormatSettings::Codec codec);
// The codec whose dashed name is exactly `symbol`; `none` (after an
// assertion) when there is none.
FormatSettings::Codec SymbolDashToCodec(const char* symbol);

// Lower-case extensions without the dot, the preferred one first; empty for a
// type outside the table.
std::vector<std::string> ExtensionsForFileType(FormatSettings::FileType type);
// `extension` (already lower case) is one of the type's.
bool FileTypeAcceptsExtension(FormatSettings::FileType type, const std::string& extension);
bool IsVideoFileType(FormatSettings::FileType type);
// By the path's lower-cased extension: "mp3"; "mp4", "m4a", "m4b" or "m4r".
bool IsMP3Extension(const std::string& path);
bool IsMP4Extension(const std::string& path);

std::ostream& operator<<(std::ostream& out, FormatSettings::FileType type);
std::ostream& operator<<(std::ostream& out, FormatSettings::Codec codec);
std::ostream& operator<<(std::ostream& out, FormatSettings::VideoCodec codec);
// The export log's form: "[wave/none/original 16 bits, float: 0]", with the
// compression level for FLAC and WavPack and the encoder fields for MP3.
std::ostream& PrintFormatSettings(std::ostream& out, const FormatSettings& settings);
std::ostream& operator<<(std::ostream& out, const FormatSettings& settings);
std::string FormatSettingsText(const FormatSettings& settings);

// The scripts' description: #f or nil gives the defaults; otherwise a list of
// a file-type symbol and (key . value) pairs, later keys overriding earlier
// ones. Unknown symbols are reported as assertions and change nothing;
// malformed lists and values raise the interpreter's errors. Guile mode.
template <>
struct FromSCMHelper<FormatSettings> {
    static FormatSettings Impl(SCM value, unsigned long position, const char* caller);
};

} // namespace PN
