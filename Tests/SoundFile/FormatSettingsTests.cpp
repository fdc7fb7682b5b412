/*
 * Tests the export settings: their conversion from Scheme descriptions, their log text, the
 * extensions that belong to file types, and the symbols of codecs. A description is a list of a
 * file type followed by (key . value) pairs. Convert evaluates it in Guile mode and gathers the
 * settings, the assertions reported and the Scheme error raised, so a table row can check all
 * three. An unknown name reports an assertion and keeps the default, whereas a malformed structure
 * or value raises a Scheme error.
 */
#include "SoundFile/FormatSettings.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>
#include <libguile.h>

#include <functional>

using PN::FormatSettings;
using Codec = FormatSettings::Codec;
using FileType = FormatSettings::FileType;
using VideoCodec = FormatSettings::VideoCodec;

namespace {

// Starts from the defaults and applies the change, so that an expected value names just the fields
// that differ.
FormatSettings With(const std::function<void(FormatSettings&)>& change)
{
    FormatSettings settings;
    change(settings);
    return settings;
}

// What one conversion left behind. After a Scheme error the settings are still the defaults,
// because the assignment was never reached.
struct Outcome {
    FormatSettings settings;
    std::vector<std::string> assertions; // the expressions reported
    std::string error;                   // "key subr" of a Scheme error, empty when none
};

// Runs inside the catch, with the expression and the outcome passed through the untyped pointer. A
// Scheme error leaves by a non-local exit that runs no C++ destructors, so keep locals that own
// something out of this function.
SCM ConvertBody(void* data)
{
    auto* context = static_cast<std::pair<const char*, Outcome*>*>(data);
    SCM value = scm_c_eval_string(context->first);
    // The 1 and the name are the argument position and procedure used in error reports, which is
    // why some expected errors end in "export-sound".
    context->second->settings = PN::FromSCM<FormatSettings>(value, 1, "export-sound");
    return SCM_UNSPECIFIED;
}

SCM CatchError(void* data, SCM key, SCM args)
{
    auto* context = static_cast<std::pair<const char*, Outcome*>*>(data);
    // The first element of the arguments is the name of the procedure that raised the error, which
    // gives texts such as "wrong-type-arg car".
    context->second->error = PN::DisplayText(key) + " " + PN::DisplayText(scm_car(args));
    return SCM_UNSPECIFIED;
}

// The description (a Scheme expression) converted in Guile mode.
Outcome Convert(const char* expression)
{
    Outcome outcome;
    // The handler only records, so a conversion goes on after an assertion and can still return
    // settings or raise an error. It refers to the local outcome and must be removed before the
    // return.
    PN::SetAssertionHandler(
        [&](const PN::AssertionContext& context) { outcome.assertions.push_back(context.expression); });
    std::pair<const char*, Outcome*> context{expression, &outcome};
    // SCM_BOOL_T as the key catches errors of every kind, so none escapes through the C++ frames.
    PN::WithGuile([&] { scm_internal_catch(SCM_BOOL_T, ConvertBody, &context, CatchError, &context); });
    PN::SetAssertionHandler({});
    return outcome;
}

TEST(FormatSettings, DescriptionsFromTheScripts)
{
    // Symbols are spelled with dashes, so ms_adpcm is unknown although the enumerator is written
    // that way. An unknown option such as dither is skipped without an assertion, unlike an
    // unknown codec or file type.
    struct Case {
        const char* description;
        FormatSettings expected;
        std::vector<std::string> assertions;
    } cases[] = {
        {"#f", FormatSettings(), {}},
        {"#nil", FormatSettings(), {}},
        {"'(mp3 (bitrate . 192) (vbr . #t))", With([](auto& s) {
             s.fileType = FileType::mp3;
             s.bitrate = 192;
             s.vbr = true;
         }), {}},
        {"'(wave (codec . ms-adpcm))", With([](auto& s) { s.codec = Codec::ms_adpcm; }), {}},
        {"'(wave (codec . aac-he))", With([](auto& s) { s.codec = Codec::aac_he; }), {}},
        {"'(wave (codec . ms_adpcm))", FormatSettings(), {"false"}},
        {"'(aac)", With([](auto& s) { s.fileType = FileType::aac_file; }), {}},
        {"'(opus)", With([](auto& s) { s.fileType = FileType::opus_file; }), {}},
        {"'(mp4-video (video-codec . prores) (variable-frame-rate . #t))", With([](auto& s) {
             s.fileType = FileType::mp4_video;
             s.videoCodec = VideoCodec::prores;
             s.variableFrameRate = true;
         }), {}},
        {"'(wave (video-codec . theora))", FormatSettings(), {"false"}},
        {"'(flac (compression-level . 8) (compression-level . 5))", With([](auto& s) {
             // The level is given twice, 8 and then 5, and the later entry wins.
             s.fileType = FileType::flac;
             s.compressionLevel = 5;
         }), {}},
        {"'(wave (vbr . 0) (joint-stereo . ()))", With([](auto& s) { s.vbr = true; }), {}},
        {"'(wave (dither . #t))", FormatSettings(), {}},
        {"'(caf (bit-depth . 24) (floating-point . #t) (joint-stereo . #f) (quality . 7) (vbr-quality . 4) "
         "(keep-foreign-metadata . #f))", With([](auto& s) {
             s.fileType = FileType::caf;
             s.bitDepth = 24;
             s.floatingPoint = true;
             s.jointStereo = false;
             s.quality = 7;
             s.vbrQuality = 4;
             s.keepForeignMetadata = false;
         }), {}},
        {"'(webm)", With([](auto& s) { s.fileType = FileType::webm; }), {}},
        {"'(flac-ish (bitrate . 64))", With([](auto& s) { s.bitrate = 64; }), {"false"}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Convert(c.description);
        EXPECT_EQ(outcome.error, "") << c.description;
        EXPECT_EQ(outcome.settings, c.expected) << c.description << " gave " << outcome.settings;
        EXPECT_EQ(outcome.assertions, c.assertions) << c.description;
    }
}

TEST(FormatSettings, MalformedDescriptionsRaiseTheInterpretersErrors)
{
    // Errors from "car" come from walking a list that ends too early or in a non-pair; those from
    // "export-sound" come from converting a name or value. 4294967296 is 2^32, one more than 32
    // bits can hold. The last description links the end of the list back to its first option, so
    // the conversion has to notice the cycle instead of looping forever.
    struct Case {
        const char* description;
        std::string error;
        std::vector<std::string> assertions;
    } cases[] = {
        {"'()", "wrong-type-arg car", {}},
        {"'(wave . 5)", "wrong-type-arg car", {}},
        {"'(wave (bitrate . 1) . 5)", "wrong-type-arg car", {}},
        {"'(wave 5)", "wrong-type-arg car", {"scm_is_pair(s)"}},
        {"'(\"wave\")", "wrong-type-arg export-sound", {}},
        {"'(wave (\"bitrate\" . 1))", "wrong-type-arg export-sound", {}},
        {"'(wave (bitrate . \"192\"))", "wrong-type-arg export-sound", {}},
        {"'(wave (bitrate . 4294967296))", "out-of-range export-sound", {}},
        {"'(wave (codec . \"alac\"))", "wrong-type-arg export-sound", {}},
        {"(let ((l (list 'wave '(vbr . #t) '(vbr . #f)))) (set-cdr! (cddr l) (cdr l)) l)",
         "wrong-type-arg export-sound", {}},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Convert(c.description);
        EXPECT_EQ(outcome.error, c.error) << c.description;
        EXPECT_EQ(outcome.assertions, c.assertions) << c.description;
    }
}

TEST(FormatSettings, PrintedForTheExportLog)
{
    // The text starts with file type, codec and video codec. What follows the float flag depends
    // on the file type: flac and wavpack add the compression level, mp3 its bit rate and quality
    // options, and the other types here add nothing.
    struct Case {
        FormatSettings settings;
        const char* text;
    } cases[] = {
        {FormatSettings(), "[wave/none/original 16 bits, float: 0]"},
        {With([](auto& s) {
             s.fileType = FileType::flac;
             s.compressionLevel = 5;
         }), "[flac/none/original 16 bits, float: 0, compression_level: 5]"},
        {With([](auto& s) {
             s.fileType = FileType::wavpack;
             s.floatingPoint = true;
             s.bitDepth = 32;
         }), "[wavpack/none/original 32 bits, float: 1, compression_level: 0]"},
        {With([](auto& s) {
             s.fileType = FileType::mp3;
             s.vbr = true;
             s.bitrate = 320;
         }), "[mp3/none/original 16 bits, float: 0, vbr: 1, joint_stereo: 1, quality: 2, bitrate: 320, vbr_quality: 2]"},
        {With([](auto& s) {
             s.fileType = FileType::aac_file;
             s.codec = Codec::aac_he;
             s.videoCodec = VideoCodec::unknown_video_codec;
         }), "[aac_file/aac_he/unknown_video_codec 16 bits, float: 0]"},
        {With([](auto& s) {
             // Values outside the enumerations print as "unknown" instead of indexing past a name
             // table. That differs from unknown_video_codec in the row before, which is a real
             // enumerator with its own name.
             s.fileType = static_cast<FileType>(27);
             s.codec = static_cast<Codec>(16);
             s.videoCodec = static_cast<VideoCodec>(-1);
         }), "[unknown/unknown/unknown 16 bits, float: 0]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PN::FormatSettingsText(c.settings), c.text);

    PNTest::LogCapture log;
    EXPECT_STREQ(PN::CodecName(static_cast<Codec>(99)), "unknown");
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "CodecSymbol, unknown codec: 99"));
}

TEST(FormatSettings, ExtensionsOfTheFileTypes)
{
    // The extension is compared exactly, without a dot, so "WAV" is refused. A type may have
    // several, as rf64 takes wav and bwf, and one extension may serve several types, as oga does
    // for ogg and opus_file. Numbers outside the enumeration accept nothing.
    struct Case {
        FileType type;
        const char* extension;
        bool accepted;
    } cases[] = {
        {FileType::wave, "wav", true},       {FileType::rf64, "wav", true},      {FileType::rf64, "bwf", true},
        {FileType::wave, "WAV", false},      {FileType::wave, "mp3", false},     {FileType::ogg, "oga", true},
        {FileType::opus_file, "oga", true},  {FileType::mp4, "mp4", true},      {FileType::mp4_video, "mp4", true},
        {FileType::aac_file, "m4a", false},  {FileType::au, "snd", true},       {FileType::wave64, "w64", true},
        {FileType::vox, "vox", true},        {FileType::wave, "", false},       {static_cast<FileType>(27), "wav", false},
        {static_cast<FileType>(-1), "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PN::FileTypeAcceptsExtension(c.type, c.extension), c.accepted)
            << c.type << " with \"" << c.extension << "\"";

    EXPECT_EQ(PN::ExtensionsForFileType(FileType::aiff), (std::vector<std::string>{"aiff", "aif"}));
    EXPECT_TRUE(PN::ExtensionsForFileType(static_cast<FileType>(40)).empty());
    EXPECT_TRUE(PN::IsVideoFileType(FileType::mov));
    EXPECT_TRUE(PN::IsVideoFileType(FileType::webm));
    EXPECT_FALSE(PN::IsVideoFileType(FileType::opus_file));
    // These checks take a whole path and ignore case, unlike the one above. A file merely named
    // "mp3" has no extension and does not count.
    EXPECT_TRUE(PN::IsMP3Extension("/music/Song.MP3"));
    EXPECT_FALSE(PN::IsMP3Extension("/music/mp3"));
    for (const char* path : {"a.mp4", "a.M4A", "b.m4b", "c.m4r"})
        EXPECT_TRUE(PN::IsMP4Extension(path)) << path;
    EXPECT_FALSE(PN::IsMP4Extension("a.mov"));
}

TEST(FormatSettings, CodecSymbols)
{
    PN::WithGuile([] {
        // Covers the codecs 0 to 15; 16 is the first value printed as "unknown" above. Each must
        // survive the trip to a symbol and back.
        for (int i = 0; i < 16; ++i) {
            const auto codec = static_cast<Codec>(i);
            const std::string symbol = PN::DisplayText(PN::CodecToSCM(codec));
            EXPECT_EQ(symbol.find('_'), std::string::npos) << symbol;
            EXPECT_EQ(PN::SymbolDashToCodec(symbol.c_str()), codec) << symbol;
        }
        // The round trip would also pass with a wrong spelling used in both directions, so one
        // symbol is compared literally.
        EXPECT_EQ(PN::DisplayText(PN::CodecToSCM(Codec::a_law)), "a-law");
    });
}

} // namespace
