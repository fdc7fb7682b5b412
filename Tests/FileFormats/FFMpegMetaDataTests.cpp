// Tags, chapters and speech markers through a Matroska file our container
// functions wrote, read back by them; and the round trip of every export
// format through the registry.

#include "FileFormats/FFMpegMetaData.h"
#include "FileFormats/RegisterFileFormats.h"
#include "MetaData/ImportedFormat.h"
#include "MetaData/Marker.h"
#include "MetaData/Markers.h"
#include "SoundFile/ExportSound.h"
#include "SoundFile/FormatSettings.h"
#include "SoundFile/ReadSoundFile.h"
#include "SoundFile/support/SampleTestSupport.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>

using PN::SampleTest::MemoryData;
using FileType = PN::FormatSettings::FileType;
using Codec = PN::FormatSettings::Codec;

namespace {

// Rate of the hand-written Matroska file and of the round trip exports; the markers are counted in
// it, so 12000 is a quarter of a second and 48000 a full one.
constexpr int kRate = 48000;

// Metadata with both kinds of marker: a regular one, which travels as a chapter, and two speech
// markers, which travel in the subtitle stream. The first regular marker is deliberately not at 0,
// which is what brings about the nameless chapter checked below.
PN::MetaData Tagged()
{
    PN::MetaData metadata;
    metadata.SetTitle("Round trip");
    metadata.SetArtist("Peltrane tests");
    metadata.SetTrackNumber(3);
    metadata.SetTrackCount(7);
    PN::Markers markers;
    markers.Add(PN::Marker(12000, "middle"), false);
    markers.Add(PN::MakeSpeechMarker(0, "hello"), false);
    markers.Add(PN::MakeSpeechMarker(48000, "world"), false);
    metadata.SetMarkers(markers);
    return metadata;
}

// Picks the markers of one kind, in their stored order, as plain pairs that gtest can compare and
// print. A speech marker is identified by its text, a regular one by its name.
std::vector<std::pair<PN::SampleTime, std::string>> Listed(const PN::Markers& markers, bool speech)
{
    std::vector<std::pair<PN::SampleTime, std::string>> list;
    for (int i = 0; i < markers.Size(); ++i)
        if (markers.At(i).IsSpeech() == speech)
            list.emplace_back(markers.At(i).Position(), speech ? markers.At(i).Text() : markers.At(i).Name());
    return list;
}

// A Matroska file of silence written by hand around our container functions.
void WriteMatroska(const std::string& path, const PN::MetaData& metadata, PN::SampleTime frames)
{
    // The ASSERT macros used here need a function returning void, and they leave only this
    // function; the caller goes on and then meets a file that is missing or incomplete.
    AVFormatContext* output = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "matroska", path.c_str()), 0);
    AVStream* audio = avformat_new_stream(output, nullptr);
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    audio->codecpar->sample_rate = kRate;
    av_channel_layout_default(&audio->codecpar->ch_layout, 1);
    // A request to the muxer, which may choose another time base when it writes the header.
    audio->time_base = AVRational{1, kRate};
    int subtitles = -1;
    // Has to run before the header is written, because it adds the subtitle stream and streams
    // cannot be added to this container afterwards. The index starts at -1, so the check below
    // sees whether a stream was made for the speech markers.
    PN::FFMpegSetMetadata(output, metadata, kRate, frames, &subtitles);
    ASSERT_GE(subtitles, 0);
    ASSERT_GE(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(output, nullptr), 0);
    // Packets are allowed only after the header, when the streams' final time bases are known.
    PN::SendSubtitlePackets(output, metadata, subtitles, kRate);
    std::vector<uint8_t> silence(2 * 4800, 0);
    // Steps in packets of 4800 mono frames, 9600 bytes each. Packets are not shortened at the end,
    // so the length is exact when frames is a multiple of 4800; the 96000 used here make 20
    // packets.
    for (PN::SampleTime at = 0; at < frames; at += 4800) {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, static_cast<int>(silence.size()));
        // Converted to the time base the stream has after the header was written, not the one
        // asked for: with milliseconds, 4800 frames become 100 ticks.
        packet->pts = packet->dts = av_rescale_q(at, AVRational{1, kRate}, output->streams[0]->time_base);
        packet->stream_index = 0;
        // Takes over the packet's data, so the av_packet_free that follows only releases the empty
        // packet struct.
        av_interleaved_write_frame(output, packet);
        av_packet_free(&packet);
    }
    // The order counts: the trailer still writes through pb, and freeing the context does not
    // close the file.
    av_write_trailer(output);
    avio_closep(&output->pb);
    avformat_free_context(output);
}

