// A process that saves once, for the tests that kill, race or starve it:
//   save_child export <destination> <variant>  a 24-bit WAV with a title and markers
//   save_child id3 <mp3 file> <variant>        the tag save of an MP3 file
//   save_child wavmeta <wav file> <variant>    the metadata rewrite of a WAV file
// With PN_SAVE_CHILD_GO set, it waits until that file exists before saving,
// so that two children start their saves together. Prints "saved" and exits 0
// on success; prints the error and exits 1 on failure.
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
        for (PN::SampleTime i = 0; i < count; ++i)
            out[i] = float(0.5 * std::sin(step_ * double(first + i)));
        return int(count);
    }

private:
    double step_;
};

PN::MetaData Tags(int variant)
{
    PN::MetaData metadata;
    metadata.SetTitle("variant " + std::to_string(variant));
    metadata.SetMarkers(PN::Markers({PN::Marker(100, "a"), PN::Marker(2000 + variant, "b")}, false));
    return metadata;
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
    if (const char* go = getenv("PN_SAVE_CHILD_GO"))
        while (!PN::PathExists(go))
            std::this_thread::sleep_for(std::chrono::microseconds(200));

    std::string error;
    bool saved = false;
    try {
        if (mode == "export") {
            PN::RegisterFileFormats();
            PN::FormatSettings settings;
            settings.fileType = PN::FormatSettings::FileType::wave;
            settings.bitDepth = 24;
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
    if (!saved) {
        printf("failed: %s\n", error.c_str());
        return 1;
    }
    printf("saved\n");
    return 0;
}
