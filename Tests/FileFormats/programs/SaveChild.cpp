// A process that saves once, for the tests that kill, race or starve it:
//   save_child export <destination> <variant>  a file of the destination's type (a
//                                              24-bit WAV, FLAC, MP3, Ogg Vorbis, WavPack,
//                                              AAC in M4A, Opus, AIFF) with a title and markers
//   save_child id3 <mp3 file> <variant>        the tag save of an MP3 file
//   save_child wavmeta <wav file> <variant>    the metadata rewrite of a WAV file
// With PN_SAVE_CHILD_GO set, it waits until that file exists before saving,
// so that two children start their saves together. Prints "saved" and exits 0
// on success; prints the error and exits 1 on failure.
// With PN_SAVE_CHILD_ROUNDS=N as well, it saves N times in one process (the
// races need many rounds, and a start costs more than a save): round r waits
// for the file <go>r and leaves its outcome in <go>r.<variant>.
#include "FileFormats/RegisterFileFormats.h"
#include "MetaData/MetaDataImplID3.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/WAVMetaDataWriter.h"
#include "Utils/FileUtils.h"
#include "Utils/Logging.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// A sine whose pitch depends on the variant, so that two variants differ in
// every block.
class Tone : public PN::SoundData {
public:
    Tone(int variant, PN::SampleTime frames) : SoundData(48000, 2, frames), step_(0.01 * (variant + 1)) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        // Interleaved: every channel of every frame is written.
        const int channels = ChannelCount();
        for (PN::SampleTime i = 0; i < count; ++i)
            for (int channel = 0; channel < channels; ++channel)
                out[i * channels + channel] = float(0.5 * std::sin(step_ * double(first + i)));
        return int(count);
    }

private:
    double step_;
};

// The export settings for the destination's extension, one per exporter.
PN::FormatSettings SettingsFor(const std::string& path)
{
    using FileType = PN::FormatSettings::FileType;
    using Codec = PN::FormatSettings::Codec;
    struct Kind {
        const char* extension;
        FileType type;
        Codec codec;
        int bitDepth;
    };
    static const Kind kinds[] = {
        {"wav", FileType::wave, Codec::none, 24},  {"flac", FileType::flac, Codec::none, 16},
        {"mp3", FileType::mp3, Codec::none, 16},   {"ogg", FileType::ogg, Codec::none, 16},
        {"wv", FileType::wavpack, Codec::none, 16}, {"m4a", FileType::m4a, Codec::aac, 16},
        {"opus", FileType::opus_file, Codec::none, 16}, {"aiff", FileType::aiff, Codec::none, 16},
    };
    PN::FormatSettings settings;
    for (const Kind& kind : kinds)
        if (PN::LowercaseExtension(path) == kind.extension) {
            settings.fileType = kind.type;
            settings.codec = kind.codec;
            settings.bitDepth = kind.bitDepth;
            return settings;
        }
    throw std::runtime_error("save_child: no export settings for " + path);
}

PN::MetaData Tags(int variant)
{
    PN::MetaData metadata;
    metadata.SetTitle("variant " + std::to_string(variant));
    metadata.SetMarkers(PN::Markers({PN::Marker(100, "a"), PN::Marker(2000 + variant, "b")}, false));
    return metadata;
}

} // namespace

namespace {

// One save; "saved" or "failed: <error>".
std::string SaveOnce(const std::string& mode, const std::string& path, int variant)
{
    std::string error;
    bool saved = false;
    try {
        if (mode == "export") {
            const PN::FormatSettings settings = SettingsFor(path);
            const PN::SampleTime frames = getenv("PN_SAVE_CHILD_FRAMES") ? atol(getenv("PN_SAVE_CHILD_FRAMES")) : 24000;
            saved = PN::ExportSound(std::make_shared<Tone>(variant, frames), path, settings, Tags(variant), true, {},
                                    &error);
        } else if (mode == "id3") {
            PN::WriteID3Tag(path, Tags(variant), 48000);
            saved = true;
        } else if (mode == "wavmeta") {
            saved = PN::RewriteWAVMetadata(path, Tags(variant), &error);
        }
    } catch (const std::exception& e) {
        error = e.what();
    }
    return saved ? "saved" : "failed: " + error;
}

void WaitForFile(const std::string& path)
{
    while (!PN::PathExists(path))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: save_child export|id3|wavmeta <file> <variant>\n");
        return 2;
    }
    PN::SetLogSink([](PN::LogLevel, const std::string&) {});
    const std::string mode = argv[1], path = argv[2];
    const int variant = atoi(argv[3]);
    if (mode == "export")
        PN::RegisterFileFormats();
    const char* go = getenv("PN_SAVE_CHILD_GO");
    if (const char* rounds = getenv("PN_SAVE_CHILD_ROUNDS"); go && rounds) {
        for (int round = 0; round < atoi(rounds); ++round) {
            const std::string start = go + std::to_string(round);
            WaitForFile(start);
            // Written whole under a name of its own, then renamed: the test
            // reads the outcome as soon as the name exists.
            const std::string outcome = start + "." + std::to_string(variant);
            if (FILE* f = fopen((outcome + ".part").c_str(), "w")) {
                fprintf(f, "%s\n", SaveOnce(mode, path, variant).c_str());
                fclose(f);
                rename((outcome + ".part").c_str(), outcome.c_str());
            }
        }
        return 0;
    }
    if (go)
        WaitForFile(go);
    const std::string outcome = SaveOnce(mode, path, variant);
    printf("%s\n", outcome.c_str());
    return outcome == "saved" ? 0 : 1;
}
