// Which configuration each packet depends on: new-extradata side data of the
// MP4 demuxer, and parameter sets carried in band by Annex B HEVC (two libx265
// streams with different PPS joined end to end).

#include "FileFormats/Video/ParameterSetTracker.h"
#include "FileFormats/Video/VideoFrameExtractor.h"
#include "FileFormats/Video/support/Movies.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using namespace PNTest;
using PN::ParameterSetBytes;

// A format context that names the MP4 demuxer, with one H.264 stream whose
// extradata is `extradata`: what MakeParameterSetTracker looks at.
struct NamedInput {
    // Fills in just what the tracker's factory is given, without opening a file. The extradata
    // goes into av_mallocz memory with FFmpeg's input padding, because the context frees it
    // together with the stream's parameters and FFmpeg's readers may run past its end.
    explicit NamedInput(const char* formatName, AVCodecID codec, const std::string& extradata)
    {
        context = avformat_alloc_context();
        context->iformat = av_find_input_format(formatName);
        stream = avformat_new_stream(context, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = codec;
        stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(stream->codecpar->extradata, extradata.data(), extradata.size());
        stream->codecpar->extradata_size = static_cast<int>(extradata.size());
    }
    // The demuxer was named but not opened, so the context is detached from it before being freed.
    ~NamedInput()
    {
        context->iformat = nullptr;
        avformat_free_context(context);
    }
    AVFormatContext* context;
    // Belongs to the context and is freed with it.
    AVStream* stream;
};

// Feeds hand-made packets to the tracker. It looks configurations up by their bytes, so one that
// returns gets its old index back.
TEST(ParameterSetTracker, MP4SampleDescriptionsReuseTheIndexOfIdenticalBytes)
{
    NamedInput input("mp4", AV_CODEC_ID_H264, "E0");
    auto tracker = PN::MakeParameterSetTracker(input.context, input.stream);
    EXPECT_TRUE(tracker->MayChange());
    EXPECT_TRUE(tracker->WantsFirstPacket());
    struct Step {
        const char* sideData; // null: none
        // Index expected for this packet, which stays in force for later packets without side
        // data.
        int index;
    };
    // The stream's own extradata "E0" is index 0 from the start. "AAAA" is new and gets 1, "BB"
    // gets 2, the second "AAAA" finds 1 again, and "E0" arriving as side data leads back to 0.
    const Step steps[] = {{nullptr, 0}, {"AAAA", 1}, {nullptr, 1}, {"BB", 2}, {nullptr, 2}, {"AAAA", 1}, {"E0", 0}};
    for (const Step& step : steps) {
        // A new packet for each step, so that no side data is left over from the step before.
        PN::AVPacketVal packet;
        if (step.sideData) {
            uint8_t* side = av_packet_new_side_data(packet.Get(), AV_PKT_DATA_NEW_EXTRADATA, std::strlen(step.sideData));
            std::memcpy(side, step.sideData, std::strlen(step.sideData));
        }
        EXPECT_EQ(tracker->TrackPacket(packet.Get()), step.index) << (step.sideData ? step.sideData : "no side data");
    }
    // Seven packets, but three different byte strings: E0, AAAA and BB.
    EXPECT_EQ(tracker->Count(), 3);
    EXPECT_EQ(tracker->ParameterSet(2), (ParameterSetBytes{'B', 'B'}));
}

TEST(ParameterSetTracker, OtherInputsKeepTheirOneConfiguration)
{
    // The length is given because the third byte is zero, where a plain C string would end.
    NamedInput input("matroska", AV_CODEC_ID_H264, std::string("\x01\x64\x00\x1f", 4));
    auto tracker = PN::MakeParameterSetTracker(input.context, input.stream);
    EXPECT_FALSE(tracker->MayChange());
    EXPECT_FALSE(tracker->WantsFirstPacket());
}

// The MP4 demuxer can announce new extradata, but this file has one sample description, so the
// count stays at one and each record keeps index 0.
TEST(ParameterSetTracker, AnMP4WithoutSideDataStaysAtItsExtradata)
{
    ScratchFolder folder;
    std::vector<std::string> arguments = TestPicture(2);
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(MakeMovie(folder / "m.mp4", arguments));
    PN::VideoFrameExtractor extractor(OpenMovie(folder / "m.mp4"));
    // Reads through the movie first, since the packet table checked below comes from the scan.
    extractor.ScanPackets();
    EXPECT_EQ(extractor.ParameterSetCount(), 1);
    for (const PN::VideoPacketRecord& record : extractor.PacketTable())
        EXPECT_EQ(record.parameterSet, 0) << record.pts;
}

// Puts the four-byte Annex B start code before each unit: units A and B become 0 0 0 1 A 0 0 0 1
// B. An empty list gives empty bytes.
ParameterSetBytes JoinWithStartCodes(const std::vector<ParameterSetBytes>& units)
{
    ParameterSetBytes joined;
    for (const ParameterSetBytes& unit : units) {
        joined.insert(joined.end(), {0, 0, 0, 1});
        joined.insert(joined.end(), unit.begin(), unit.end());
    }
    return joined;
}

// Makes two HEVC streams that differ in weighted prediction, a setting carried by the picture
// parameter set, and joins them. The tracker has to move to a second configuration at exactly the
// packet where the second part begins.
TEST(ParameterSetTracker, AnnexBHEVCFollowsAChangedPictureParameterSet)
{
    ScratchFolder folder;
    for (const char* weighted : {"0", "1"}) {
        std::vector<std::string> arguments = TestPicture(1);
        arguments.insert(arguments.end(), {"-c:v", "libx265", "-x265-params",
                                           std::string("log-level=error:keyint=10:weightp=") + weighted, "-pix_fmt",
                                           "yuv420p"});
        ASSERT_TRUE(MakeMovie(folder / (std::string("part") + weighted + ".hevc"), arguments));
    }
    // Raw Annex B streams have no container header or index, so joining the bytes gives a valid
    // stream.
    WriteFile(folder / "joined.hevc", ReadFile(folder / "part0.hevc") + ReadFile(folder / "part1.hevc"));
    const ToolResult count = RunTool({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                                      "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", folder / "part0.hevc"});
    // ffprobe's count for the first part gives the place of the join independently of the tracker.
    // stoi stops at the newline, and throws if ffprobe printed nothing.
    const int firstPartPackets = std::stoi(count.out);

    PN::VideoFrameExtractor second(OpenMovie(folder / "part1.hevc"));
    const AVCodecParameters* own = second.Stream()->codecpar;
    const std::vector<ParameterSetBytes> secondUnits = PN::SplitHEVCParameterSets(own->extradata, own->extradata_size);
    ASSERT_EQ(secondUnits.size(), 3u);
    // The ids have to be equal, or the second stream's sets would stand beside the first's and not
    // replace them. The type shown on failure is bits 1 to 6 of the first byte: 0x44 gives 34, a
    // PPS.
    for (const ParameterSetBytes& unit : secondUnits)
        EXPECT_EQ(PN::HEVCParameterSetId(unit), 0) << "type " << ((unit[0] >> 1) & 0x3F);

    PN::VideoFrameExtractor joined(OpenMovie(folder / "joined.hevc"));
    // Belongs to the extractor, and NextPacket moves it on as packets are read.
    PN::ParameterSetTracker& tracker = joined.Tracker();
    ASSERT_TRUE(tracker.MayChange());
    PN::AVPacketVal packet;
    std::vector<int> indexes;
    for (int display, decode, set; joined.NextPacket(packet.Get(), joined.Stream(), set, display, decode);)
        indexes.push_back(set);
    // At least one packet has to lie past the join, or the loop below would not test the change.
    ASSERT_GT(indexes.size(), static_cast<size_t>(firstPartPackets));
    for (size_t i = 0; i < indexes.size(); ++i)
        EXPECT_EQ(indexes[i], i < static_cast<size_t>(firstPartPackets) ? 0 : 1) << "packet " << i;
    ASSERT_EQ(tracker.Count(), 2);
    // The PPS of the same id replaced the old one: VPS, SPS and the new PPS.
    EXPECT_EQ(tracker.ParameterSet(1), JoinWithStartCodes(secondUnits));
    EXPECT_NE(tracker.ParameterSet(0), tracker.ParameterSet(1));

    // The two seeks are done in this order because the second one resets the index that the first
    // must leave alone.
    tracker.OnSeek(1000);
    EXPECT_EQ(tracker.Current(), 1) << "a seek elsewhere keeps the configuration";
    tracker.OnSeek(0);
    EXPECT_EQ(tracker.Current(), 0) << "a seek to the start resets it";
}

} // namespace
