// The packet index against ffprobe's count and times, the problems a scan
// reports, copyable runs between key frames, and reading a frame's packet.

#include "FileFormats/Video/VideoFrameExtractor.h"
#include "FileFormats/Video/support/Movies.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using namespace PNTest;
using PN::VideoFrameExtractor;

// 2 s at 25 frames a second, a key frame every 10 frames, no reordering.
std::string MakeRegularMovie(ScratchFolder& folder, const std::string& name, const std::string& size = "160x120")
{
    // That makes 50 frames with key frames at 0, 10, 20, 30 and 40. Equal keyint and min-keyint
    // with scene cuts off keep the spacing fixed, and without B-frames a frame's decode number
    // equals its display number; the expected values in the tests below rest on both.
    std::vector<std::string> arguments = TestPicture(2, 25, size);
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-bf", "0", "-x264-params",
                                       "keyint=10:min-keyint=10:scenecut=0", "-pix_fmt", "yuv420p"});
    EXPECT_TRUE(MakeMovie(folder / name, arguments));
    return folder / name;
}

TEST(VideoPacketIndex, CountAndTimesAreFFprobes)
{
    ScratchFolder folder;
    for (const char* name : {"m.mp4", "m.mkv", "m.ts"}) {
        std::vector<std::string> arguments = TestPicture(2);
        // B-frames make the packets arrive in another order than the frames are shown, so the
        // index has to sort out display times in each container.
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p"});
        ASSERT_TRUE(MakeMovie(folder / name, arguments));
        const std::vector<double> probed = ProbeFrameTimes(folder / name);
        VideoFrameExtractor extractor(OpenMovie(folder / name));
        extractor.ScanPackets();
        std::string problems;
        EXPECT_TRUE(extractor.StreamProblems(problems)) << name << ": " << problems;
        ASSERT_EQ(extractor.FrameCount(), static_cast<int>(probed.size())) << name;
        const std::vector<double> times = extractor.FrameTimes();
        ASSERT_EQ(times.size(), probed.size()) << name;
        // The extractor's times start at zero whatever the container's first time stamp is, so the
        // first probed time is taken off; MPEG-TS, for one, usually starts later than zero.
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], probed[i] - probed[0], 1e-3) << name << " frame " << i;
        // Frame 25 is shown from 1.00 s to 1.04 s, so 1.01 s falls inside it.
        EXPECT_EQ(extractor.FrameIndexAtTime(1.01), 25) << name;

        // An unchanged seek count is the evidence that the second call used the index already
        // built.
        const int seeks = extractor.SeekCount();
        extractor.ScanPackets();
        EXPECT_EQ(extractor.SeekCount(), seeks) << name << ": a second scan read again";
    }
}

TEST(VideoPacketIndex, ProblemsAreListedLineByLineAndDropTheTable)
{
    ScratchFolder folder;
    std::vector<std::string> arguments = TestPicture(2);
    // A key frame at most every 25 frames leaves a long stretch in which the cut below can land.
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(MakeMovie(folder / "whole.h264", arguments));
    const std::string whole = ReadFile(folder / "whole.h264");
    // Raw H.264 has no time stamps; cut inside a group it starts without a key frame too.
    WriteFile(folder / "cut.h264", whole.substr(whole.size() / 3));
    struct Case {
        const char* file;
        const char* problems;
    };
    const Case cases[] = {
        {"whole.h264", "- All the key frames don't have a time stamp."},
        {"cut.h264", "- Video stream doesn't start with a key frame.\n- All the key frames don't have a time stamp."},
    };
    // Problems are joined by a newline with none at the end, so the whole text is compared. The
    // packet table is emptied when a scan finds problems, yet the frame count must survive.
    for (const Case& c : cases) {
        VideoFrameExtractor extractor(OpenMovie(folder / c.file));
        extractor.ScanPackets();
        std::string problems;
        EXPECT_FALSE(extractor.StreamProblems(problems)) << c.file;
        EXPECT_EQ(problems, c.problems) << c.file;
        EXPECT_TRUE(extractor.PacketTable().empty()) << c.file;
        EXPECT_GT(extractor.FrameCount(), 0) << c.file;
    }
}

