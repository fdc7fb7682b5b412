// The small FFmpeg helpers the movie reader stands on: rotation from the
// display matrix, the form of H.264/HEVC extradata, the clean-up registry.

#include "FileFormats/Video/FFmpegValues.h"
#include "FileFormats/Video/StreamData.h"
#include "Support/LogCapture.h"
#include "Utils/Assert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace {

TEST(FFmpegHelpers, RotationComesInQuarterTurns)
{
    struct Case {
        double degrees;
        int quarterTurns;
        bool logged;
    };
    // Quarter turns count clockwise from 0 to 3, so -90 becomes 3 and both signs of 180 become 2.
    // An angle slightly off, such as 90.5, still snaps to its quarter without a log entry, while
    // 45 is logged and gives 0.
    const Case cases[] = {{0, 0, false}, {90, 1, false}, {-90, 3, false}, {180, 2, false},
                          {-180, 2, false}, {90.5, 1, false}, {45, 0, true}};
    for (const Case& c : cases) {
        AVFormatContext* context = avformat_alloc_context();
        AVStream* stream = avformat_new_stream(context, nullptr);
        // The matrix is nine 32-bit integers, 36 bytes. The stream owns them and the context owns
        // the stream, so freeing the context releases everything.
        auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
        // The matrix is set by a clockwise angle and read as a counter-clockwise one.
        av_display_rotation_set(matrix, -c.degrees);
        PNTest::LogCapture log;
        EXPECT_EQ(PN::DisplayRotationQuarterTurns(stream), c.quarterTurns) << c.degrees;
        EXPECT_EQ(log.Has(PN::LogLevel::Error, "Only multiples of 90 can be baked."), c.logged) << c.degrees;
        // Angles are compared modulo a full turn: 270 for an expected -90 differs by 360, which
        // leaves a remainder of 0. The tolerance allows for the matrix's fixed-point values.
        EXPECT_NEAR(std::remainder(PN::DisplayRotationDegrees(stream) - c.degrees, 360.0), 0.0, 0.01) << c.degrees;
        avformat_free_context(context);
    }
    EXPECT_EQ(PN::DisplayRotationQuarterTurns(nullptr), 0);
}

TEST(FFmpegHelpers, ExtradataFormIsToldByItsFirstBytes)
{
    struct Case {
        AVCodecID codec;
        // The lengths are given explicitly in the table because the bytes contain zeros, at which
        // a plain C string would end.
        std::string bytes;
        bool mp4Style;
    };
    // A leading 0x01 marks the configuration record used in MP4, while 00 00 01 or 00 00 00 01 is
    // an Annex B start code. Empty data and other codecs give false, even with the same leading
    // byte.
    const Case cases[] = {
        {AV_CODEC_ID_H264, std::string("\x01\x64\x00\x1f\xff", 5), true}, // avcC
        {AV_CODEC_ID_H264, std::string("\x00\x00\x00\x01\x67", 5), false},
        {AV_CODEC_ID_HEVC, std::string("\x00\x00\x01\x40", 4), false},
        {AV_CODEC_ID_HEVC, std::string("\x01\x01", 2), true},
        {AV_CODEC_ID_H264, std::string(), false},
        {AV_CODEC_ID_VP9, std::string("\x01\x64\x00\x1f", 4), false}, // not H.264 or HEVC
    };
    for (const Case& c : cases) {
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        parameters->codec_id = c.codec;
        PN::SetExtradata(parameters, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(parameters->extradata_size, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(parameters->extradata == nullptr, c.bytes.empty());
        EXPECT_EQ(PN::HasMP4StyleExtradata(parameters), c.mp4Style) << avcodec_get_name(c.codec) << " " << c.bytes.size();
        // This frees the extradata too, so it has to be memory from FFmpeg's allocator and not the
        // bytes of the case.
        avcodec_parameters_free(&parameters);
    }
}

TEST(FFmpegHelpers, TheCleanupRegistryFreesEachObjectOnce)
{
    std::vector<std::string> reports;
    // The handler collects failed assertions and refers to the local vector, so it has to be reset
    // before that vector goes out of scope.
    PN::SetAssertionHandler([&](const PN::AssertionContext& context) { reports.push_back(context.expression); });
    {
        PN::AVCleanup cleanup;
        AVFrame* frame = cleanup.Add(av_frame_alloc());
        AVPacket* packet = cleanup.Add(av_packet_alloc());
        EXPECT_EQ(cleanup.Add(static_cast<AVFrame*>(nullptr)), nullptr);
        cleanup.FreeNow(frame);
        cleanup.FreeNow(frame); // no longer registered: reported, nothing freed twice
        (void)packet;           // freed by the registry when it goes
    }
    PN::SetAssertionHandler({});
    // The single report comes from the second FreeNow; adding null and destroying the registry
    // cause none. The text is the asserted expression itself, so renaming that variable or member
    // changes it.
    EXPECT_EQ(reports, std::vector<std::string>{"it != cleanup_.end()"});
}

TEST(FFmpegHelpers, FrameCopiesShareOnlyPictures)
{
    PN::AVFrameVal empty;
    PN::AVFrameVal emptyCopy(empty);
    EXPECT_NE(emptyCopy.Get(), empty.Get());
    PN::AVFrameVal picture;
    // Size and format have to be set first, because av_frame_get_buffer works out the allocation
    // from them.
    picture->width = 4;
    picture->height = 4;
    picture->format = AV_PIX_FMT_GRAY8;
    ASSERT_EQ(av_frame_get_buffer(picture.Get(), 0), 0);
    PN::AVFrameVal copy(picture);
    // The copy has its own frame structure but refers to the same reference-counted pixels, so
    // writing through one would show in the other.
    EXPECT_EQ(copy->data[0], picture->data[0]) << "a reference to the same picture";
    EXPECT_EQ(copy->width, 4);
}

} // namespace
