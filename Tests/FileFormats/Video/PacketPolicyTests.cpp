// The policies an export copies packets with, chosen by source and output,
// and the bitstream filter wrapper they use.

#include "FileFormats/Video/BitStreamFilter.h"
#include "FileFormats/Video/DescriptorIO.h"
#include "FileFormats/Video/SourcePacketPolicy.h"
#include "FileFormats/Video/StreamData.h"
#include "FileFormats/Video/VideoFrameExtractor.h"
#include "FileFormats/Video/support/Movies.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using namespace PNTest;

// Encodes a short test picture with the given codec arguments and returns its path. The name "-"
// is passed through without the folder, for a run that writes no movie. The check is an EXPECT
// because gtest's fatal assertions can't be used in a function that returns a value.
std::string Make(ScratchFolder& folder, const std::string& name, const std::vector<std::string>& codec)
{
    std::vector<std::string> arguments = TestPicture(2);
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    const std::string path = name == "-" ? name : folder / name;
    EXPECT_TRUE(MakeMovie(path, arguments));
    return path;
}

// Checks the choice of policy alone, without copying a packet. The three inputs are encoded once
// and opened anew for each row.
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
        // Codec of the encoder whose packets share the output with the copied ones, or
        // AV_CODEC_ID_NONE for a pure copy.
        AVCodecID encoder;
        const char* kind;
    };
    // Rows that differ in one value show what decides. For h264.mp4 into MP4, adding an H.264
    // encoder changes "sample descriptions" to "in-band Annex B". HEVC into MP4 keeps sample
    // descriptions even with an HEVC encoder, and a VP9 encoder leaves an H.264 source at "base".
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

// Copies every video packet of the source into a Matroska file through the
// policy an export would choose, written through our descriptor writer.
void CopyIntoMatroska(PN::VideoFrameExtractor& extractor, PN::SourcePacketPolicy& policy, const std::string& path)
{
    // O_EXCL makes the open fail if the file exists, so the path has to be new. The writer is
    // declared before the muxer's context is made and outlives it, which the trailer needs.
    PN::FDAVIOWriter writer(PN::FDHandle(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC), {});
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "matroska", nullptr), 0);
    output->pb = writer.Context();
    // Tells libavformat that the I/O context is the caller's, so that it doesn't close what the
    // writer owns.
    output->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* stream = avformat_new_stream(output, nullptr);
    ASSERT_GE(avcodec_parameters_copy(stream->codecpar, extractor.Stream()->codecpar), 0);
    // The policy may hand out packets in a form that the source's extradata doesn't describe. Its
    // own parameters, when it has them, then replace the ones copied above, and this has to happen
    // before the header is written.
    if (const AVCodecParameters* own = policy.OutputParameters()) {
        ASSERT_GE(avcodec_parameters_copy(stream->codecpar, own), 0);
    }
    // A tag taken from the source's container, such as one from MP4, may mean nothing in Matroska.
    // Zero leaves the choice to the muxer.
    stream->codecpar->codec_tag = 0;
    // This is a wish: writing the header may replace the time base. The loop below therefore
    // passes the output stream, not the source's, to NextPacket.
    stream->time_base = extractor.Stream()->time_base;
    ASSERT_GE(avformat_write_header(output, nullptr), 0);
    PN::AVPacketVal packet;
    // NextPacket returns false when there are no more packets. Besides the packet it gives the
    // index of the parameter set in force, which the policy needs to notice a change.
    for (int set, display, decode; extractor.NextPacket(packet.Get(), stream, set, display, decode);) {
        // Side data is dropped before the policy sees the packet, so a change of configuration
        // reaches the policy through the set index and not through new-extradata side data.
        av_packet_free_side_data(packet.Get());
        policy.SourcePacket(packet.Get(), set);
        // The muxer takes over the packet's reference and leaves it blank, so the same packet
        // object can be filled again.
        ASSERT_GE(av_interleaved_write_frame(output, packet.Get()), 0);
    }
    // Also flushes packets held back for interleaving, so it has to come before the context is
    // freed.
    ASSERT_GE(av_write_trailer(output), 0);
    avformat_free_context(output);
}