TEST(VideoPacketIndex, CopyableRunsGoFromKeyFrameToKeyFrame)
{
    ScratchFolder folder;
    VideoFrameExtractor extractor(OpenMovie(MakeRegularMovie(folder, "m.mkv")));
    extractor.ScanPackets();
    ASSERT_EQ(extractor.FrameCount(), 50);
    struct Case {
        int a, b;
        bool copyable;
        int start, end;
    };
    // Key frames sit at 0, 10, 20, 30 and 40. A run starts at the first key frame at or after a
    // and ends, exclusively, at the last one not past b: 5..35 gives 10..30, and 0..25 gives
    // 0..20.
    const Case cases[] = {
        {3, 100, true, 10, 50}, // b past the end runs to the frame count
        {0, 50, true, 0, 50},   {0, 25, true, 0, 20}, {5, 35, true, 10, 30},
        {5, 10, false, 0, 0},   // the first key frame is not before b
        {5, 15, false, 0, 0},   // no key frame closes the run
        {41, 45, false, 0, 0},  // no key frame at or after a
    };
    for (const Case& c : cases) {
        // The bounds are compared only for a copyable run; the zeros in the refused cases are
        // never looked at.
        int start = -1, end = -1;
        EXPECT_EQ(extractor.CopyableRun(c.a, c.b, start, end), c.copyable) << c.a << ".." << c.b;
        if (c.copyable) {
            EXPECT_EQ(std::make_pair(start, end), std::make_pair(c.start, c.end)) << c.a << ".." << c.b;
        }
    }
}

TEST(VideoPacketIndex, PacketsAreReadByFrameNumber)
{
    ScratchFolder folder;
    // Large enough that its end is far from what the reader has buffered.
    const std::string path = MakeRegularMovie(folder, "m.ts", "640x480");
    VideoFrameExtractor extractor(OpenMovie(path));
    extractor.ScanPackets();
    ASSERT_EQ(extractor.FrameCount(), 50);
    PN::AVPacketVal packet;
    // Frames 0 and 30 are key frames, 17 lies inside a group and 49 is the last one, so the jumps
    // land on different kinds of packet.
    for (const int n : {0, 17, 30, 49}) {
        int set = -1, display = -1, decode = -1;
        ASSERT_TRUE(extractor.ReadPacketAtFrame(n, packet.Get(), extractor.Stream(), set, display, decode)) << n;
        EXPECT_EQ(display, n);
        EXPECT_EQ(decode, n);
        EXPECT_EQ(set, 0);
        // The table keeps the file's own time stamps, while a packet that was read comes back
        // counted from the stream's start time.
        EXPECT_EQ(packet->pts, extractor.PacketTable()[static_cast<size_t>(n)].pts - extractor.Stream()->start_time);
        EXPECT_EQ((packet->flags & AV_PKT_FLAG_KEY) != 0, n % 10 == 0) << n;
    }
    // An early time has to map to the first frame, not to a negative number. Starting from -1
    // shows that the call really sets the result.
    packet->pts = packet->dts = extractor.PacketTable().front().pts - 1000;
    int display = -1, decode = -1;
    extractor.PacketFrameNumbers(packet.Get(), display, decode);
    EXPECT_EQ(display, 0) << "a time before the first frame";

    // The file loses its end after the scan: the last frames' packets are gone.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(ReadFile(path).size() * 2 / 3)), 0);
    int set = -1;
    // The message is checked as well as the type, hence the try block. Any other kind of exception
    // escapes it and fails the test through the framework.
    try {
        extractor.ReadPacketAtFrame(49, packet.Get(), extractor.Stream(), set, display, decode);
        ADD_FAILURE() << "read a packet that is not there";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VideoFrameExtractor, Couldn't find the correct packet.");
    }
}

} // namespace

