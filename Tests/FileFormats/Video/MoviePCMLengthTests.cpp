// Uncompressed sound in an exported movie keeps the document's length:
// PCM encoders take frames of any size, so the last one is not padded out.

#include "FileFormats/Video/MovieExport.h"
#include "FileFormats/Video/support/ExportOracles.h"
#include "FileFormats/Video/support/Movies.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

namespace {

using FileType = PN::FormatSettings::FileType;

struct PCMMovieCase {
    const char* name;
    FileType type;
    const char* extension;
    int bitDepth;
    bool floatingPoint;
};

const PCMMovieCase kPCMMovieCases[] = {
    {"Matroska, 16-bit", FileType::mkv, "mkv", 16, false},
    {"QuickTime, 24-bit", FileType::mov, "mov", 24, false},
    {"Matroska, float", FileType::mkv, "mkv", 32, true},
    {"QuickTime, 8-bit", FileType::mov, "mov", 8, false},
};

// 10.000 s at 44.1 kHz (441,000 frames, not a multiple of 4096) comes back
// from ffmpeg as exactly as many frames.
TEST(MoviePCMLength, TheLastFrameIsNotPaddedOut)
{
    PNTest::ScratchFolder sources;
    ASSERT_TRUE(PNTest::MakeMovie(sources / "s.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=10",
                                                      "-c:v", "mjpeg"}));
    const PN::SoundDataPtr sound = PNTest::SineSound(10.0, 2, 44100);
    ASSERT_EQ(sound->MaxFrameCount(), 441000);
    for (const PCMMovieCase& c : kPCMMovieCases) {
        SCOPED_TRACE(c.name);
        PNTest::ScratchFolder folder;
        const std::string path = folder / (std::string("pcm.") + c.extension);
        PN::FormatSettings settings;
        settings.fileType = c.type;
        settings.codec = PN::FormatSettings::Codec::none;
        settings.bitDepth = c.bitDepth;
        settings.floatingPoint = c.floatingPoint;
        PN::ExportVideo(PNTest::OpenMovie(sources / "s.mkv"), path, sound, false, settings, {}, {}, {}, nullptr,
                        {});
        const std::vector<float> decoded = PNTest::DecodeSound(path);
        EXPECT_EQ(decoded.size(), 2u * 441000u) << "ffmpeg decodes " << decoded.size() / 2 << " frames";
        EXPECT_LT(PNTest::ErrorDecibels(decoded, *sound, 0), -30.0); // 8-bit quantisation included
    }
}

} // namespace