// Joins a baseline and a high profile movie into one MP4 track with two sample descriptions,
// copies it to Matroska and compares decoded frames. Matroska has a single configuration per
// track, so the second one must travel inside the packets.
TEST(SourcePacketPolicy, TwoMP4SampleDescriptionsGoInBandIntoMatroska)
{
    ScratchFolder folder;
    for (const char* profile : {"baseline", "high"})
        Make(folder, std::string(profile) + ".mp4",
             {"-c:v", "libx264", "-profile:v", profile, "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p",
              "-use_editlist", "0", "-an"});
    const std::string joined = folder / "joined.mp4";
    ASSERT_TRUE(JoinAsTwoSampleEntries(folder / "baseline.mp4", folder / "high.mp4", joined));
    // Hashes of the joined movie's frames, taken before the copy, are the reference for the final
    // comparison.
    const std::vector<std::string> expected = FrameHashes(joined);
    ASSERT_EQ(expected.size(), 100u);

    PN::VideoFrameExtractor extractor(OpenMovie(joined));
    auto policy = PN::MakeSourcePacketPolicy(extractor, false, AV_CODEC_ID_NONE);
    EXPECT_STREQ(PN::PolicyKind(*policy), "in-band Annex B");
    ASSERT_EQ(extractor.ParameterSetCount(), 2);
    // Index 1 is the second description, the one the Matroska header can't hold.
    EXPECT_TRUE(extractor.Tracker().IsUsable(1));
    const AVCodecParameters* output = policy->OutputParameters();
    ASSERT_NE(output, nullptr);
    EXPECT_FALSE(PN::HasMP4StyleExtradata(output)) << "the output's extradata is set 0 in Annex B form";

    const std::string copy = folder / "copy.mkv";
    CopyIntoMatroska(extractor, *policy, copy);
    // With errors sent to the output and the level at "error", a clean decode prints nothing. A
    // wrong parameter set after the join would show up here or in the hashes.
    const ToolResult check = RunToolWith({"ffmpeg", "-nostdin", "-v", "error", "-i", copy, "-f", "null", "-"},
                                         [] { ToolOptions o; o.errorsToOutput = true; return o; }());
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.out, "") << "ffmpeg's complaints about the copy";
    EXPECT_EQ(FrameHashes(copy), expected);
}

TEST(BitStreamFilter, AnUnknownFilterIsNamed)
{
    // Freed after the try block, which is why the body uses checks that let the test run on.
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    try {
        PN::BitStreamFilter filter("no_such_filter", parameters);
        // Reached when the constructor didn't throw.
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "BitStreamFilter: couldn't find filter no_such_filter");
    }
    avcodec_parameters_free(&parameters);
}

// The wrapper gives one packet out for one in. Splitting a VP9 superframe yields several, so that
// input must throw, while a packet holding a single frame must pass.
TEST(BitStreamFilter, ASplitSuperframeIsRefused)
{
    ScratchFolder folder;
    // Two-pass libvpx uses hidden alternate reference frames, which the
    // muxer packs into superframes with the frame shown next.
    const std::vector<std::string> vp9 = {"-c:v", "libvpx-vp9", "-b:v", "200k", "-passlogfile", folder / "passes"};
    std::vector<std::string> first = vp9, second = vp9;
    first.insert(first.end(), {"-pass", "1", "-f", "null"});
    second.insert(second.end(), {"-pass", "2", "-auto-alt-ref", "1", "-lag-in-frames", "16"});
    // The first pass writes its statistics to the pass log and its video to the null muxer. The
    // second pass reads that log, so the order matters.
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
    // Both counts have to be above zero. Without a superframe in the movie nothing would be
    // refused, and the loop would have proved nothing.
    EXPECT_GT(refused, 0);
    EXPECT_GT(passed, 0);
}

} // namespace