namespace {

TEST(VideoPacketIndex, AConfigurationOfAnotherFrameSizeIsNeverCopiedFrom)
{
    ScratchFolder folder;
    for (const char* size : {"160x120", "320x240"}) {
        std::vector<std::string> arguments = TestPicture(2, 25, size);
        // The join keeps the first movie's header boxes and pairs tracks by type alone, so each
        // movie gets a single track and no edit list, which would still describe only the first 50
        // frames.
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-bf", "0", "-g", "10", "-pix_fmt", "yuv420p",
                                           "-use_editlist", "0", "-an"});
        ASSERT_TRUE(MakeMovie(folder / (std::string(size) + ".mp4"), arguments));
    }
    const std::string joined = folder / "joined.mp4";
    ASSERT_TRUE(JoinAsTwoSampleEntries(folder / "160x120.mp4", folder / "320x240.mp4", joined));
    VideoFrameExtractor extractor(OpenMovie(joined));
    extractor.ScanPackets();
    ASSERT_EQ(extractor.ParameterSetCount(), 2);
    // Set 0 belongs to frames 0 to 49 and set 1 to the 50 frames of the other size appended after
    // them.
    EXPECT_TRUE(extractor.Tracker().IsUsable(0));
    EXPECT_FALSE(extractor.Tracker().IsUsable(1));
    struct Case {
        int a, b;
        bool copyable;
        int start, end;
    };
    // Frame 50 is the first key frame of the second size. It may close a run, since the end is
    // exclusive, but not start one: from 45 the next key frame is 50, so nothing can be copied.
    const Case cases[] = {
        {0, 100, true, 0, 50}, // stops at the first key frame of the other size
        {5, 45, true, 10, 40},
        {45, 100, false, 0, 0}, // only key frames of the other size follow
    };
    for (const Case& c : cases) {
        int start = -1, end = -1;
        EXPECT_EQ(extractor.CopyableRun(c.a, c.b, start, end), c.copyable) << c.a << ".." << c.b;
        if (c.copyable) {
            EXPECT_EQ(std::make_pair(start, end), std::make_pair(c.start, c.end)) << c.a << ".." << c.b;
        }
    }
}

} // namespace

namespace {

TEST(VideoPacketIndex, TimeStampsThatHideTheOrderAreMappedByDecoding)
{
    ScratchFolder folder;
    const std::string path = folder / "m.mp4";
    // Presentation times overwritten by decoding times: the file no longer
    // says which frame is shown when.
    std::vector<std::string> arguments = TestPicture(2);
    // The setts filter works on packets already encoded, so the B-frames stay reordered in the
    // bitstream while the container's times simply follow decoding order.
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-bsf:v",
                                       "setts=pts=DTS", "-use_editlist", "0"});
    ASSERT_TRUE(MakeMovie(path, arguments));
    // ffmpeg's decoder puts the frames out in display order, which makes these hashes the
    // reference for each index.
    const std::vector<std::string> hashes = FrameHashes(path);
    ASSERT_EQ(hashes.size(), 50u);

    VideoFrameExtractor extractor(OpenMovie(path));
    extractor.ScanPackets();
    EXPECT_FALSE(extractor.TimestampsReliable());
    EXPECT_GT(extractor.ReorderDelay(), 0);
    // The map has to exist before frames are asked for by index, because the time stamps can't
    // tell their order.
    extractor.BuildDisplayOrderMap();
    // The list mixes neighbours, forward jumps and a step back from 49 to 3, so both reading on
    // and going back are tried.
    for (const int n : {0, 1, 2, 7, 13, 14, 30, 49, 3}) {
        PN::AVFrameVal frame;
        ASSERT_TRUE(extractor.FrameAtIndex(n, frame)) << n;
        EXPECT_EQ(FrameHash(frame), hashes[static_cast<size_t>(n)]) << "frame " << n;
    }

    // Fetching frames has moved the reading position; without this the decode numbers wouldn't
    // start at 0.
    extractor.Seek(0);
    PN::AVPacketVal packet;
    std::vector<int> displays;
    for (int set, display, decode; extractor.NextPacket(packet.Get(), extractor.Stream(), set, display, decode);) {
        EXPECT_EQ(decode, static_cast<int>(displays.size()));
        displays.push_back(display);
    }
    // Sorted, the display numbers must be 0 to 49, each once. Unsorted they must differ from that,
    // as B-frames are decoded after a later frame they refer to, for instance 0, 3, 1, 2.
    std::vector<int> sorted = displays;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(sorted[static_cast<size_t>(i)], i) << "display numbers are a reordering of the decode numbers";
    EXPECT_NE(displays, sorted);
}

} // namespace