// The tagged metadata written to a Matroska file and read back at the rate.
PN::MetaData WrittenAndRead(PNTest::ScratchFolder& folder, int rate, unsigned* chapters)
{
    const std::string path = folder / "speech.mkv";
    // Two seconds, so that the speech marker at 48000 lies inside the sound.
    WriteMatroska(path, Tagged(), 96000);
    PN::MetaData back;
    AVFormatContext* input = nullptr;
    // On failure avformat_open_input frees the context itself, so nothing is left to close before
    // the early return. ADD_FAILURE records the error without needing a void function.
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << "ffmpeg cannot open " << path;
        return back;
    }
    EXPECT_GE(avformat_find_stream_info(input, nullptr), 0);
    *chapters = input->nb_chapters;
    // The rate turns the container's times into frame positions, so the caller decides in which
    // rate the markers come back.
    PN::FFMpegGetMetadata(input, back, rate);
    avformat_close_input(&input);
    return back;
}

TEST(FFMpegContainerMetaData, MatroskaCarriesTagsChaptersAndSpeechMarkers)
{
    PNTest::ScratchFolder folder;
    unsigned chapters = 0;
    const PN::MetaData back = WrittenAndRead(folder, kRate, &chapters);
    EXPECT_EQ(chapters, 2u); // the nameless chapter at 0 and the named one

    EXPECT_EQ(back.Title(), "Round trip");
    EXPECT_EQ(back.Artist(), "Peltrane tests");
    EXPECT_EQ(back.TrackNumber(), 3);
    EXPECT_EQ(back.TrackCount(), 7);
    // There are two chapters but just one regular marker: the nameless chapter at 0 must not come
    // back as a marker the user never set.
    EXPECT_EQ(Listed(back.Markers(), false), (std::vector<std::pair<PN::SampleTime, std::string>>{{12000, "middle"}}));
    EXPECT_EQ(Listed(back.Markers(), true),
              (std::vector<std::pair<PN::SampleTime, std::string>>{{0, "hello"}, {48000, "world"}}));
}

TEST(FFMpegContainerMetaData, WithoutAFrameRateNoMarkersAreRead)
{
    PNTest::ScratchFolder folder;
    unsigned chapters = 0;
    // Zero stands for an unknown frame rate, at which a time cannot be turned into a position. The
    // file has markers, so an empty list shows that they were left out, while the title shows that
    // the rest was still read.
    const PN::MetaData back = WrittenAndRead(folder, 0, &chapters);
    EXPECT_TRUE(back.Markers().Empty());
    EXPECT_EQ(back.Title(), "Round trip");
}

