// Frames into JPEG pictures: one packet a frame, rebuilt for each new size or
// format, and pictures ffmpeg decodes at the frame's size.

#include "FileFormats/Video/JPEGConverter.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

// Builds a frame that owns its buffers and fills it with a diagonal gradient, where x = 10, y =
// 100 gives 310 & 255 = 54. Planes after the first have half the rows, as the 4:2:0 formats used
// here need.
PN::AVFrameVal Picture(int width, int height, AVPixelFormat format)
{
    PN::AVFrameVal frame;
    frame->width = width;
    frame->height = height;
    frame->format = format;
    // Width, height and format have to be set before this call, because the plane sizes are worked
    // out from them.
    EXPECT_EQ(av_frame_get_buffer(frame.Get(), 0), 0);
    // The first null plane pointer ends the fill: RGB24 has one plane, the YUV formats three. A
    // row is filled to its full linesize, padding included.
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane)
        for (int y = 0; y < (plane && format != AV_PIX_FMT_RGB24 ? height / 2 : height); ++y)
            for (int x = 0; x < frame->linesize[plane]; ++x)
                frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>((x + 3 * y) & 255);
    return frame;
}

TEST(JPEGConverter, EachFrameBecomesOneJPEGOfItsSize)
{
    struct Step {
        int width, height;
        AVPixelFormat format;
        bool scaler;
        // Running total of builds after this step, so an unchanged size and format repeats the
        // number before it.
        int builds;
    } steps[] = {
        {640, 480, AV_PIX_FMT_YUVJ420P, false, 1}, {640, 480, AV_PIX_FMT_YUVJ420P, false, 1},
        {640, 480, AV_PIX_FMT_RGB24, true, 2},     {1280, 720, AV_PIX_FMT_RGB24, true, 3},
        {1280, 720, AV_PIX_FMT_YUV420P, true, 4},
    };
    // One converter serves the whole table, since Builds() counts up from step to step.
    PN::JPEGConverter converter; // builds itself on the first frame
    PNTest::ScratchFolder folder;
    for (const Step& step : steps) {
        const std::string name = std::to_string(step.width) + "x" + std::to_string(step.height) + " " +
                                 std::to_string(step.format);
        SCOPED_TRACE(name);
        AVPacket* packet = converter.Convert(Picture(step.width, step.height, step.format));
        ASSERT_NE(packet, nullptr);
        ASSERT_GE(packet->size, 2);
        // FF D8 is the start-of-image marker that opens a JPEG.
        EXPECT_EQ(packet->data[0], 0xFF);
        EXPECT_EQ(packet->data[1], 0xD8);
        EXPECT_EQ(converter.HasScaler(), step.scaler);
        EXPECT_EQ(converter.Builds(), step.builds);
        // The length is passed along because JPEG data contains zero bytes, which would end a C
        // string early.
        PNTest::WriteFile(folder / "p.jpg", std::string(reinterpret_cast<char*>(packet->data), size_t(packet->size)));
        av_packet_free(&packet);
        const PNTest::ToolResult probe =
            PNTest::RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                             folder / "p.jpg"});
        EXPECT_EQ(probe.out, std::to_string(step.width) + "," + std::to_string(step.height) + "\n");
    }
}

} // namespace
