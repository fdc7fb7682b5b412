// The scripts' description of an export, and codec symbols.
//
// A Scheme error leaves these functions by a non-local exit, so no C++ object
// that owns memory is alive while a call that may raise runs: keys are compared
// as interned symbols, and texts are taken only after the last such call.

#include "SoundFile/FormatSettings.h"

#include "Utils/Assert.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <libguile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace PN {
namespace {

using FileType = FormatSettings::FileType;
using VideoCodec = FormatSettings::VideoCodec;

// The symbol's name; the value must already be known to be a symbol.
std::string SymbolText(SCM symbol)
{
    size_t length = 0;
    char* bytes = scm_to_utf8_stringn(scm_symbol_to_string(symbol), &length);
    std::string text(bytes, length);
    free(bytes);
    return text;
}

bool Is(SCM symbol, const char* name)
{
    return scm_is_eq(symbol, scm_from_utf8_symbol(name));
}

// The file types' Scheme symbols, in table order.
constexpr const char* kFileTypeSymbols[] = {
    "aiff", "aifc", "au",   "sd2",  "wave", "rf64", "ambi", "mp2", "mp3",  "caf",       "aac", "mp4", "m4a",  "m4b",
    "m4r",  "flac", "ogg", "wavpack", "wave64", "wma", "vox", "opus", "mov", "m4v", "mp4-video", "mkv", "webm",
};

constexpr const char* kVideoCodecSymbols[] = {
    "original", "mjpeg", "h264", "h265", "mpeg4", "vp8", "vp9", "av1", "prores",
};

void ReadFileType(SCM symbol, unsigned long position, const char* caller, FormatSettings& settings)
{
    if (!scm_is_symbol(symbol))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), symbol, "symbol");
    const std::string name = SymbolText(symbol);
    for (size_t i = 0; i < std::size(kFileTypeSymbols); ++i) {
        if (name == kFileTypeSymbols[i]) {
            settings.fileType = static_cast<FileType>(i);
            return;
        }
    }
    PN_ASSERT(false).Value("fileType", name);
}

void ReadVideoCodec(SCM symbol, unsigned long position, const char* caller, FormatSettings& settings)
{
    if (!scm_is_symbol(symbol))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), symbol, "symbol");
    const std::string name = SymbolText(symbol);
    for (size_t i = 0; i < std::size(kVideoCodecSymbols); ++i) {
        if (name == kVideoCodecSymbols[i]) {
            settings.videoCodec = static_cast<VideoCodec>(i + 1); // 0 cannot be chosen
            return;
        }
    }
    PN_ASSERT(false).Value("videoCodec", name);
}

void ReadCodec(SCM symbol, unsigned long position, const char* caller, FormatSettings& settings)
{
    if (!scm_is_symbol(symbol))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), symbol, "symbol");
    settings.codec = SymbolDashToCodec(SymbolText(symbol).c_str());
}

void ReadPair(SCM pair, unsigned long position, const char* caller, FormatSettings& s)
{
    if (!scm_is_pair(pair))
        detail::NotAPair(pair, position, "car", __PRETTY_FUNCTION__, __LINE__);
    SCM key = scm_car(pair);
    SCM value = scm_cdr(pair);
    if (!scm_is_symbol(key))
        scm_wrong_type_arg_msg(caller, static_cast<int>(position), key, "symbol");

    auto integer = [&](int32_t& field) { field = FromSCM<int32_t>(value, position, caller); };
    auto boolean = [&](bool& field) { field = scm_is_true(value); };
    if (Is(key, "codec"))
        ReadCodec(value, position, caller, s);
    else if (Is(key, "video-codec"))
        ReadVideoCodec(value, position, caller, s);
    else if (Is(key, "bit-depth"))
        integer(s.bitDepth);
    else if (Is(key, "vbr"))
        boolean(s.vbr);
    else if (Is(key, "joint-stereo"))
        boolean(s.jointStereo);
    else if (Is(key, "quality"))
        integer(s.quality);
    else if (Is(key, "bitrate"))
        integer(s.bitrate);
    else if (Is(key, "vbr-quality"))
        integer(s.vbrQuality);
    else if (Is(key, "compression-level"))
        integer(s.compressionLevel);
    else if (Is(key, "keep-foreign-metadata"))
        boolean(s.keepForeignMetadata);
    else if (Is(key, "floating-point"))
        boolean(s.floatingPoint);
    else if (Is(key, "variable-frame-rate"))
        boolean(s.variableFrameRate);
    // Other keys belong to other readers of the same description.
}

} // namespace

SCM CodecToSCM(FormatSettings::Codec codec)
{
    AssertGuileMode();
    std::string name = CodecName(codec);
    std::replace(name.begin(), name.end(), '_', '-');
    return scm_from_utf8_symbol(name.c_str());
}

FormatSettings FromSCMHelper<FormatSettings>::Impl(SCM value, unsigned long position, const char* caller)
{
    AssertGuileMode();
    // Trivially destructible, so a Scheme error raised below leaks nothing.
    static_assert(std::is_trivially_destructible_v<FormatSettings>);
    FormatSettings settings;
    if (scm_is_false(value)) // #f and nil
        return settings;
    // The list is read with car and cdr, whose own wrong-type errors refuse a
    // value that is not a list, an improper tail and an empty description.
    ReadFileType(scm_car(value), position, caller, settings);
    SCM rest = scm_cdr(value);
    SCM tortoise = rest;
    for (size_t steps = 0, limit = 2; !scm_is_null(rest);) {
        ReadPair(scm_car(rest), position, caller, settings);
        rest = scm_cdr(rest);
        if (scm_is_eq(rest, tortoise))
            detail::CircularList(value, position, caller);
        if (++steps == limit) { // Brent: move the tortoise at powers of two
            tortoise = rest;
            limit *= 2;
            steps = 0;
        }
    }
    return settings;
}

} // namespace PN