// A Matroska file made by ffmpeg whose first picture stream (an MJPEG track
// named front.jpg) has no frames: the container cannot seek for it (its
// default stream has nothing to seek to), so its picture cannot be looked
// for. The search goes on to the next stream, the attached cover.
TEST(FFMpegContainerMetaData, ACoverSearchThatCannotSeekGoesOnToTheNextStream)
{
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << "ffmpeg and ffprobe are needed";
        }
    PNTest::ScratchFolder folder;
    const std::string cover = folder / "cover.png", frames = folder / "frames.mkv", path = folder / "crafted.mka";
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "color=red:size=32x32", "-frames:v", "1", cover}), "");
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=64x48:rate=5:duration=1", "-c:v", "mjpeg", frames}), "");
    // Copying the video with -frames:v 0 leaves the MJPEG track in the header with no packet
    // behind it. The order of the maps makes it stream 1, and -attach puts the cover after it as
    // stream 2, so the search meets the empty track first.
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=duration=1",
                                   "-i", frames, "-map", "0:a", "-map", "1:v", "-c:a", "flac", "-c:v", "copy",
                                   "-frames:v", "0", "-metadata:s:v:0", "filename=front.jpg", "-attach", cover,
                                   "-metadata:s:t:0", "mimetype=image/png", "-metadata:s:t:0", "filename=cover.png",
                                   path}), "");
    // As ffprobe sees it: the empty picture track before the attached cover.
    const std::string streams = PNTest::RunToolQuietly({"ffprobe", "-v", "error", "-show_entries",
                                                        "stream=index,codec_name:stream_disposition=attached_pic",
                                                        "-of", "csv=p=0", path}).out;
    // Checks the premise before the test proper: if ffmpeg laid the streams out differently, the
    // later checks would say nothing about a failed seek.
    ASSERT_EQ(streams, "0,flac,0\n1,mjpeg,0\n2,png,1\n");

    AVFormatContext* input = nullptr;
    ASSERT_EQ(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0);
    avformat_find_stream_info(input, nullptr);
    PN::MetaData read;
    // Must exist before the metadata is read, so that the warning of the failed seek is caught.
    PNTest::LogCapture log;
    PN::FFMpegGetMetadata(input, read, 44100);
    avformat_close_input(&input);
    // Shows that the seek really failed. Without this check, a container that could seek would let
    // the test pass without touching the case it is for.
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "cannot seek to the start for stream 1")) << "the seek did not fail";
    ASSERT_TRUE(read.Artwork().IsValid()) << "the search stopped at the stream it could not seek for";
    // Byte for byte the attached file, so the picture is handed on as it was stored and not
    // encoded again.
    EXPECT_EQ(read.Artwork().Encoded(), PNTest::ReadFile(cover));
    EXPECT_EQ(read.Artwork().Width(), 32);
}

// A file with a back cover before its front cover gives the front cover, as
// FFmpeg types the pictures that metaflac and mutagen wrote.
TEST(FFMpegContainerMetaData, OfSeveralPicturesTheFrontCoverIsTheArtwork)
{
    for (const char* tool : {"ffmpeg", "metaflac", "flac", "sox"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    PNTest::ScratchFolder folder;
    const std::string back = folder / "back.png", front = folder / "front.png";
    // The two covers differ in colour and size, so the width alone tells them apart: 16 for the
    // back, 32 for the front.
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "color=blue:size=16x16", "-frames:v", "1", back}), "");
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "color=red:size=32x24", "-frames:v", "1", front}), "");
    const std::string flac = folder / "covers.flac", mp3 = folder / "covers.mp3";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-c", "1", flac, "synth", "0.5", "sine", "440"}), "");
    // The leading number is the picture type, 4 for a back cover and 3 for a front cover. The back
    // cover goes in first, so a reader that simply took the first picture would fail.
    ASSERT_EQ(PNTest::MakeFixture({"metaflac", "--import-picture-from=4|image/png|||" + back,
                                   "--import-picture-from=3|image/png|||" + front, flac}), "");
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=duration=0.5",
                                   "-c:a", "libmp3lame", mp3}), "");
    // The same two types in the same order, written as ID3v2.3 frames. The descriptions have to
    // differ, because mutagen files APIC frames under their description and a second one with the
    // same text would replace the first.
    ASSERT_EQ(PNTest::MakeFixture({"/usr/bin/python3", "-c",
                                   "import sys\n"
                                   "from mutagen.id3 import ID3, APIC\n"
                                   "t = ID3()\n"
                                   "t.add(APIC(encoding=3, mime='image/png', type=4, desc='b', data=open(sys.argv[2], 'rb').read()))\n"
                                   "t.add(APIC(encoding=3, mime='image/png', type=3, desc='f', data=open(sys.argv[3], 'rb').read()))\n"
                                   "t.save(sys.argv[1], v2_version=3)\n",
                                   mp3, back, front}), "");
    for (const std::string& path : {flac, mp3}) {
        SCOPED_TRACE(path);
        AVFormatContext* input = nullptr;
        ASSERT_EQ(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0);
        avformat_find_stream_info(input, nullptr);
        PN::MetaData read;
        PN::FFMpegGetMetadata(input, read, 44100);
        avformat_close_input(&input);
        EXPECT_EQ(read.Artwork().Encoded(), PNTest::ReadFile(front));
        EXPECT_EQ(read.Artwork().MimeType(), "image/png");
        EXPECT_EQ(read.Artwork().Width(), 32);
    }
}

