// The export settings' video codecs against FFmpeg's ids and encoders, and
// the turning of picture planes by quarter turns.

#include "FileFormats/Video/FrameRotation.h"
#include "FileFormats/Video/VideoCodecs.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using VideoCodec = PN::FormatSettings::VideoCodec;

// Takes each choice to FFmpeg's codec id, back again, and on to the encoder's name. The encoder
// names depend on the FFmpeg build in use.
TEST(VideoCodecTable, ChoicesMapToFFmpegAndToThisSystemsEncoders)
{
    struct Case {
        VideoCodec codec;
        AVCodecID id;
        const char* encoder; // Debian's FFmpeg 5.1
    } cases[] = {
        {VideoCodec::mjpeg, AV_CODEC_ID_MJPEG, "mjpeg"},  {VideoCodec::h264, AV_CODEC_ID_H264, "libx264"},
        {VideoCodec::h265, AV_CODEC_ID_HEVC, "libx265"},  {VideoCodec::mpeg4, AV_CODEC_ID_MPEG4, "mpeg4"},
        {VideoCodec::vp8, AV_CODEC_ID_VP8, "libvpx"},     {VideoCodec::vp9, AV_CODEC_ID_VP9, "libvpx-vp9"},
        {VideoCodec::av1, AV_CODEC_ID_AV1, "libsvtav1"},  {VideoCodec::prores, AV_CODEC_ID_PRORES, "prores"},
        {VideoCodec::original, AV_CODEC_ID_NONE, ""},     {VideoCodec::unknown_video_codec, AV_CODEC_ID_NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PN::VideoCodecName(c.codec));
        EXPECT_EQ(PN::CodecIDFromVideoCodec(c.codec), c.id);
        // "original" and "unknown" share AV_CODEC_ID_NONE, so there is no single choice to map
        // back to.
        if (c.id != AV_CODEC_ID_NONE) {
            EXPECT_EQ(PN::VideoCodecFromCodecID(c.id), c.codec);
        }
        EXPECT_EQ(PN::VideoEncoderName(c.id), c.encoder);
    }
    // Theora is a real FFmpeg id without a choice in the settings, so it maps to unknown.
    EXPECT_EQ(PN::VideoCodecFromCodecID(AV_CODEC_ID_THEORA), VideoCodec::unknown_video_codec);

    PN::FormatSettings settings;
    settings.videoCodec = VideoCodec::original;
    // "original" takes the source's codec, passed as the second argument, while an explicit choice
    // such as h264 wins over it.
    EXPECT_EQ(PN::ResolveVideoCodec(settings, VideoCodec::vp9).videoCodec, VideoCodec::vp9);
    settings.videoCodec = VideoCodec::h264;
    EXPECT_EQ(PN::ResolveVideoCodec(settings, VideoCodec::vp9).videoCodec, VideoCodec::h264);
}

// Small numbered planes show the direction of a turn. Counter-clockwise, the right-hand column 3,
// 6 becomes the top row. Clockwise, the left-hand column read upwards, 4, 1, does.
TEST(VideoCodecTable, PlanesTurnByQuarterTurns)
{
    // 3 × 2:  1 2 3
    //         4 5 6
    const uint8_t source[] = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        void (*rotate)(uint8_t*, int, const uint8_t*, int, int, int);
        // Bytes per output row. A quarter turn of the 3 × 2 plane gives rows of 2, a half turn
        // keeps 3.
        int lineSize;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"counter-clockwise", PN::RotatePlaneCounterClockwise, 2, {3, 6, 2, 5, 1, 4}},
        {"clockwise", PN::RotatePlaneClockwise, 2, {4, 1, 5, 2, 6, 3}},
        {"half turn", PN::RotatePlane180, 3, {6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(6);
        // Width and height are the source's, 3 and 2, for quarter turns as well; the output's
        // shape follows from them.
        c.rotate(out.data(), c.lineSize, source, 3, 3, 2);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

} // namespace
