// The policies an export copies packets with, chosen by source and output,
// and the bitstream filter wrapper they use.

#include "FileFormats/Video/BitStreamFilter.h"
#include "FileFormats/Video/SourcePacketPolicy.h"
#include "FileFormats/Video/VideoFrameExtractor.h"
#include "FileFormats/Video/support/Movies.h"

#include <gtest/gtest.h>

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using namespace PNTest;

std::string Make(ScratchFolder& folder, const std::string& name, const std::vector<std::string>& codec)
{
    std::vector<std::string> arguments = TestPicture(2);
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    const std::string path = name == "-" ? name : folder / name;
    EXPECT_TRUE(MakeMovie(path, arguments));
    return path;
}

TEST(SourcePacketPolicy, IsChosenBySourceAndOutput)
{
    ScratchFolder folder;
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
    const std::vector<std::string> hevc = {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p"};
    Make(folder, "h264.mkv", h264);
    Make(folder, "h264.mp4", h264);
    Make(folder, "hevc.mp4", hevc);
    struct Case {
        const char* source;
        bool mp4Output;
        AVCodecID encoder;
        const char* kind;
    };
    const Case cases[] = {
        {"h264.mkv", false, AV_CODEC_ID_NONE, "base"},
        {"h264.mp4", true, AV_CODEC_ID_NONE, "sample descriptions"},
        {"h264.mp4", false, AV_CODEC_ID_NONE, "base"}, // one configuration only
        {"h264.mkv", false, AV_CODEC_ID_H264, "in-band Annex B"},
        {"h264.mp4", true, AV_CODEC_ID_H264, "in-band Annex B"},
        {"hevc.mp4", true, AV_CODEC_ID_HEVC, "sample descriptions"},
        {"h264.mp4", false, AV_CODEC_ID_VP9, "base"},
    };
    for (const Case& c : cases) {
        PN::VideoFrameExtractor extractor(OpenMovie(folder / c.source));
        auto policy = PN::MakeSourcePacketPolicy(extractor, c.mp4Output, c.encoder);
        EXPECT_STREQ(PN::PolicyKind(*policy), c.kind)
            << c.source << (c.mp4Output ? " into MP4" : " into MKV") << ", encoder " << avcodec_get_name(c.encoder);
    }
}

TEST(BitStreamFilter, AnUnknownFilterIsNamed)
{
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    try {
        PN::BitStreamFilter filter("no_such_filter", parameters);
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BitStreamFilter: couldn't find filter no_such_filter");
    }
    avcodec_parameters_free(&parameters);
}

TEST(BitStreamFilter, ASplitSuperframeIsRefused)
{
    ScratchFolder folder;
    // Two-pass libvpx uses hidden alternate reference frames, which the
    // muxer packs into superframes with the frame shown next.
    const std::vector<std::string> vp9 = {"-c:v", "libvpx-vp9", "-b:v", "200k", "-passlogfile", folder / "passes"};
    std::vector<std::string> first = vp9, second = vp9;
    first.insert(first.end(), {"-pass", "1", "-f", "null"});
    second.insert(second.end(), {"-pass", "2", "-auto-alt-ref", "1", "-lag-in-frames", "16"});
    Make(folder, "-", first);
    const std::string path = Make(folder, "m.webm", second);
    PN::VideoFrameExtractor extractor(OpenMovie(path));
    PN::BitStreamFilter filter("vp9_superframe_split", extractor.Stream()->codecpar);
    PN::AVPacketVal packet;
    int refused = 0, passed = 0;
    for (int set, display, decode; extractor.NextPacket(packet.Get(), extractor.Stream(), set, display, decode);) {
        try {
            filter.Filter(packet.Get());
            ++passed;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "BitStreamFilter has produced more than one packet.");
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(passed, 0);
}

} // namespace
