// Movies exported with a document's sound, against what ffmpeg and ffprobe
// report: copied packets, the sound's samples, lengths, re-encoded sizes and
// pictures, and the stitched output of an edited timeline.

#include "FileFormats/Video/FrameStitcher.h"
#include "FileFormats/Video/MovieExport.h"
#include "FileFormats/Video/VideoExporter.h"
#include "FileFormats/Video/support/ExportOracles.h"
#include "FileFormats/Video/support/Movies.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using namespace PNTest;
using FileType = PN::FormatSettings::FileType;
using Codec = PN::FormatSettings::Codec;
using VideoCodec = PN::FormatSettings::VideoCodec;

// The video codec defaults to "original", so a test that doesn't name one asks for the source's
// own codec.
PN::FormatSettings Settings(FileType type, Codec codec, VideoCodec video = VideoCodec::original)
{
    PN::FormatSettings settings;
    settings.fileType = type;
    settings.codec = codec;
    settings.videoCodec = video;
    settings.bitrate = 192;
    return settings;
}

// The first list is taken by value, so the caller's stays as it was. Order counts for ffmpeg: the
// input comes first and the codec options for the output after it.
std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The packet hashes of the first video stream, as ffmpeg copies it.
std::vector<std::string> PacketHashes(const std::string& path)
{
    const ToolResult result =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"});
    std::vector<std::string> hashes;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

// Calls the entry point without a progress callback. Exceptions pass through to the test, and a
// null warnings pointer means that the test doesn't look at them.
void Export(const std::string& source, const std::string& destination, const PN::SoundDataPtr& sound, bool edit,
            const PN::FormatSettings& settings, const PN::VideoTimeMap& timeMap = {}, std::string* warnings = nullptr,
            const PN::MetaData& metadata = {})
{
    PN::ExportVideo(OpenMovie(source), destination, sound, edit, settings, metadata, {}, timeMap, warnings, {});
}

// One pairing of source and output for the copying test, with the limits that the result has to
// keep.
struct CopyCase {
    const char* name;
    const char* source;
    // ffmpeg arguments that encode the source, not the export.
    std::vector<std::string> codec;
    const char* destination;
    FileType type;
    Codec audio;
    double maxErrorDecibels; // the sound's error after decoding
    const char* tag;         // the output's video codec tag, "" when not checked
    // How far past the sound's end the picture may go, in frames: the video
    // stops after the first frame at or past the start of the last sound
    // frame, and copying cannot cut between B-frames and the later frame
    // they refer to.
    double slackFrames;
};

// Exports 2 s of sound over 3 s of picture without an edit. The packets have to equal the first
// ones of ffmpeg's own copy into the same container, while the sound is decoded and measured
// against the original.
TEST(VideoExporter, CopyingKeepsTheSourcesPacketsAndEncodesTheSound)
{
    const CopyCase cases[] = {
        {"H.264 MP4 with AAC", "s.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "o.mp4", FileType::mp4_video,
         Codec::aac, -20, "", 3},
        {"H.264 MKV with float PCM", "s.mkv", {"-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p"}, "o.mkv",
         FileType::mkv, Codec::none, -120, "", 1},
        // A stream without an MP4 tag is named "hvc1" in MP4.
        {"HEVC from MKV into MP4", "s.mkv",
         {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"}, "o.mp4", FileType::mp4_video,
         Codec::aac, -20, "hvc1", 5},
        {"VP9 WebM with Opus", "s.webm", {"-c:v", "libvpx-vp9", "-b:v", "200k"}, "o.webm", FileType::webm,
         Codec::opus, -20, "", 1.5},
        {"MJPEG MOV with 16-bit PCM", "s.mov", {"-c:v", "mjpeg", "-q:v", "3"}, "o.mov", FileType::mov, Codec::none,
         -80, "", 1},
        {"MPEG-TS with B-frames into MKV with Vorbis", "s.ts", {"-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"},
         "o.mkv", FileType::mkv, Codec::vorbis, -20, "", 3.5},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        ASSERT_TRUE(MakeMovie(folder / c.source, Joined(ColourPerSecond(3, 25, "64x48"), c.codec)));
        // ffmpeg's own copy of the video into the same container is the reference.
        ASSERT_TRUE(MakeMovie(folder / ("ref-" + std::string(c.destination)),
                              {"-i", folder / c.source, "-map", "0:v", "-c", "copy"}));
        PN::FormatSettings settings = Settings(c.type, c.audio);
        // Float samples go with the Matroska PCM row, where the error limit is -120 dB. The 16-bit
        // MOV row has to allow for rounding and is held to -80.
        settings.floatingPoint = c.type == FileType::mkv && c.audio == Codec::none;
        // Shorter than the picture, so the export has to stop copying before the source ends.
        const PN::SoundDataPtr sound = SineSound(2.0);
        LogCapture log;
        Export(folder / c.source, folder / c.destination, sound, false, settings);

        // canCopy is 0 in this line although packets are copied, so the log can't serve as proof
        // of copying. The hashes below do that.
        EXPECT_TRUE(log.Has(PN::LogLevel::Info,
                            "Exporting video. editVideo_: 0, canCopy: 0, useFrameStitcher: 0, variable FR: 0"));
        EXPECT_EQ(CountStreams(folder / c.destination, "video"), 1);
        EXPECT_EQ(CountStreams(folder / c.destination, "audio"), 1);
        const std::vector<std::string> copied = PacketHashes(folder / c.destination);
        const std::vector<std::string> reference = PacketHashes(folder / ("ref-" + std::string(c.destination)));
        // Two seconds at 25 frames a second are 50 frames, and one fewer is accepted. The upper
        // limit also keeps the loop inside the reference list.
        ASSERT_GE(copied.size(), 49u);
        ASSERT_LE(copied.size(), reference.size());
        for (size_t i = 0; i < copied.size(); ++i)
            EXPECT_EQ(copied[i], reference[i]) << "packet " << i;
        // With a slack of 3 frames the picture has to end between 1.96 s and 2 + 3/25 + 0.001 =
        // 2.121 s.
        const double end = StreamEnd(folder / c.destination, "v:0");
        EXPECT_GE(end, 2.0 - 1.0 / 25);
        EXPECT_LE(end, 2.0 + c.slackFrames / 25 + 1e-3);
        EXPECT_LE(ErrorDecibels(DecodeSound(folder / c.destination), *sound, 2048), c.maxErrorDecibels);
        if (*c.tag) {
            EXPECT_EQ(ProbeEntry(folder / c.destination, "v:0", "codec_tag_string"), c.tag);
        }
    }
}

// Sound shorter than the movie cuts the picture: 12 s of movie with 10 s of sound ends at 10.
// Longer sound is kept whole, and a copied picture just ends earlier: 10 s of movie with 12 s of
// sound has video to 10 and sound to 12.
TEST(VideoExporter, TheSoundSetsTheLength)
{
    struct Case {
        double movie, sound, videoEnd;
    } cases[] = {{12, 10, 10}, {10, 12, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sound) + " s of sound over " + std::to_string(c.movie) + " s of movie");
        ScratchFolder folder;
        ASSERT_TRUE(MakeMovie(folder / "s.mkv", Joined(ColourPerSecond(int(c.movie), 25, "64x48"),
                                                        {"-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p"})));
        Export(folder / "s.mkv", folder / "o.mkv", SineSound(c.sound, 1), false, Settings(FileType::mkv, Codec::none));
        // One frame of tolerance, 0.04 s, plus a millisecond for rounded times.
        EXPECT_NEAR(StreamEnd(folder / "o.mkv", "v:0"), c.videoEnd, 1.0 / 25 + 1e-3);
        EXPECT_NEAR(StreamEnd(folder / "o.mkv", "a:0"), c.sound, 0.1);
    }
}

// Asks for 3 s of output from a 2 s source through an identity time map. The frames from 2 s on
// have no source of their own, so the last one has to be repeated. 3 * 25 = 75 frames are due, and
// 74 are accepted.
TEST(VideoExporter, AnEditedPictureHoldsItsLastFramePastTheSourcesEnd)
{
    ScratchFolder folder;
    ASSERT_TRUE(MakeMovie(folder / "s.mkv", Joined(ColourPerSecond(2, 25, "64x48"), {"-c:v", "mjpeg"})));
    Export(folder / "s.mkv", folder / "o.mkv", SineSound(3.0, 1), true,
           Settings(FileType::mkv, Codec::none, VideoCodec::mpeg4), [](double t) { return t; });
    // A fetch past the end used to leave an emptied frame, which the encoder never got.
    EXPECT_GE(ProbeFrameTimes(folder / "o.mkv").size(), 74u);
    EXPECT_NEAR(StreamEnd(folder / "o.mkv", "v:0"), 3.0, 1.0 / 25 + 1e-3);
}

// Exports with a title, a cover picture and a speech marker, and counts the streams. The marker is
// expected as a subtitle stream, and the title as a format tag.
TEST(VideoExporter, TagsCoverAndSpeechMarkersGetTheirStreams)
{
    ScratchFolder folder;
    ASSERT_TRUE(MakeMovie(folder / "s.mkv", Joined(ColourPerSecond(2, 25, "64x48"), {"-c:v", "libx264"})));
    ASSERT_TRUE(MakeMovie(folder / "cover.jpg", {"-f", "lavfi", "-i", "color=red:size=32x32", "-frames:v", "1"}));
    PN::MetaData metadata;
    metadata.SetTitle("Exported");
    metadata.SetArtwork(PN::Image("image/jpeg", ReadFile(folder / "cover.jpg")));
    PN::Markers markers;
    // A speech marker at time 0, inside the single second of sound.
    markers.Add(PN::MakeSpeechMarker(0, "hello"), false);
    metadata.SetMarkers(markers);
    Export(folder / "s.mkv", folder / "o.mkv", SineSound(1.0), false, Settings(FileType::mkv, Codec::none), {},
           nullptr, metadata);
    EXPECT_EQ(CountStreams(folder / "o.mkv", "audio"), 1);
    EXPECT_EQ(CountStreams(folder / "o.mkv", "subtitle"), 1);
    // A cover in Matroska may be reported as a video stream or as an attachment, so the two are
    // added up: the movie's picture and the cover.
    EXPECT_EQ(CountStreams(folder / "o.mkv", "video") + CountStreams(folder / "o.mkv", "attachment"), 2);
    EXPECT_NE(RunTool({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", folder / "o.mkv"})
                  .out.find("Exported"),
              std::string::npos);
}

// The exporter itself, with the options the entry points never pass.
struct Reencoded {
    // Size read back from the written file, not the size asked for.
    int width = 0, height = 0;
    std::string warnings;
    // What was written to standard output during the export, such as options that weren't
    // recognised.
    std::string printed;
};

// Drives VideoExporter directly: the constructor takes sizes, options and rotation flags, then
// ExportLoop does the work with an identity time map. Sound is given when editing and is null
// otherwise. The exporter lives inside the try block, so it is destroyed before ffprobe reads the
// file.
Reencoded ReEncode(const std::string& source, const std::string& destination, const PN::FormatSettings& settings,
                   bool edit, std::vector<std::string> options = {}, int width = -1, int height = -1,
                   bool bake = false, bool force = false)
{
    Reencoded result;
    // gtest allows one capture of standard output at a time, so it is ended on both ways out of
    // the try block.
    testing::internal::CaptureStdout();
    try {
        const PN::SoundDataPtr sound = edit ? SineSound(1.0) : nullptr;
        PN::VideoExporter exporter(OpenMovie(source), destination, sound, edit, settings, {}, std::move(options),
                                   width, height, {}, bake, force);
        exporter.ExportLoop({}, [](double t) { return t; }, &result.warnings, 0, {});
    } catch (...) {
        // Ends the capture and drops its text before the exception goes on; a capture left open
        // would break the next test that starts one.
        testing::internal::GetCapturedStdout();
        throw;
    }
    result.printed = testing::internal::GetCapturedStdout();
    // stoi throws on empty text, so an output without a video stream ends the test with an
    // exception and not with a size of 0.
    result.width = std::stoi(ProbeEntry(destination, "v:0", "width"));
    result.height = std::stoi(ProbeEntry(destination, "v:0", "height"));
    return result;
}

// Compares a size that was asked for with one that the encoder forces. Both end up even, but just
// the second departs from the original size unasked, and so it is the one that brings a warning.
TEST(VideoExporter, ReEncodingSizesTheEncoder)
{
    struct Case {
        const char* name;
        const char* size;
        // The odd-width source is yuv444p because libx264 refuses an odd width in 4:2:0, where
        // colour is stored for pairs of pixels.
        std::vector<std::string> codec;
        bool edit;
        // Width passed to the exporter, with -1 for none. 1001 becomes the even 1000, and the
        // height stays even too: 1000 * 1080 / 1920 = 562.5, written as 562.
        int requestedWidth;
        int width, height;
        const char* warning;
    } cases[] = {
        {"a requested width", "1920x1080", {"-c:v", "libx264"}, false, 1001, 1000, 562, ""},
        {"an odd width libx264 cannot keep", "1919x1080", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}, true, -1, 1918,
         1080,
         "- The libx264 encoder can't produce the original frame size (1919x1080), so the video was exported at "
         "1918x1080."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        ASSERT_TRUE(MakeMovie(folder / "s.mp4", Joined(ColourPerSecond(1, 10, c.size), c.codec)));
        const Reencoded result = ReEncode(folder / "s.mp4", folder / "o.mp4",
                                          Settings(FileType::mp4_video, Codec::aac, VideoCodec::h264), c.edit, {},
                                          c.requestedWidth);
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(result.height, c.height);
        EXPECT_EQ(result.warnings, c.warning);
    }
}

// The source is stored as 320x240 with a rotation of 90 degrees beside it. After baking, the
// pixels themselves are turned, so the stored size becomes 240x320.
TEST(VideoExporter, BakedRotationTurnsThePictureUpright)
{
    ScratchFolder folder;
    ASSERT_TRUE(MakeMovie(folder / "plain.mp4", Joined(TestPicture(1, 10, "320x240"), {"-c:v", "libx264"})));
    // Copies the packets and adds the rotation as metadata, so the encoded picture stays unturned.
    ASSERT_TRUE(MakeMovie(folder / "s.mp4", {"-i", folder / "plain.mp4", "-c", "copy", "-metadata:s:v", "rotate=90"}));
    // The last two arguments are bake and force.
    const Reencoded result = ReEncode(folder / "s.mp4", folder / "o.mp4",
                                      Settings(FileType::mp4_video, Codec::aac, VideoCodec::h264), false, {}, -1, -1,
                                      true, true);
    EXPECT_EQ(result.width, 240);
    EXPECT_EQ(result.height, 320);
    // No display matrix may be left, or a player would turn the upright picture again.
    EXPECT_EQ(ProbeEntry(folder / "o.mp4", "v:0", "side_data_type"), "");
    // ffmpeg turns the source by its display matrix when decoding: the oracle of the direction.
    for (double psnr : FramePSNR(folder / "o.mp4", folder / "s.mp4"))
        EXPECT_GE(psnr, 30.0);
}

// Options come as a flat list of names and values, here three pairs. The encoder knows crf and
// b:v. The misspelt crff is printed and the export goes on.
TEST(VideoExporter, EncoderOptionsAreTakenOrPrinted)
{
    ScratchFolder folder;
    ASSERT_TRUE(MakeMovie(folder / "s.mkv", Joined(ColourPerSecond(1, 10, "64x48"), {"-c:v", "mjpeg"})));
    const Reencoded result = ReEncode(folder / "s.mkv", folder / "o.mkv",
                                      Settings(FileType::mkv, Codec::none, VideoCodec::h264), false,
                                      {"crf", "23", "b:v", "0", "crff", "23"});
    EXPECT_EQ(result.printed, "Unrecognized option: crff=23\n");
}

// Two settings that a movie export turns down, each with its own message: PCM with 20 bits, and
// MP3 at an ordinary depth, where the codec is the reason.
TEST(VideoExporter, UnsupportedSoundIsRefusedBeforeWriting)
{
    struct Case {
        Codec codec;
        int bits;
        const char* message;
    } cases[] = {{Codec::none, 20, "VideoExporter::CreateAudioStream(), unsupported bit depth"},
                 {Codec::mp3, 16, "Audio codec not supported for video export."}};
    ScratchFolder folder;
    ASSERT_TRUE(MakeMovie(folder / "s.mkv", Joined(ColourPerSecond(1, 10, "64x48"), {"-c:v", "mjpeg"})));
    for (const Case& c : cases) {
        PN::FormatSettings settings = Settings(FileType::mkv, c.codec);
        // Replaces the depth left by Settings, which takes no bit depth.
        settings.bitDepth = c.bits;
        try {
            Export(folder / "s.mkv", folder / "o.mkv", SineSound(1.0), false, settings);
            // Reached when the export didn't throw. The message names the case, as no trace is set
            // in this loop.
            ADD_FAILURE() << c.message << ": no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Halfway through, the source changes from 320x240 to 160x120. The output keeps its first size, so
// the smaller frames have to be scaled up, and they are compared with ffmpeg's own scaling.
TEST(VideoExporter, ASourceChangingSizeMidwayIsScaledFrameByFrame)
{
    ScratchFolder folder;
    // Two raw H.264 streams, the second smaller, one after the other.
    ASSERT_TRUE(MakeMovie(folder / "a.h264", Joined(TestPicture(1, 10, "320x240"), {"-c:v", "libx264", "-bf", "0"})));
    ASSERT_TRUE(MakeMovie(folder / "b.h264", Joined(TestPicture(1, 10, "160x120"), {"-c:v", "libx264", "-bf", "0"})));
    // Raw H.264 has no file header, and the second part brings its own parameter sets, so joined
    // bytes form one stream that changes size.
    WriteFile(folder / "ab.h264", ReadFile(folder / "a.h264") + ReadFile(folder / "b.h264"));
    // Raw H.264 carries no container timestamps, so the input rate is given here to space the
    // frames at 10 a second.
    ASSERT_TRUE(MakeMovie(folder / "s.mkv", {"-r", "10", "-i", folder / "ab.h264", "-c", "copy"}));
    // ffmpeg scales to the first part's size and stores the result in lossless ffv1, so the
    // reference adds no encoding loss of its own.
    ASSERT_TRUE(MakeMovie(folder / "ref.mkv", {"-i", folder / "s.mkv", "-vf", "scale=320:240:flags=bicubic", "-c:v",
                                               "ffv1", "-pix_fmt", "yuv420p"}));
    ReEncode(folder / "s.mkv", folder / "o.mkv", Settings(FileType::mkv, Codec::none, VideoCodec::mjpeg), false);
    const std::vector<double> psnr = FramePSNR(folder / "o.mkv", folder / "ref.mkv");
    ASSERT_EQ(psnr.size(), 20u);
    // Each part has 10 frames, so index 10 is the first from the smaller stream, where scaling
    // starts.
    for (size_t i = 10; i < psnr.size(); ++i)
        EXPECT_GE(psnr[i], 35.0) << "frame " << i;
}

// 100 frames at 25 a second with key frames at 0, 36 and 72 only.
void MakeStitchSource(const std::string& path, const std::vector<std::string>& codec)
{
    // testsrc's flat bars keep a re-encoded frame close to its source.
    ASSERT_TRUE(MakeMovie(path, Joined(Joined({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4"}, codec),
                                       {"-g", "36", "-keyint_min", "36", "-sc_threshold", "0"})));
}

// Output time to source time with source frames 40 to 59 cut out.
double CutForty(double t)
{
    // Output frame 39 at 1.56 s maps to itself. Output frame 40 at 1.6 s maps to 1.6 + 0.8 = 2.4
    // s, which is source frame 60.
    return t < 40 / 25.0 ? t : t + 20 / 25.0;
}

// Checks the plan itself, without encoding. A run is copied when it starts at a key frame and goes
// on to the next one or to the end of the stream; the rest is encoded again.
TEST(FrameStitcher, ThePlanCopiesFromKeyFramesAndReEncodesBetween)
{
    ScratchFolder folder;
    MakeStitchSource(folder / "s.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    PN::VideoFrameExtractor extractor(OpenMovie(folder / "s.mp4"));
    // Done before planning, because the plan depends on where the source's key frames are.
    extractor.ScanPackets();
    struct Segment {
        // First output frame, then the source frames from first up to but not including end.
        int output, first, end;
        bool reEncode;
    };
    // Frames 40 to 59 cut out, given as a frame map: each run keeps its own times.
    const PN::VideoFrameMap cutMap = [](const std::vector<double>& times) {
        // Pairs a source frame's index with its output time. Frames before the cut keep theirs,
        // and later ones move back by 20 / 25 = 0.8 s, so frame 60 goes from 2.4 to 1.6 s.
        std::vector<std::pair<int, double>> pairs;
        for (int n = 0; n < static_cast<int>(times.size()); ++n)
            if (n < 40 || n >= 60)
                pairs.push_back({n, n < 40 ? times[size_t(n)] : times[size_t(n)] - 0.8});
        return pairs;
    };
    struct Case {
        const char* name;
        PN::VideoTimeMap timeMap;
        PN::VideoFrameMap frameMap;
        // Number of output frames for a time map. It is 0 for the frame map, whose pairs settle
        // the number themselves.
        int outputFrames;
        // With key frames at 0, 36 and 72 and 40 to 59 cut out, 0 to 35 is copied. 36 to 39 is
        // encoded again because its group is cut short, and 60 to 71 because it starts between key
        // frames. From 72 on, copying resumes at output frame 36 + 4 + 12 = 52.
        std::vector<Segment> segments;
        // For the cut, 36 + 28 = 64 frames are copied and 4 + 12 = 16 encoded. In the last row the
        // encoded ones are 1 + 1 + 1 + 33 = 36.
        int copied, reEncoded;
    } cases[] = {
        {"identity", [](double t) { return t; }, {}, 100, {{0, 0, 100, false}}, 100, 0},
        {"frames 40 to 59 cut", CutForty, {}, 80,
         {{0, 0, 36, false}, {36, 36, 40, true}, {40, 60, 72, true}, {52, 72, 100, false}}, 64, 16},
        {"the same cut as a frame map", {}, cutMap, 0,
         {{0, 0, 36, false}, {36, 36, 40, true}, {40, 60, 72, true}, {52, 72, 100, false}}, 64, 16},
        {"no source frame for the first three: frame 0 shown, each its own run",
         [](double t) { return t < 3 / 25.0 ? -1 : t; }, {}, 100,
         {{0, 0, 1, true}, {1, 0, 1, true}, {2, 0, 1, true}, {3, 3, 36, true}, {36, 36, 100, false}}, 64, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PN::StitchPlan plan(extractor, c.outputFrames, c.timeMap, 25, !c.frameMap.empty(), c.frameMap, true);
        std::vector<Segment> segments;
        for (const PN::StitchSegment& s : plan.segments)
            segments.push_back({s.outputStart, s.sourceFirst, s.sourceEnd, s.reEncode});
        // Turns both lists into text, so a mismatch prints the whole plan and Segment needs no
        // comparison operator.
        auto text = [](const std::vector<Segment>& list) {
            std::string out;
            for (const Segment& s : list)
                out += (s.reEncode ? " re-encode (" : " copy (") + std::to_string(s.output) + ", " +
                       std::to_string(s.first) + ", " + std::to_string(s.end) + ")";
            return out;
        };
        EXPECT_EQ(text(segments), text(c.segments));
        int copied = 0, reEncoded = 0;
        plan.CountFrames(copied, reEncoded);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(reEncoded, c.reEncoded);
        // The frame map's output times have to survive in the segments. The third starts at output
        // frame 40, which is 1.6 s, and the last holds 100 - 72 = 28 times.
        if (!c.frameMap.empty()) {
            ASSERT_EQ(plan.segments.size(), 4u);
            EXPECT_NEAR(plan.segments[2].times.front(), 40 / 25.0, 1e-6);
            EXPECT_EQ(plan.segments[3].times.size(), 28u);
        }
    }
}

// Exports the cut movie for real and compares it with ffmpeg's own cut, frame by frame. Copied
// frames have to be identical and encoded ones close.
TEST(FrameStitcher, EveryOutputFrameIsTheSourceFrameTheTimeMapNames)
{
    struct Case {
        const char* name;
        const char* source;
        std::vector<std::string> codec;
        FileType type;
        Codec audio;
        const char* counts;
        // Whether the export copies packets in this case, which decides how strictly its frames
        // are compared.
        bool copies;
    } cases[] = {
        {"H.264 MP4", "s.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, FileType::mp4_video, Codec::aac,
         "copying 64 frame(s), re-encoding 16 (80 total).", true},
        {"H.264 MKV", "s.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, FileType::mkv, Codec::none,
         "copying 64 frame(s), re-encoding 16 (80 total).", true},
        // One sample description per MP4 track: the encoder's, which no source packet shares.
        {"HEVC MP4", "s.mp4", {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"},
         FileType::mp4_video, Codec::aac, "copying 0 frame(s), re-encoding 80 (80 total).", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        MakeStitchSource(folder / c.source, c.codec);
        // Keeps the source's extension: "s.mp4" without its first letter is ".mp4", which gives
        // "o.mp4".
        const std::string out = folder / ("o" + std::string(c.source).substr(1));
        // Drops frames 40 to 59 and numbers the rest anew, so that no gap is left in time. The
        // lossless ffv1 keeps the reference equal to the decoded source.
        ASSERT_TRUE(MakeMovie(folder / "ref.mkv", {"-i", folder / c.source, "-vf",
                                                   "select='lt(n\\,40)+gte(n\\,60)',setpts=N/25/TB", "-c:v", "ffv1"}));
        LogCapture log;
        // 80 / 25 = 3.2 s of sound gives the 80 output frames, since the sound sets the length.
        // The video codec stays "original", as copied and encoded frames share one stream.
        Export(folder / c.source, out, SineSound(80 / 25.0), true, Settings(c.type, c.audio), CutForty);
        EXPECT_TRUE(log.Has(PN::LogLevel::Info, "Video frame stitcher: " + std::string(c.counts)));
        EXPECT_TRUE(log.Has(PN::LogLevel::Info,
                            "Exporting video. editVideo_: 1, canCopy: 1, useFrameStitcher: 1, variable FR: 0"));
        const std::vector<double> psnr = FramePSNR(out, folder / "ref.mkv");
        // Fatal on a mismatch, because the ranges below mean the right frames just when the count
        // is 80.
        ASSERT_EQ(psnr.size(), 80u);
        for (size_t i = 0; i < psnr.size(); ++i) {
            // The plan's copied runs in output frames: 0 to 35, and 52 to 79. Frames 36 to 51 are
            // the ones encoded again around the cut.
            const bool copied = c.copies && (i < 36 || i >= 52);
            if (copied) {
                // An infinite PSNR means no difference in a single pixel, which encoding again
                // would hardly give.
                EXPECT_EQ(psnr[i], std::numeric_limits<double>::infinity()) << "copied frame " << i;
            } else {
                EXPECT_GE(psnr[i], 40.0) << "re-encoded frame " << i;
            }
        }
    }
}

// Cuts the stream at 0.4 s, frame 10 of a source with key frames at 0, 36 and 72. ffmpeg drops
// leading non-key packets when copying, so -copyinkf is needed to keep them. The export still has
// to deliver a movie, with a warning and without the stitcher.
TEST(FrameStitcher, ASourceNotStartingWithAKeyFrameIsReEncodedWhole)
{
    ScratchFolder folder;
    MakeStitchSource(folder / "full.mkv", {"-c:v", "libx264", "-bf", "0"});
    // The copy starts at frame 10, which is no key frame. (Matroska's index
    // would lead a seek to the first key frame and hide the frames before it.)
    ASSERT_TRUE(MakeMovie(folder / "s.ts", {"-i", folder / "full.mkv", "-c", "copy", "-copyinkf", "-ss", "0.4"}));
    std::string warnings;
    LogCapture log;
    Export(folder / "s.ts", folder / "o.mkv", SineSound(2.0), true, Settings(FileType::mkv, Codec::none),
           [](double t) { return t; }, &warnings);
    EXPECT_EQ(warnings,
              "- Video stream doesn't start with a key frame.\nYou may want to contact the tech support for more help.");
    // canCopy stays 1 while useFrameStitcher is 0: the codec would permit copying, but the missing
    // key frame at the start rules out stitching.
    EXPECT_TRUE(log.Has(PN::LogLevel::Info,
                        "Exporting video. editVideo_: 1, canCopy: 1, useFrameStitcher: 0, variable FR: 0"));
    // The warning doesn't stop the export, so the picture has to be there.
    EXPECT_EQ(CountStreams(folder / "o.mkv", "video"), 1);
}

} // namespace