// Every export format opens again with its frames and what its container
// carries.
struct RoundTrip {
    const char* name;
    const char* extension;
    FileType type;
    Codec codec;
    // False in this column and the next means that the test does not look, not that the file must
    // come back without them.
    bool tags;
    bool markers;
    int slack; // frames the length may differ by (lossy codecs)
};

// Not all lossy formats get slack: Ogg, Opus and MP3 must come back with exactly the frames
// written, while m4a may be off by 1024 and MP2 by 1152, one codec frame each.
const RoundTrip kRoundTrips[] = {
    {"WAV", "wav", FileType::wave, Codec::none, true, true, 0},
    {"RF64", "wav", FileType::rf64, Codec::none, true, true, 0},
    {"W64", "w64", FileType::wave64, Codec::none, false, false, 0},
    {"AIFF", "aiff", FileType::aiff, Codec::none, true, true, 0},
    {"AIFC", "aifc", FileType::aifc, Codec::none, true, true, 0},
    {"AU", "au", FileType::au, Codec::none, false, false, 0},
    {"CAF", "caf", FileType::caf, Codec::none, true, false, 0},
    {"FLAC", "flac", FileType::flac, Codec::none, true, true, 0},
    {"Ogg", "ogg", FileType::ogg, Codec::vorbis, true, true, 0},
    {"m4a", "m4a", FileType::m4a, Codec::aac, true, true, 1024},
    {"Opus", "opus", FileType::opus_file, Codec::opus, false, false, 0},
    {"MP3", "mp3", FileType::mp3, Codec::mp3, true, true, 0},
    {"MP2", "mp2", FileType::mp2, Codec::mp2, true, true, 1152},
    {"WavPack", "wv", FileType::wavpack, Codec::none, true, false, 0},
};

class FormatRoundTrip : public testing::TestWithParam<RoundTrip> {
protected:
    void SetUp() override { PN::RegisterFileFormats(); }
};

TEST_P(FormatRoundTrip, OpensWithItsFramesTagsAndMarkers)
{
    const RoundTrip& r = GetParam();
    PNTest::ScratchFolder folder;
    // A second and a half, so the marker at 12000 lies well inside. It is no whole number of codec
    // frames: 70 AAC frames leave 320 over, and 62 MP2 frames leave 576.
    const PN::SampleTime frames = 72000;
    std::vector<float> samples;
    for (PN::SampleTime f = 0; f < frames; ++f)
        samples.push_back(0.3f * std::sin(float(f) * 0.02f));
    auto data = std::make_shared<MemoryData>(kRate, std::vector<std::vector<float>>{samples, samples});
    PN::FormatSettings settings;
    settings.fileType = r.type;
    settings.codec = r.codec;
    PN::MetaData metadata = Tagged();
    // The speech markers are taken out of a copy, which is then set back, so that the regular
    // marker is the only one the export has to carry.
    PN::Markers regular = metadata.Markers();
    regular.RemoveSpeechMarkers();
    metadata.SetMarkers(regular);
    const std::string path = folder / (std::string("trip.") + r.extension);
    std::string errors;
    ASSERT_TRUE(PN::ExportSound(data, path, settings, metadata, false, {}, &errors)) << errors;

    PN::ImportedFormat format;
    // Fills format along with the sound; the title and markers checked below come from its
    // metadata.
    PN::SoundDataPtr back = PN::ReadSoundFile(path, format);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ChannelCount(), 2);
    EXPECT_LE(std::llabs(back->MaxFrameCount() - frames), r.slack) << back->MaxFrameCount();
    if (r.tags) {
        EXPECT_EQ(format.metadata.Title(), "Round trip");
    }
    if (r.markers) {
        // Compared as a full list, so an extra marker fails the test just as a missing or shifted
        // one does.
        EXPECT_EQ(Listed(format.metadata.Markers(), false),
                  (std::vector<std::pair<PN::SampleTime, std::string>>{{12000, "middle"}}));
    }
}

// The names are used as they stand, so the table may hold only letters and digits in them, and
// each name once.
INSTANTIATE_TEST_SUITE_P(Formats, FormatRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
