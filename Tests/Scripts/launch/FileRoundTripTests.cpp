// Users' files through the real program and back, as other programs see
// them. One table exports a tagged, marked, pictured source to every format
// the scripts offer, at 44.1 and 48 kHz and in 5.1; another reads files
// that other tools made and exports each to another format; the third saves
// files over themselves or as another format, with what the tag fields do
// not show (pictures besides the artwork, items and frames of a form's own)
// and float samples. Each table is
// one `--script` run of the program (Tests/Scripts/launch/support/round-trip.scm);
// every row then reads its files with the outside tools: ffprobe, metaflac,
// flac, mutagen-inspect, AtomicParsley, opusinfo, soxi and sndfile-info.

#include "FileFormats/support/FormatOracles.h"
#include "Support/Pattern.h"
#include "Support/RunTool.h"
#include "Support/Xvfb.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
namespace roundtrip {

using PNTest::RunTool;
using PNTest::ToolResult;

// ------------------------------------------------------------ the source

constexpr int kSeconds = 3;
const std::string kTitle = "Round Trip", kAlbum = "The Album", kDate = "2003-07-01", kGenre = "Jazz",
                  kComment = "A comment";
constexpr int kTrack = 4, kTrackTotal = 12;
constexpr int kCoverWidth = 64, kCoverHeight = 48;

struct Mark {
    double seconds;
    const char* name;
};
// Chapters that end where the next one starts, the last at the end.
const Mark kMarks[] = {{0.5, "Intro"}, {1.25, "Verse"}, {2.0, "Coda"}};

long long FramesAt(double seconds, int rate) { return std::llround(seconds * rate); }

// "00:00:01.250", the Vorbis-comment chapter time.
std::string ChapterTime(double seconds)
{
    char text[32];
    const long long ms = std::llround(seconds * 1000);
    std::snprintf(text, sizeof text, "00:00:%02lld.%03lld", ms / 1000, ms % 1000);
    return text;
}

// ------------------------------------------------------------ what ffprobe shows

struct Chapter {
    double start = 0, end = 0;
    std::string title;
};

struct Probe {
    bool ok = false;
    std::string formatName;
    std::map<std::string, std::string> tags; // the container's, then the audio stream's; keys lower-cased
    int channels = 0;
    int rate = 0;
    std::string layout;
    std::string codec, timeBase;
    long long durationTs = -1;
    bool picture = false;
    int pictureStream = -1; // the front cover's stream, else the first picture's
    int pictureWidth = 0, pictureHeight = 0;
    std::map<std::string, std::string> pictureTags; // keys lower-cased
    std::vector<Chapter> chapters;
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void AddTags(const rapidjson::Value& owner, std::map<std::string, std::string>& tags)
{
    if (!owner.IsObject() || !owner.HasMember("tags") || !owner["tags"].IsObject())
        return;
    for (const auto& member : owner["tags"].GetObject())
        if (member.value.IsString())
            tags.emplace(Lower(member.name.GetString()), member.value.GetString());
}

std::string Text(const rapidjson::Value& owner, const char* key)
{
    return owner.HasMember(key) && owner[key].IsString() ? owner[key].GetString() : std::string();
}

int Number(const rapidjson::Value& owner, const char* key)
{
    if (!owner.HasMember(key))
        return 0;
    const rapidjson::Value& value = owner[key];
    return value.IsInt() ? value.GetInt() : value.IsString() ? std::atoi(value.GetString()) : 0;
}

// The first of the names that the tags hold, or empty.
std::string TagOf(const std::map<std::string, std::string>& tags, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        auto found = tags.find(name);
        if (found != tags.end())
            return found->second;
    }
    return {};
}

Probe ProbeFile(const std::string& path)
{
    Probe probe;
    const ToolResult run = PNTest::RunToolWith(
        {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-show_chapters", "-of", "json", path}, {});
    rapidjson::Document json;
    if (run.exitCode != 0 || json.Parse(run.out.c_str()).HasParseError() || !json.IsObject())
        return probe;
    probe.ok = true;
    if (json.HasMember("format")) {
        probe.formatName = Text(json["format"], "format_name");
        AddTags(json["format"], probe.tags);
    }
    if (json.HasMember("streams"))
        for (const rapidjson::Value& stream : json["streams"].GetArray()) {
            const bool attached = stream.HasMember("disposition") && Number(stream["disposition"], "attached_pic") == 1;
            if (Text(stream, "codec_type") == "audio" && probe.channels == 0) {
                probe.channels = Number(stream, "channels");
                probe.rate = Number(stream, "sample_rate");
                probe.layout = Text(stream, "channel_layout");
                probe.codec = Text(stream, "codec_name");
                probe.timeBase = Text(stream, "time_base");
                if (stream.HasMember("duration_ts") && stream["duration_ts"].IsInt64())
                    probe.durationTs = stream["duration_ts"].GetInt64();
                AddTags(stream, probe.tags);
            } else if (Text(stream, "codec_type") == "video" && attached &&
                       (!probe.picture || TagOf(probe.pictureTags, {"comment"}) != "Cover (front)")) {
                probe.picture = true;
                probe.pictureStream = Number(stream, "index");
                probe.pictureWidth = Number(stream, "width");
                probe.pictureHeight = Number(stream, "height");
                probe.pictureTags.clear();
                AddTags(stream, probe.pictureTags);
            }
        }
    if (json.HasMember("chapters"))
        for (const rapidjson::Value& chapter : json["chapters"].GetArray()) {
            Chapter c;
            c.start = std::atof(Text(chapter, "start_time").c_str());
            c.end = std::atof(Text(chapter, "end_time").c_str());
            if (chapter.HasMember("tags"))
                c.title = Text(chapter["tags"], "title");
            probe.chapters.push_back(c);
        }
    return probe;
}

// An attached picture's own bytes, as ffmpeg copies them out.
std::string PictureBytes(const std::string& path, int stream)
{
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:" + std::to_string(stream), "-c",
                    "copy", "-f", "image2pipe", "-"})
        .out;
}

// ------------------------------------------------------------ the expectations

// Which tool knows the format best, besides ffprobe.
enum class Kind { Pcm, W64, Aifc, Caf, Au, Flac, Vorbis, Opus, Mp3, Mp2, Mp4, WavPack };

enum Carries : unsigned {
    kTags = 1,         // the common tags
    kPicture = 2,      // the front cover
    kChapters = 4,     // chapters that ffprobe shows
    kCues = 8,         // cue points or MARK markers that sndfile-info shows
    kMarkersBack = 16, // markers the program reads back
    kLayout = 32,      // a speaker layout for more than two channels
    kExtensible = 64,  // WAVE_FORMAT_EXTENSIBLE with a channel mask for more than two channels
};

// The front cover, a PNG that ffmpeg draws once for the test program.
const std::string& CoverPath()
{
    static PNTest::ScratchFolder folder;
    static const std::string path = [] {
        const std::string png = folder / "cover.png";
        EXPECT_EQ(PNTest::MakeFixture({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=size=" + std::to_string(kCoverWidth) + "x" +
                                           std::to_string(kCoverHeight) + ":rate=1",
                                       "-frames:v", "1", png}),
                  "");
        return png;
    }();
    return path;
}

const std::string& Cover()
{
    static const std::string bytes = PNTest::ReadFile(CoverPath());
    return bytes;
}

struct Target {
    const char* name;
    const char* format; // the scripts' format description
    const char* extension;
    Kind kind;
    unsigned carries;
    bool sixChannels; // the format takes 5.1
};

constexpr unsigned kRich = kTags | kPicture | kMarkersBack;

// Every type the scripts export to (the batch formats, and M4A with either codec).
const Target kTargets[] = {
    {"wav", "(wave (bit-depth . 16))", "wav", Kind::Pcm, kRich | kCues | kLayout | kExtensible, true},
    {"rf64", "(rf64 (bit-depth . 16))", "rf64.wav", Kind::Pcm, kRich | kCues | kLayout | kExtensible, true},
    {"w64", "(wave64 (bit-depth . 16))", "w64", Kind::W64, kTags | kLayout | kExtensible, true},
    {"aiff", "(aiff (bit-depth . 16))", "aiff", Kind::Pcm, kRich | kCues, true},
    {"aifc", "(aifc (bit-depth . 16))", "aifc", Kind::Aifc, kRich | kCues, true},
    {"caf", "(caf (bit-depth . 16))", "caf", Kind::Caf, kTags | kLayout, true},
    {"au", "(au (bit-depth . 16))", "au", Kind::Au, 0, true},
    {"flac", "(flac (bit-depth . 16))", "flac", Kind::Flac, kRich | kChapters | kLayout, true},
    {"ogg", "(ogg (vbr-quality . 5))", "ogg", Kind::Vorbis, kRich | kChapters | kLayout, true},
    {"opus", "(opus (bitrate . 128))", "opus", Kind::Opus, kRich | kChapters | kLayout, true},
    {"mp3", "(mp3 (bitrate . 192))", "mp3", Kind::Mp3, kRich | kChapters, false},
    {"mp2", "(mp2)", "mp2", Kind::Mp2, kTags, false},
    {"m4a-aac", "(m4a (codec . aac) (bitrate . 256))", "aac.m4a", Kind::Mp4, kRich | kChapters | kLayout, true},
    {"m4a-alac", "(m4a (codec . alac))", "alac.m4a", Kind::Mp4, kRich | kChapters | kLayout, true},
    {"wavpack", "(wavpack (bit-depth . 16))", "wv", Kind::WavPack, kRich | kLayout, true},
};

const Target& TargetNamed(const std::string& name)
{
    for (const Target& target : kTargets)
        if (name == target.name)
            return target;
    throw std::logic_error("no target " + name);
}

// What a file should hold, and the rate the program wrote it from.
struct Expected {
    int sourceRate = 0;
    int channels = 0;
    long long sourceFrames = 0;
    bool tags = true;
    bool picture = true;
    bool markers = true;
};

int FileRate(Kind kind, int sourceRate) { return kind == Kind::Opus ? 48000 : sourceRate; }

// ------------------------------------------------------------ the oracles

// Vorbis comments (FLAC, Ogg, Opus) have names of their own that other
// programs read: DATE (a YEAR shows as no date) and TRACKNUMBER with
// TRACKTOTAL (a "4/12" number shows as no total).
bool VorbisComments(Kind kind) { return kind == Kind::Flac || kind == Kind::Vorbis || kind == Kind::Opus; }

void CheckTrack(const std::map<std::string, std::string>& tags, Kind kind)
{
    const std::string track = TagOf(tags, {"track", "tracknumber", "track number"});
    if (VorbisComments(kind)) {
        EXPECT_EQ(track, std::to_string(kTrack)) << "TRACKNUMBER";
        EXPECT_EQ(TagOf(tags, {"tracktotal", "totaltracks"}), std::to_string(kTrackTotal)) << "TRACKTOTAL";
        return;
    }
    const size_t slash = track.find('/');
    const std::string total = slash != std::string::npos ? track.substr(slash + 1)
                                                          : TagOf(tags, {"tracktotal", "totaltracks"});
    EXPECT_EQ(std::atoi(track.c_str()), kTrack) << "track \"" << track << "\"";
    EXPECT_EQ(std::atoi(total.c_str()), kTrackTotal) << "track \"" << track << "\", total \"" << total << "\"";
}

bool BothArtists(const std::string& text)
{
    return text.find("Alpha") != std::string::npos && text.find("Beta") != std::string::npos;
}

// The artists as ffprobe shows them, and as mutagen lists them where ffprobe
// shows one: ffprobe keeps only the first value of an ID3v2.4 text frame.
std::string ArtistsOf(const std::string& path, const Probe& probe)
{
    std::string artists = TagOf(probe.tags, {"artist"});
    if (BothArtists(artists))
        return artists;
    for (const std::vector<std::string>& line :
         PNTest::Pattern("\n(TPE1|ARTIST|[Aa]rtist|\xC2\xA9ART)=([^\n]*)").FindAll(RunTool({"mutagen-inspect", path}).out))
        artists += " | mutagen: " + line[2];
    return artists;
}

// Wave64 has no tag place that every reader shares (ffprobe reads only a
// summary list, under its own keys): each value shows in one of the readers.
void CheckW64Tags(const std::string& path, const Probe& probe)
{
    std::string shown;
    for (const auto& [key, value] : probe.tags)
        shown += key + "=" + value + "\n";
    shown += PNTest::SndfileInfo(path) + RunTool({"mediainfo", path}).out;
    std::string missing;
    for (const std::string& value : {kTitle, std::string("Alpha"), std::string("Beta"), kAlbum, kDate, kGenre, kComment})
        if (shown.find(value) == std::string::npos)
            missing += " \"" + value + "\"";
    if (!PNTest::Searches(shown, "4/12|Position\\s*:\\s*4\\s*\\n[\\s\\S]*Total\\s*:\\s*12"))
        missing += " track 4 of 12";
    EXPECT_EQ(missing, "") << "no reader shows these; they show:\n" << shown;
}

void CheckTags(const std::string& path, const Probe& probe, Kind kind)
{
    SCOPED_TRACE("tags");
    if (kind == Kind::W64)
        return CheckW64Tags(path, probe);
    EXPECT_EQ(TagOf(probe.tags, {"title"}), kTitle);
    const std::string artists = ArtistsOf(path, probe);
    EXPECT_TRUE(BothArtists(artists)) << "artist \"" << artists << "\"";
    EXPECT_EQ(TagOf(probe.tags, {"album"}), kAlbum);
    // CAF's information chunk and APE tags name the date "year".
    const bool year = kind == Kind::Caf || kind == Kind::WavPack;
    EXPECT_EQ(year ? TagOf(probe.tags, {"date", "year"}) : TagOf(probe.tags, {"date"}), kDate);
    EXPECT_EQ(TagOf(probe.tags, {"genre"}), kGenre);
    EXPECT_EQ(TagOf(probe.tags, {"comment", "comments"}), kComment);
    CheckTrack(probe.tags, kind);
    if (kind == Kind::Mp4) {
        // AtomicParsley's names: the date in full and the total with the track.
        const std::string atoms = RunTool({"AtomicParsley", path, "-t"}).out;
        for (const std::string& line : {"\xC2\xA9nam\" contains: " + kTitle, "\xC2\xA9" "alb\" contains: " + kAlbum,
                                        "\xC2\xA9" "day\" contains: " + kDate, std::string("trkn\" contains: 4 of 12"),
                                        "\xC2\xA9" "cmt\" contains: " + kComment})
            EXPECT_NE(atoms.find(line), std::string::npos) << line << "\n" << atoms;
    }
}

void CheckPicture(const std::string& path, const Probe& probe, Kind kind)
{
    SCOPED_TRACE("picture");
    ASSERT_TRUE(probe.picture) << "ffprobe shows no attached picture";
    EXPECT_EQ(probe.pictureWidth, kCoverWidth);
    EXPECT_EQ(probe.pictureHeight, kCoverHeight);
    EXPECT_TRUE(PictureBytes(path, probe.pictureStream) == Cover()) << "the picture's bytes are not the source PNG's";
    const std::string size = std::to_string(Cover().size());
    switch (kind) {
    case Kind::Flac: {
        const std::string list = RunTool({"metaflac", "--list", "--block-type=PICTURE", path}).out;
        for (const std::string& line : {std::string("type: 3 (Cover (front))"), std::string("MIME type: image/png"),
                                        "width: " + std::to_string(kCoverWidth),
                                        "height: " + std::to_string(kCoverHeight), std::string("depth: 24"),
                                        "data length: " + size})
            EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;
        break;
    }
    case Kind::Opus:
        EXPECT_TRUE(PNTest::Searches(RunTool({"opusinfo", path}).out,
                                     "METADATA_BLOCK_PICTURE=3\\|image/png\\|[^|]*\\|64x48x24\\|<" + size + " bytes"))
            << RunTool({"opusinfo", path}).out;
        break;
    case Kind::Mp3:
        EXPECT_TRUE(PNTest::Searches(RunTool({"mutagen-inspect", path}).out,
                                     "APIC=cover front,[^\n]*\\(image/png, " + size + " bytes\\)"))
            << RunTool({"mutagen-inspect", path}).out;
        break;
    case Kind::Mp4:
        EXPECT_NE(RunTool({"AtomicParsley", path, "-t"}).out.find("\"covr\" contains: 1 piece of artwork"),
                  std::string::npos);
        break;
    case Kind::WavPack:
        EXPECT_NE(RunTool({"mutagen-inspect", path}).out.find("Cover Art (Front)="), std::string::npos)
            << RunTool({"mutagen-inspect", path}).out;
        break;
    default: break;
    }
    if (kind != Kind::Mp4 && kind != Kind::WavPack) {
        EXPECT_EQ(TagOf(probe.pictureTags, {"comment"}), "Cover (front)") << "the picture's type";
    }
}

void CheckChapters(const std::string& path, const Probe& probe, Kind kind)
{
    SCOPED_TRACE("chapters");
    std::vector<Chapter> chapters = probe.chapters;
    // A QuickTime chapter track covers the sound from its start: before the
    // first marker it holds a chapter without a name.
    if (kind == Kind::Mp4 && !chapters.empty() && chapters.front().title.empty() && chapters.front().start == 0 &&
        std::abs(chapters.front().end - kMarks[0].seconds) < 0.002)
        chapters.erase(chapters.begin());
    ASSERT_EQ(chapters.size(), std::size(kMarks));
    for (size_t i = 0; i < std::size(kMarks); ++i) {
        const Chapter& c = chapters[i];
        const double end = i + 1 < std::size(kMarks) ? kMarks[i + 1].seconds : kSeconds;
        EXPECT_NEAR(c.start, kMarks[i].seconds, 0.002) << i;
        // The last chapter ends at the end of the sound, as near as the container's timing says.
        EXPECT_NEAR(c.end, end, i + 1 < std::size(kMarks) ? 0.002 : 0.05) << i;
        EXPECT_EQ(c.title, kMarks[i].name);
    }
    if (kind == Kind::Mp3) {
        // A top-level, ordered table of contents.
        const std::string frames = RunTool({"mutagen-inspect", path}).out;
        EXPECT_TRUE(PNTest::Searches(frames, "CTOC=[^\n]* flags=3 ")) << frames;
    }
}

void CheckCues(const std::string& path, int rate)
{
    SCOPED_TRACE("markers (sndfile-info)");
    std::vector<std::pair<long long, std::string>> expected;
    for (const Mark& m : kMarks)
        expected.emplace_back(FramesAt(m.seconds, rate), m.name);
    const std::string report = PNTest::SndfileInfo(path);
    EXPECT_EQ(PNTest::SndfileMarkers(report), expected) << report;
}

void CheckLayout(const std::string& path, const Probe& probe, unsigned carries)
{
    SCOPED_TRACE("speaker layout");
    EXPECT_TRUE(probe.layout == "5.1" || probe.layout == "5.1(side)") << "channel_layout " << probe.layout;
    if (carries & kExtensible) {
        const std::string report = PNTest::SndfileInfo(path);
        EXPECT_NE(report.find("WAVE_FORMAT_EXTENSIBLE"), std::string::npos) << report;
        EXPECT_TRUE(PNTest::Searches(report, "Channel Mask\\s*:\\s*0x(3F|60F) ")) << report;
    }
}

// The format's own tool accepts the file, and counts what it should.
void CheckWithOwnTool(const std::string& path, Kind kind, int rate, int channels, long long frames)
{
    SCOPED_TRACE("the format's own tool");
    switch (kind) {
    case Kind::Pcm:
    case Kind::W64:
    case Kind::Aifc:
    case Kind::Au: {
        const PNTest::SoxInfo info = PNTest::SoxInfoOf(path);
        EXPECT_EQ(info.rate, rate);
        EXPECT_EQ(info.channels, channels);
        EXPECT_EQ(info.samples, frames);
        if (kind == Kind::Aifc) {
            EXPECT_EQ(RunTool({"soxi", "-t", path}).out, "aifc\n");
        }
        break;
    }
    case Kind::Flac:
        EXPECT_EQ(PNTest::RunToolQuietly({"flac", "-t", "-s", path}).exitCode, 0) << "flac -t";
        EXPECT_EQ(RunTool({"metaflac", "--show-total-samples", path}).out, std::to_string(frames) + "\n");
        break;
    case Kind::Opus: {
        const ToolResult info = RunTool({"opusinfo", path});
        EXPECT_EQ(info.exitCode, 0) << info.out;
        EXPECT_NE(info.out.find("Channels: " + std::to_string(channels)), std::string::npos) << info.out;
        break;
    }
    case Kind::Mp4:
        EXPECT_EQ(PNTest::RunToolQuietly({"AtomicParsley", path, "-T"}).exitCode, 0) << "AtomicParsley -T";
        break;
    case Kind::Mp3:
    case Kind::Mp2: {
        const std::string info = RunTool({"mutagen-inspect", path}).out;
        const std::string layer = kind == Kind::Mp3 ? "3" : "2";
        EXPECT_TRUE(PNTest::Searches(info, "MPEG 1 layer " + layer + ", [^\n]*, " + std::to_string(rate) + " Hz"))
            << info;
        break;
    }
    default: break;
    }
}

// What the program's script reported of one file.
struct Reading {
    long long frames = -1;
    int channels = 0, rate = 0;
    std::vector<std::pair<long long, std::string>> markers;
    std::map<std::string, std::string> tags;
    std::string artwork; // the copy of the picture's cache file
    std::string exported, readError;
};

using Readings = std::map<std::string, Reading>;

Readings ParseReport(const std::string& text)
{
    Readings readings;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(field);
        if (f.size() < 3)
            continue;
        Reading& r = readings[f[0]];
        const std::string& key = f[1];
        if (key == "frames")
            r.frames = std::atoll(f[2].c_str());
        else if (key == "channels")
            r.channels = std::atoi(f[2].c_str());
        else if (key == "rate")
            r.rate = std::atoi(f[2].c_str());
        else if (key == "marker" && f.size() >= 4)
            r.markers.emplace_back(std::atoll(f[2].c_str()), f[3]);
        else if (key == "tag" && f.size() >= 4)
            r.tags[f[2]] = f[3];
        else if (key == "artwork")
            r.artwork = f[2];
        else if (key == "export")
            r.exported = f[2];
        else if (key == "read-error")
            r.readError = f[2];
    }
    return readings;
}

// The frames a decoder gives of a file written from `frames`: MP2 has no
// field other programs read for the padding of its last 1152-frame block.
bool FramesMatch(Kind kind, long long decoded, long long frames)
{
    if (kind == Kind::Mp2)
        return decoded >= frames && decoded < frames + 1152;
    return decoded == frames;
}

// What the outside tools see in a file that should hold `x`, written by the
// program or by another tool.
void CheckFile(const std::string& path, const Target& target, const Expected& x)
{
    const int rate = FileRate(target.kind, x.sourceRate);
    const long long frames = x.sourceFrames * rate / x.sourceRate;
    const Probe probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok) << "ffprobe cannot read " << path;
    EXPECT_EQ(probe.rate, rate);
    EXPECT_EQ(probe.channels, x.channels);
    const long long decoded = static_cast<long long>(PNTest::DecodeWithFFmpeg(path).size()) / x.channels;
    if (target.kind == Kind::Mp4 && probe.codec == "aac") {
        // ffmpeg 5.1 drops the priming that an MP4 edit list names but
        // decodes the padding of the last 1024-frame packet (its own AAC
        // M4A files decode so too): the exact length is the edit list's,
        // which ffprobe shows as the stream's duration in the sound's rate.
        EXPECT_EQ(probe.timeBase, "1/" + std::to_string(rate));
        EXPECT_EQ(probe.durationTs, frames) << "the edit list's length";
        EXPECT_TRUE(decoded >= frames && decoded < frames + 1024)
            << "ffmpeg decodes " << decoded << " frames of the " << frames << " written";
    } else {
        EXPECT_TRUE(FramesMatch(target.kind, decoded, frames))
            << "ffmpeg decodes " << decoded << " frames of the " << frames << " written";
    }
    CheckWithOwnTool(path, target.kind, rate, x.channels, frames);
    if (x.tags && (target.carries & kTags))
        CheckTags(path, probe, target.kind);
    if (x.picture && (target.carries & kPicture))
        CheckPicture(path, probe, target.kind);
    if (x.markers && (target.carries & kChapters))
        CheckChapters(path, probe, target.kind);
    if (x.markers && (target.carries & kCues))
        CheckCues(path, rate);
    if (x.channels == 6 && (target.carries & kLayout))
        CheckLayout(path, probe, target.carries);
}

// An exported file, with the outside tools and the program's own re-read.
void CheckExport(const std::string& path, const Target& target, const Expected& x, const Readings& readings)
{
    SCOPED_TRACE(path);
    auto found = readings.find(path);
    ASSERT_NE(found, readings.end()) << "the script did not get to " << path;
    ASSERT_EQ(found->second.exported, "ok") << "the export failed";
    CheckFile(path, target, x);
    SCOPED_TRACE("the program's own re-read");
    const Reading& back = found->second;
    const int rate = FileRate(target.kind, x.sourceRate);
    EXPECT_EQ(back.readError, "");
    EXPECT_TRUE(FramesMatch(target.kind, back.frames, x.sourceFrames * rate / x.sourceRate)) << back.frames;
    EXPECT_EQ(back.channels, x.channels);
    if (x.markers && (target.carries & kMarkersBack)) {
        EXPECT_EQ(back.markers.size(), std::size(kMarks));
    }
    if (x.tags && (target.carries & kTags)) {
        // The program reads back what it wrote: the whole date, both artists.
        auto tag = [&](const char* key) {
            auto found = back.tags.find(key);
            return found == back.tags.end() ? std::string() : found->second;
        };
        EXPECT_EQ(tag("title"), kTitle);
        EXPECT_TRUE(BothArtists(tag("artist"))) << "artist \"" << tag("artist") << "\"";
        EXPECT_EQ(tag("year"), kDate);
        EXPECT_EQ(tag("track"), std::to_string(kTrack));
        EXPECT_EQ(tag("track-count"), std::to_string(kTrackTotal));
    }
}

// The program's reading of a source that other tools made.
void CheckProgramRead(const Reading& r, const Expected& x, bool markers)
{
    SCOPED_TRACE("what the program read");
    EXPECT_EQ(r.readError, "");
    EXPECT_EQ(r.frames, x.sourceFrames);
    EXPECT_EQ(r.channels, x.channels);
    EXPECT_EQ(r.rate, x.sourceRate);
    auto tag = [&](const char* key) {
        auto found = r.tags.find(key);
        return found == r.tags.end() ? std::string() : found->second;
    };
    EXPECT_EQ(tag("title"), kTitle);
    EXPECT_TRUE(BothArtists(tag("artist"))) << "artist \"" << tag("artist") << "\"";
    EXPECT_EQ(tag("album"), kAlbum);
    EXPECT_EQ(tag("year"), kDate);
    EXPECT_EQ(tag("genre"), kGenre);
    EXPECT_EQ(tag("comments"), kComment);
    EXPECT_EQ(tag("track"), std::to_string(kTrack));
    EXPECT_EQ(tag("track-count"), std::to_string(kTrackTotal));
    if (x.picture) {
        // A cache file holds the MIME type, a NUL and the picture's bytes.
        const std::string cached = PNTest::ReadFile(r.artwork);
        const size_t nul = cached.find('\0');
        ASSERT_NE(nul, std::string::npos) << "no picture read";
        EXPECT_EQ(cached.substr(0, nul), "image/png");
        EXPECT_TRUE(cached.substr(nul + 1) == Cover()) << "the picture read is not the front cover";
    }
    if (markers) {
        std::vector<std::pair<long long, std::string>> expected;
        for (const Mark& m : kMarks)
            expected.emplace_back(FramesAt(m.seconds, x.sourceRate), m.name);
        EXPECT_EQ(r.markers, expected);
    }
}

// ------------------------------------------------------------ fixtures and the program

bool Make(const std::vector<std::string>& argv)
{
    const std::string failure = PNTest::MakeFixture(argv);
    if (!failure.empty())
        ADD_FAILURE() << "a fixture could not be made: " << failure;
    return failure.empty();
}

// A 3-second tone of `channels` channels, 16-bit, as sox makes it.
bool MakeTone(const std::string& path, int rate, int channels)
{
    return Make({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16", path, "synth",
                 std::to_string(kSeconds), "sine", "440", "gain", "-6"});
}

std::vector<std::string> MetaflacTags()
{
    return {"--set-tag=TITLE=" + kTitle,  "--set-tag=ARTIST=Alpha",       "--set-tag=ARTIST=Beta",
            "--set-tag=ALBUM=" + kAlbum,  "--set-tag=DATE=" + kDate,      "--set-tag=GENRE=" + kGenre,
            "--set-tag=COMMENT=" + kComment, "--set-tag=TRACKNUMBER=4", "--set-tag=TRACKTOTAL=12"};
}

// The Vorbis comments of the chapters: CHAPTERnnn and CHAPTERnnnNAME.
std::vector<std::string> ChapterComments()
{
    std::vector<std::string> comments;
    for (size_t i = 0; i < std::size(kMarks); ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "CHAPTER%03zu", i + 1);
        comments.push_back(std::string(key) + "=" + ChapterTime(kMarks[i].seconds));
        comments.push_back(std::string(key) + "NAME=" + kMarks[i].name);
    }
    return comments;
}

// A FLAC picture block (type 3, the cover's size) in base64, the value of
// METADATA_BLOCK_PICTURE.
std::string PictureBlockBase64()
{
    std::string block;
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            block += static_cast<char>((v >> shift) & 0xFF);
    };
    const std::string mime = "image/png";
    be32(3);
    be32(static_cast<uint32_t>(mime.size()));
    block += mime;
    be32(0);
    be32(kCoverWidth);
    be32(kCoverHeight);
    be32(24);
    be32(0);
    be32(static_cast<uint32_t>(Cover().size()));
    block += Cover();
    return RunTool({"base64", "-w0"}, block).out;
}

std::string SchemeString(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// One run of the real program with the round-trip script over `jobs` (Scheme
// text of the job list); what it reported, by path.
Readings RunProgram(const PNTest::ScratchFolder& folder, const std::string& jobs)
{
    for (const char* name : {"config", "data", "home", "runtime", "cache"})
        EXPECT_EQ(PNTest::MakeFixture({"mkdir", "-m", "700", "-p", folder / name}), "");
    setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    setenv("PELTRANE_INSTANCE_NAME", ("round-trip-" + std::to_string(getpid())).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("PELTRANE_SENTRY_DSN", "", 1);
    const std::string script = folder / "round-trip-run.scm";
    PNTest::WriteFile(script, "(define round-trip-report " + SchemeString(folder / "report.tsv") + ")\n" +
                                  "(define round-trip-folder " + SchemeString(folder.Path()) + ")\n" +
                                  "(define round-trip-jobs '(" + jobs + "))\n" + "(load " +
                                  SchemeString(PN_SOURCE_DIR "/Tests/Scripts/launch/support/round-trip.scm") + ")\n");
    const ToolResult run = PNTest::RunToolWith({PN_BINARY_DIR "/Peltrane", "--script", script},
                                               PNTest::OutputTo(folder / "program.log"));
    const std::string report = PNTest::ReadFile(folder / "report.tsv");
    if (run.exitCode != 0 || report.find("-\tdone") == std::string::npos)
        ADD_FAILURE() << "the script run failed (" << run.exitCode << "):\n" << PNTest::ReadFile(folder / "program.log");
    return ParseReport(report);
}

std::string MarkerList(int rate)
{
    std::string list = "(";
    for (const Mark& m : kMarks)
        list += "(" + std::to_string(FramesAt(m.seconds, rate)) + " . " + SchemeString(m.name) + ") ";
    return list + ")";
}

std::string Job(const std::string& source, const std::string& markers, const std::string& output,
                const std::string& format)
{
    return "(" + SchemeString(source) + " " + markers + " " + SchemeString(output) + " " + format + ")\n";
}

// The tools every row reads its files with; a missing one skips the table.
std::string MissingTool()
{
    for (const char* tool : {"sox", "soxi", "ffmpeg", "ffprobe", "flac", "metaflac", "mutagen-inspect",
                             "AtomicParsley", "opusinfo", "opusenc", "mediainfo", "oggenc", "vorbiscomment", "lame", "eyeD3",
                             "sndfile-info", "base64", "wavpack", "id3"})
        if (!PNTest::HaveTool(tool))
            return tool;
    if (PNTest::RunToolQuietly({"/usr/bin/python3", "-c", "import eyed3"}).exitCode != 0)
        return "python3-eyed3";
    return {};
}

// One table's files and the program's run over them, made once for all its rows.
struct Table {
    std::unique_ptr<PNTest::ScratchFolder> folder;
    pid_t xvfb = -1;
    std::string missing;
    Readings readings;

    bool Start()
    {
        missing = MissingTool();
        if (!missing.empty())
            return false;
        xvfb = PNTest::StartXvfb();
        if (xvfb < 0) {
            missing = "Xvfb";
            return false;
        }
        folder = std::make_unique<PNTest::ScratchFolder>();
        if (Cover().empty()) {
            missing = "a cover drawn by ffmpeg";
            return false;
        }
        return true;
    }

    // A failed row leaves the files, the program's log and its report for a
    // person to look at (with PN_TEST_KEEP set, every run does).
    void Stop()
    {
        if (folder && (failed || std::getenv("PN_TEST_KEEP"))) {
            folder->Keep();
            std::cout << "files kept in " << folder->Path() << std::endl;
        }
        folder.reset();
        PNTest::StopXvfb(xvfb);
    }

    void NoteRow()
    {
        if (::testing::Test::HasFailure())
            failed = true;
    }
    bool failed = false;

    std::string File(const std::string& name) const { return folder->File(name); }
};

// ------------------------------------------------------------ table 1: exports

struct Source {
    int rate;
    int channels;
};
const Source kSources[] = {{44100, 2}, {48000, 2}, {48000, 6}};

struct ExportRow {
    const Target* target;
    Source source;
};

std::vector<ExportRow> ExportRows()
{
    std::vector<ExportRow> rows;
    for (const Target& target : kTargets)
        for (const Source& source : kSources)
            if (source.channels == 2 || target.sixChannels)
                rows.push_back({&target, source});
    return rows;
}

std::string SourceName(const Source& s)
{
    return "source-" + std::to_string(s.rate) + "-" + std::to_string(s.channels) + ".flac";
}

std::string ExportName(const ExportRow& row)
{
    return "export-" + std::to_string(row.source.rate) + "-" + std::to_string(row.source.channels) + "-" +
           row.target->name + "." + row.target->extension;
}

Table exportTable;

class ExportRoundTrip : public ::testing::TestWithParam<ExportRow> {
protected:
    static void SetUpTestSuite()
    {
        if (!exportTable.Start())
            return;
        // The source: a FLAC tagged by metaflac with the front cover; the
        // script adds the markers.
        std::string jobs;
        for (const Source& s : kSources) {
            const std::string source = exportTable.File(SourceName(s));
            if (!MakeTone(source, s.rate, s.channels))
                continue;
            std::vector<std::string> tag{"metaflac", "--remove-all-tags"};
            const std::vector<std::string> tags = MetaflacTags();
            tag.insert(tag.end(), tags.begin(), tags.end());
            tag.push_back("--import-picture-from=3||||" + CoverPath());
            tag.push_back(source);
            Make(tag);
        }
        for (const ExportRow& row : ExportRows())
            jobs += Job(exportTable.File(SourceName(row.source)), MarkerList(row.source.rate),
                        exportTable.File(ExportName(row)), row.target->format);
        exportTable.readings = RunProgram(*exportTable.folder, jobs);
    }
    static void TearDownTestSuite() { exportTable.Stop(); }
    void TearDown() override { exportTable.NoteRow(); }

    void SetUp() override
    {
        if (!exportTable.missing.empty()) {
            GTEST_SKIP() << exportTable.missing << " is needed";
        }
    }
};

TEST_P(ExportRoundTrip, OutsideToolsSeeEverything)
{
    const ExportRow& row = GetParam();
    Expected x;
    x.sourceRate = row.source.rate;
    x.channels = row.source.channels;
    x.sourceFrames = static_cast<long long>(kSeconds) * row.source.rate;
    CheckExport(exportTable.File(ExportName(row)), *row.target, x, exportTable.readings);
}

std::string ExportRowName(const ::testing::TestParamInfo<ExportRow>& info)
{
    std::string name = std::string(info.param.target->name) + "_" + std::to_string(info.param.source.rate) +
                       (info.param.source.channels == 6 ? "_5_1" : "_stereo");
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

void PrintTo(const ExportRow& row, std::ostream* out)
{
    *out << row.target->name << " from " << row.source.rate << " Hz, " << row.source.channels << " channels";
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ExportRoundTrip, ::testing::ValuesIn(ExportRows()), ExportRowName);

// ------------------------------------------------------------ table 2: files other tools made

enum class Maker { Opusenc, MetaflacBackFirst, MetaflacFrontFirst, Vorbiscomment, FFmpegWav51, EyeD3 };

struct ReadRow {
    const char* name;
    Maker maker;
    const char* file; // the source's name
    int rate, channels;
    bool picture, markers;
    const char* sourceTarget; // the format whose oracles read the tool's file
    const char* target;       // the format it is exported to
};

const ReadRow kReadRows[] = {
    {"opusenc_to_flac", Maker::Opusenc, "opusenc.opus", 48000, 2, true, true, "opus", "flac"},
    {"metaflac_to_mp3", Maker::MetaflacBackFirst, "metaflac-back-first.flac", 44100, 2, true, false, "flac", "mp3"},
    {"metaflac_to_ogg", Maker::MetaflacFrontFirst, "metaflac-front-first.flac", 48000, 2, true, false, "flac", "ogg"},
    {"vorbiscomment_to_opus", Maker::Vorbiscomment, "vorbiscomment.ogg", 44100, 2, true, true, "ogg", "opus"},
    {"ffmpeg_wav51_to_wav", Maker::FFmpegWav51, "ffmpeg-51.wav", 48000, 6, false, false, "wav", "wav"},
    {"ffmpeg_wav51_to_flac", Maker::FFmpegWav51, "ffmpeg-51.wav", 48000, 6, false, false, "wav", "flac"},
    {"eyed3_to_m4a", Maker::EyeD3, "eyed3.mp3", 44100, 2, true, true, "mp3", "m4a-aac"},
    {"eyed3_to_flac", Maker::EyeD3, "eyed3.mp3", 44100, 2, true, true, "mp3", "flac"},
};

std::string ReadExportName(const ReadRow& row)
{
    return std::string("read-") + row.name + "." + TargetNamed(row.target).extension;
}

// The eyeD3 library's chapters and table of contents (its command has no
// option for them), and the second artist as a second value of the frame.
const char* const kEyeD3Chapters = R"(import sys, eyed3
f = eyed3.load(sys.argv[1])
tag = f.tag
tag.artist = "Alpha\0Beta"
ids = []
times = [int(float(t) * 1000) for t in sys.argv[2].split()]
names = sys.argv[3].split()
for i, start in enumerate(times):
    end = times[i + 1] if i + 1 < len(times) else int(sys.argv[4])
    chapter = tag.chapters.set(("ch%d" % i).encode(), (start, end))
    chapter.title = names[i]
    ids.append(chapter.element_id)
tag.table_of_contents.set(b"toc", toplevel=True, ordered=True, child_ids=ids)
tag.save(version=(2, 4, 0))
)";

bool MakeToolFile(const ReadRow& row, const Table& table)
{
    const std::string path = table.File(row.file);
    if (access(path.c_str(), F_OK) == 0)
        return true; // two rows read the same file
    const std::string tone = table.File(std::string("tone-") + row.name + ".wav");
    if (!MakeTone(tone, row.rate, row.channels))
        return false;
    const std::string& cover = CoverPath();
    switch (row.maker) {
    case Maker::Opusenc: {
        std::vector<std::string> argv{"opusenc", "--quiet", "--picture", "3||||" + cover, "--title", kTitle, "--artist",
                                      "Alpha", "--artist", "Beta", "--album", kAlbum, "--date", kDate, "--genre", kGenre,
                                      "--comment", "COMMENT=" + kComment, "--comment", "TRACKNUMBER=4", "--comment",
                                      "TRACKTOTAL=12"};
        for (const std::string& comment : ChapterComments())
            argv.insert(argv.end(), {"--comment", comment});
        argv.insert(argv.end(), {tone, path});
        return Make(argv);
    }
    case Maker::MetaflacBackFirst:
    case Maker::MetaflacFrontFirst: {
        if (!Make({"flac", "-s", "-f", "-o", path, tone}))
            return false;
        const std::string back = table.File("back.png");
        if (!Make({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=32x24:rate=1",
                   "-frames:v", "1", back}))
            return false;
        // A back cover too, before or after the front one: the front one is
        // the one to read, wherever it is.
        std::vector<std::string> argv{"metaflac", "--remove-all-tags"};
        const std::vector<std::string> tags = MetaflacTags();
        argv.insert(argv.end(), tags.begin(), tags.end());
        const std::string front = "--import-picture-from=3||||" + cover, other = "--import-picture-from=4||||" + back;
        if (row.maker == Maker::MetaflacBackFirst)
            argv.insert(argv.end(), {other, front, path});
        else
            argv.insert(argv.end(), {front, other, path});
        return Make(argv);
    }
    case Maker::Vorbiscomment: {
        if (!Make({"oggenc", "-Q", "-o", path, tone}))
            return false;
        std::vector<std::string> argv{"vorbiscomment", "-w"};
        std::vector<std::string> comments{"TITLE=" + kTitle, "ARTIST=Alpha",        "ARTIST=Beta",
                                          "ALBUM=" + kAlbum, "DATE=" + kDate,       "GENRE=" + kGenre,
                                          "COMMENT=" + kComment, "TRACKNUMBER=4", "TRACKTOTAL=12",
                                          "METADATA_BLOCK_PICTURE=" + PictureBlockBase64()};
        const std::vector<std::string> chapters = ChapterComments();
        comments.insert(comments.end(), chapters.begin(), chapters.end());
        for (const std::string& comment : comments)
            argv.insert(argv.end(), {"-t", comment});
        argv.push_back(path);
        return Make(argv);
    }
    case Maker::FFmpegWav51:
        // WAVE_FORMAT_EXTENSIBLE with the 5.1 mask, and LIST/INFO tags.
        return Make({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone, "-channel_layout", "5.1", "-c:a",
                     "pcm_s16le", "-metadata", "title=" + kTitle, "-metadata", "artist=Alpha; Beta", "-metadata",
                     "album=" + kAlbum, "-metadata", "date=" + kDate, "-metadata", "genre=" + kGenre, "-metadata",
                     "comment=" + kComment, "-metadata", "track=4/12", path});
    case Maker::EyeD3: {
        if (!Make({"lame", "--quiet", "-b", "192", tone, path}))
            return false;
        if (!Make({"eyeD3", "-Q", "--to-v2.4", "-t", kTitle, "-a", "Alpha", "-A", kAlbum, "--recording-date", kDate,
                   "-G", kGenre, "-c", kComment, "-n", "4", "-N", "12", "--add-image", cover + ":FRONT_COVER", path}))
            return false;
        std::string times, names;
        for (const Mark& m : kMarks) {
            times += std::to_string(m.seconds) + " ";
            names += std::string(m.name) + " ";
        }
        return Make({"/usr/bin/python3", "-c", kEyeD3Chapters, path, times, names, std::to_string(kSeconds * 1000)});
    }
    }
    return false;
}

Table readTable;

class ReadRoundTrip : public ::testing::TestWithParam<ReadRow> {
protected:
    static void SetUpTestSuite()
    {
        if (!readTable.Start())
            return;
        std::string jobs;
        for (const ReadRow& row : kReadRows)
            if (MakeToolFile(row, readTable))
                jobs += Job(readTable.File(row.file), "#f", readTable.File(ReadExportName(row)),
                            TargetNamed(row.target).format);
        readTable.readings = RunProgram(*readTable.folder, jobs);
    }
    static void TearDownTestSuite() { readTable.Stop(); }
    void TearDown() override { readTable.NoteRow(); }

    void SetUp() override
    {
        if (!readTable.missing.empty()) {
            GTEST_SKIP() << readTable.missing << " is needed";
        }
    }
};

TEST_P(ReadRoundTrip, ProgramReadsAndExportsEverything)
{
    const ReadRow& row = GetParam();
    Expected x;
    x.sourceRate = row.rate;
    x.channels = row.channels;
    x.sourceFrames = static_cast<long long>(kSeconds) * row.rate;
    x.picture = row.picture;
    x.markers = row.markers;
    const std::string source = readTable.File(row.file);
    {
        // The oracles pass on the tool's own file: the harness is sound and
        // the fixture holds what the row says.
        SCOPED_TRACE("the tool's own file " + source);
        CheckFile(source, TargetNamed(row.sourceTarget), x);
    }
    auto read = readTable.readings.find(source);
    ASSERT_NE(read, readTable.readings.end()) << "the script did not read " << source;
    CheckProgramRead(read->second, x, row.markers);
    CheckExport(readTable.File(ReadExportName(row)), TargetNamed(row.target), x, readTable.readings);
}

void PrintTo(const ReadRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(ToolFiles, ReadRoundTrip, ::testing::ValuesIn(kReadRows),
                         [](const ::testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ table 3: files written back

// Files with what the tag fields do not show (more pictures than the
// artwork, MP4 items of their own, ID3 frames beyond the common ones) and
// float samples, saved over themselves as the window's Save does or as
// another format: what other programs see in them must be there after.
namespace writtenback {

enum class Maker { TwoPictureFlac, TwoPictureOgg, TwoPictureOpus, RichM4a, RichId3, HotFloatWav, InfoWav, TextAiff, SideFlac, FourWav, CommentFlac, TwoArtistWavPack, StereoCaf, V1OnlyMp3 };

// A needle the tool's output holds `count` times (0: at least once).
struct Sees {
    std::vector<std::string> tool; // the file's path goes last
    std::string needle;
    int count = 0;
};

struct Row {
    const char* name;
    Maker maker;
    const char* file;    // the tool's file
    const char* output;  // the same name for a save over the file
    const char* format;  // Scheme: a description, or a format name as the window's Save takes it
    const char* samples; // how ffmpeg gives the samples to compare ("s32le", "f32le"); nullptr for lossy
    std::vector<Sees> sees;
};

const std::vector<std::string> kPictures{"metaflac", "--list", "--block-type=PICTURE"};
const std::vector<std::string> kMutagen{"mutagen-inspect"};
const std::vector<std::string> kComments{"vorbiscomment", "-l"};
const std::vector<std::string> kAtoms{"AtomicParsley"}; // "-t" goes after the path
const std::vector<std::string> kCodec{"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0"};
const std::vector<std::string> kVersion1{"eyeD3", "-1"};
const std::vector<std::string> kLayout{"ffprobe", "-v", "error", "-show_entries", "stream=channel_layout", "-of",
                                       "csv=p=0"};

const Row kRows[] = {
    {"flac_saved_over_keeps_the_back_cover_cue_sheet_and_padding", Maker::TwoPictureFlac, "two-pictures.flac", "two-pictures.flac",
     "\"FLAC\"", "s32le",
     {{kPictures, "type: 3 (Cover (front))", 1}, {kPictures, "type: 4 (Cover (back))", 1}, {kPictures, "description: back", 1},
      {{"metaflac", "--show-tag=TITLE"}, "TITLE=" + kTitle, 1},
      {{"metaflac", "--export-cuesheet-to=-"}, "TRACK 02 AUDIO\n    INDEX 01 00:01:00\n", 1},
      {{"metaflac", "--list", "--block-type=PADDING"}, "type: 1 (PADDING)", 0}}},
    {"ogg_saved_over_keeps_the_back_cover", Maker::TwoPictureOgg, "two-pictures.ogg", "two-pictures.ogg",
     "\"Ogg Vorbis\"", nullptr, {{kComments, "METADATA_BLOCK_PICTURE=", 2}, {kComments, "TITLE=" + kTitle, 1}}},
    {"opus_as_flac_keeps_the_back_cover", Maker::TwoPictureOpus, "two-pictures.opus", "opus-pictures.flac",
     "(flac (bit-depth . 16))", nullptr,
     {{kPictures, "type: 3 (Cover (front))", 1}, {kPictures, "type: 4 (Cover (back))", 1}, {kPictures, "description: back", 1}}},
    {"m4a_saved_over_keeps_its_own_items", Maker::RichM4a, "items.m4a", "items.m4a", "(m4a (codec . alac))", "s32le",
     {{kMutagen, "----:com.apple.iTunes:MusicBrainz Track Id=MP4FreeForm(b'abc-123'", 1},
      {kMutagen, "----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN=MP4FreeForm(b'-3.20 dB'", 1},
      {kMutagen, "aART=Album Artist", 1}, {kMutagen, "\xC2\xA9lyr=la la la", 1}, {kMutagen, "\xC2\xA9nam=" + kTitle, 1},
      {kMutagen, "\xC2\xA9wrt=Composer", 1}, {kAtoms, "2 pieces of artwork", 1}}},
    {"mp3_saved_over_keeps_its_frames", Maker::RichId3, "frames.mp3", "frames.mp3", "\"MP3\"", nullptr,
     {{kMutagen, "TXXX=REPLAYGAIN_TRACK_GAIN=-3.20 dB", 1}, {kMutagen, "COMM==deu=Ein Kommentar", 1},
      {kMutagen, "USLT==eng=la la la", 1}, {kMutagen, "APIC=cover back, back (image/png", 1},
      {kMutagen, "TIT2=Caf\xC3\xA9", 1}, {kMutagen, "TALB=\xD0\x90\xD0\xBB\xD1\x8C\xD0\xB1\xD0\xBE\xD0\xBC", 1},
      {kMutagen, "TPOS=1/2", 1}, {kMutagen, "TCOM=Composer", 1}}},
    {"float_wav_saved_over_stays_float", Maker::HotFloatWav, "hot.wav", "hot.wav", "\"WAV\"", "f32le",
     {{kCodec, "pcm_f32le", 1}}},
    {"float_wav_as_caf_stays_float", Maker::HotFloatWav, "hot.wav", "hot.caf", "\"CAF\"", "f32le",
     {{kCodec, "pcm_f32be", 1}}},
    // The tags most tools write into WAV and AIFF files, which have no ID3 chunk.
    {"wav_info_list_as_mp3_keeps_the_tags", Maker::InfoWav, "info.wav", "info.mp3", "\"MP3\"", nullptr,
     {{kMutagen, "TIT2=" + kTitle, 1}, {kMutagen, "TPE1=Alpha", 1}, {kMutagen, "TALB=" + kAlbum, 1}}},
    {"aiff_text_chunks_as_mp3_keep_the_tags", Maker::TextAiff, "text.aiff", "text.mp3", "\"MP3\"", nullptr,
     {{kMutagen, "TIT2=" + kTitle, 1}, {kMutagen, "TPE1=Alpha", 1}, {kMutagen, "COMM==eng=" + kComment, 1}}},
    // Frames and comments beyond the common fields, under the names other
    // programs give them in the other form.
    {"mp3_frames_as_flac_become_comments", Maker::RichId3, "frames.mp3", "frames.flac", "\"FLAC\"", nullptr,
     {{{"metaflac", "--export-tags-to=-"}, "COMPOSER=Composer\n", 1},
      {{"metaflac", "--export-tags-to=-"}, "DISCNUMBER=1\nDISCTOTAL=2\n", 1},
      {{"metaflac", "--export-tags-to=-"}, "REPLAYGAIN_TRACK_GAIN=-3.20 dB\n", 1}}},
    {"flac_comments_as_mp3_become_frames", Maker::CommentFlac, "comments.flac", "comments.mp3", "\"MP3\"", nullptr,
     {{kMutagen, "TCOM=Composer\n", 1}, {kMutagen, "TPOS=1/2\n", 1}, {kMutagen, "TPE2=Band\n", 1},
      {kMutagen, "TXXX=REPLAYGAIN_TRACK_GAIN=-3.20 dB\n", 1}, {kMutagen, "TXXX=MOOD=calm / bright\n", 1}}},
    {"m4a_items_as_flac_become_comments", Maker::RichM4a, "items.m4a", "items.flac", "\"FLAC\"", "s32le",
     {{{"metaflac", "--export-tags-to=-"}, "COMPOSER=Composer\n", 1},
      {{"metaflac", "--export-tags-to=-"}, "ALBUMARTIST=Album Artist\n", 1},
      {{"metaflac", "--export-tags-to=-"}, "LYRICS=la la la\n", 1},
      {{"metaflac", "--export-tags-to=-"}, "MusicBrainz Track Id=abc-123\n", 1},
      {{"metaflac", "--export-tags-to=-"}, "REPLAYGAIN_TRACK_GAIN=-3.20 dB\n", 1}}},
    {"flac_comments_as_m4a_become_items", Maker::CommentFlac, "comments.flac", "comments.m4a", "(m4a (codec . alac))",
     "s32le",
     {{kMutagen, "\xC2\xA9wrt=Composer\n", 1}, {kMutagen, "aART=Band\n", 1}, {kMutagen, "disk=(1, 2)\n", 1},
      {kMutagen, "----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN=MP4FreeForm(b'-3.20 dB'", 1},
      {kMutagen, "----:com.apple.iTunes:MOOD=MP4FreeForm(b'calm'", 1},
      {kMutagen, "----:com.apple.iTunes:MOOD=MP4FreeForm(b'bright'", 1}}},
    // APE items with two values (NUL-separated) and items of their own.
    {"wavpack_saved_over_keeps_both_artists", Maker::TwoArtistWavPack, "two.wv", "two.wv", "\"WavPack\"", "s32le",
     {{kMutagen, "Artist=Alpha / Beta\n", 1}, {kMutagen, "Composer=Composer\n", 1}}},
    {"wavpack_items_as_flac_become_comments", Maker::TwoArtistWavPack, "two.wv", "two.flac", "\"FLAC\"", "s32le",
     {{{"metaflac", "--export-tags-to=-"}, "ARTIST=Alpha; Beta\n", 1},
      {{"metaflac", "--export-tags-to=-"}, "COMPOSER=Composer\n", 1}}},
    // Speakers other than FLAC's own for the channel count, in the comment
    // the flac tool reads and writes.
    {"flac_tool_5_1_side_as_wav_keeps_the_speakers", Maker::SideFlac, "side.flac", "side.wav", "\"WAV\"", "s32le",
     {{kLayout, "5.1(side)\n", 1}, {{"sndfile-info"}, "Channel Mask  : 0x60F", 1}}},
    {"wav_4_0_as_flac_keeps_the_speakers", Maker::FourWav, "four.wav", "four.flac", "\"FLAC\"", "s32le",
     {{kLayout, "4.0\n", 1}, {{"metaflac", "--export-tags-to=-"}, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x0107\n", 1}}},
    {"aiff_text_chunks_as_flac_keep_the_tags", Maker::TextAiff, "text.aiff", "text.flac", "\"FLAC\"", "s32le",
     {{{"metaflac", "--export-tags-to=-"}, "TITLE=" + kTitle + "\nARTIST=Alpha\nCOMMENT=" + kComment + "\n", 1}}},
    // A stereo CAF names its speakers in its layout chunk: saved over, it still does.
    {"stereo_caf_saved_over_keeps_its_layout", Maker::StereoCaf, "stereo.caf", "stereo.caf", "\"CAF\"", "s32le",
     {{kLayout, "stereo\n", 1}}},
    // A file with only an ID3v1 tag is read by it, and keeps it.
    {"id3v1_only_mp3_saved_over_keeps_the_tags", Maker::V1OnlyMp3, "v1-only.mp3", "v1-only.mp3", "\"MP3\"", nullptr,
     {{kVersion1, "title: Old title\n", 1}, {kVersion1, "artist: Alpha\n", 1}, {kMutagen, "TIT2=Old title\n", 1}}},
    {"id3v1_only_mp3_as_flac_keeps_the_tags", Maker::V1OnlyMp3, "v1-only.mp3", "v1-only.flac", "\"FLAC\"", nullptr,
     {{{"metaflac", "--export-tags-to=-"}, "TITLE=Old title\nALBUM=Old album\nARTIST=Alpha\n", 1}}},
    // Another program's ENCODER gives way to ours.
    {"flac_saved_over_names_one_encoder", Maker::CommentFlac, "encoded.flac", "encoded.flac", "\"FLAC\"", "s32le",
     {{{"metaflac", "--export-tags-to=-"}, "ENCODER=", 1}}},
    // Tags beyond the common fields reach APE items under the keys APE
    // readers know.
    {"mp3_frames_as_wavpack_become_items", Maker::RichId3, "frames.mp3", "frames.wv", "\"WavPack\"", nullptr,
     {{kMutagen, "Composer=Composer\n", 1}, {kMutagen, "Disc=1/2\n", 1},
      {kMutagen, "REPLAYGAIN_TRACK_GAIN=-3.20 dB\n", 1}}},
    {"flac_comments_as_wavpack_become_items", Maker::CommentFlac, "comments.flac", "comments.wv", "\"WavPack\"",
     "s32le",
     {{kMutagen, "Composer=Composer\n", 1}, {kMutagen, "Album Artist=Band\n", 1}, {kMutagen, "Disc=1/2\n", 1},
      {kMutagen, "REPLAYGAIN_TRACK_GAIN=-3.20 dB\n", 1}, {kMutagen, "MOOD=calm / bright\n", 1}}},
    {"m4a_items_as_wavpack_become_items", Maker::RichM4a, "items.m4a", "items.wv", "\"WavPack\"", "s32le",
     {{kMutagen, "Composer=Composer\n", 1}, {kMutagen, "Album Artist=Album Artist\n", 1},
      {kMutagen, "Lyrics=la la la\n", 1}, {kMutagen, "MusicBrainz Track Id=abc-123\n", 1}}},
};

// A PICTURE block of the cover, base64, with its type and description.
std::string PictureComment(uint32_t type, const std::string& description)
{
    const char* const script = R"(import base64, struct, sys
data = open(sys.argv[1], "rb").read()
desc = sys.argv[3].encode()
block = struct.pack(">I", int(sys.argv[2])) + struct.pack(">I", 9) + b"image/png" + struct.pack(">I", len(desc)) + desc
block += struct.pack(">IIIII", 64, 48, 24, 0, len(data)) + data
sys.stdout.write(base64.b64encode(block).decode())
)";
    return RunTool({"/usr/bin/python3", "-c", script, CoverPath(), std::to_string(type), description}).out;
}

// The MP4 items that mutagen writes and the program's tag fields do not hold.
const char* const kMP4Items = R"(import sys
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
f = MP4(sys.argv[1])
cover = open(sys.argv[2], "rb").read()
f["covr"] = [MP4Cover(cover, MP4Cover.FORMAT_PNG), MP4Cover(cover, MP4Cover.FORMAT_PNG)]
f["----:com.apple.iTunes:MusicBrainz Track Id"] = [MP4FreeForm(b"abc-123")]
f["----:com.apple.iTunes:REPLAYGAIN_TRACK_GAIN"] = [MP4FreeForm(b"-3.20 dB")]
f["aART"] = ["Album Artist"]
f["\xa9lyr"] = ["la la la"]
f["\xa9wrt"] = ["Composer"]
f.save()
)";

// ID3v2.4 frames in Latin-1, UTF-16 and UTF-8, a comment in German, lyrics
// and a back cover besides the front one.
const char* const kID3Frames = R"(import sys
from mutagen.id3 import ID3, TIT2, TALB, TPE1, TPOS, TCOM, TXXX, COMM, USLT, APIC
t = ID3()
cover = open(sys.argv[2], "rb").read()
t.add(TIT2(encoding=0, text=["Caf\xe9"]))
t.add(TPE1(encoding=1, text=["Artist"]))
t.add(TALB(encoding=3, text=["\u0410\u043b\u044c\u0431\u043e\u043c"]))
t.add(TPOS(encoding=3, text=["1/2"]))
t.add(TCOM(encoding=3, text=["Composer"]))
t.add(TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text=["-3.20 dB"]))
t.add(COMM(encoding=3, lang="deu", desc="", text=["Ein Kommentar"]))
t.add(USLT(encoding=3, lang="eng", desc="", text="la la la"))
t.add(APIC(encoding=3, mime="image/png", type=3, desc="front", data=cover))
t.add(APIC(encoding=3, mime="image/png", type=4, desc="back", data=cover))
t.save(sys.argv[1], v2_version=4)
)";

bool MakeFile(const Row& row, const Table& table)
{
    const std::string path = table.File(row.file);
    const std::string tone = table.File(std::string("tone-") + row.name + ".wav");
    if (!MakeTone(tone, 44100, 2))
        return false;
    const std::string& cover = CoverPath();
    switch (row.maker) {
    case Maker::TwoPictureFlac: {
        // A CD's cue sheet, its second track a second in.
        const std::string sheet = table.File("two-tracks.cue");
        PNTest::WriteFile(sheet, "FILE \"tone.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                 "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n");
        return Make({"flac", "-s", "-f", "-o", path, tone}) &&
               Make({"metaflac", "--set-tag=TITLE=" + kTitle, "--import-picture-from=3||||" + cover,
                     "--import-picture-from=4||back||" + cover, "--import-cuesheet-from=" + sheet, path});
    }
    case Maker::TwoPictureOgg:
        return Make({"oggenc", "-Q", "-o", path, tone}) &&
               Make({"vorbiscomment", "-w", "-t", "TITLE=" + kTitle, "-t",
                     "METADATA_BLOCK_PICTURE=" + PictureComment(3, "front"), "-t",
                     "METADATA_BLOCK_PICTURE=" + PictureComment(4, "back"), path});
    case Maker::TwoPictureOpus:
        return Make({"opusenc", "--quiet", "--picture", "3||||" + cover, "--picture", "4||back||" + cover, "--title",
                     kTitle, tone, path});
    case Maker::RichM4a:
        return Make({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone, "-c:a", "alac", "-metadata",
                     "title=" + kTitle, path}) &&
               Make({"/usr/bin/python3", "-c", kMP4Items, path, cover});
    case Maker::RichId3:
        return Make({"lame", "--quiet", "-b", "192", tone, path}) &&
               Make({"/usr/bin/python3", "-c", kID3Frames, path, cover});
    case Maker::InfoWav:
        return Make({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone, "-c:a", "pcm_s16le", "-metadata",
                     "title=" + kTitle, "-metadata", "artist=Alpha", "-metadata", "album=" + kAlbum, path});
    case Maker::TextAiff:
        // NAME, AUTH and ANNO chunks.
        return Make({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone, "-metadata", "title=" + kTitle, "-metadata",
                     "author=Alpha", "-metadata", "comment=" + kComment, path});
    case Maker::SideFlac: {
        const std::string side = table.File("side-tool.wav");
        return Make({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone, "-af",
                     "pan=5.1(side)|c0=c0|c1=c1|c2=c0|c3=c1|c4=c0|c5=c1", "-c:a", "pcm_s16le", side}) &&
               Make({"flac", "-s", "-f", "-o", path, side});
    }
    case Maker::FourWav:
        return Make({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone, "-af", "pan=4.0|c0=c0|c1=c1|c2=c0|c3=c1",
                     "-c:a", "pcm_s16le", path});
    case Maker::CommentFlac:
        // MOOD twice: one frame with two values; an ENCODER of another program.
        return Make({"flac", "-s", "-f", "-o", path, tone}) &&
               Make({"metaflac", "--set-tag=TITLE=" + kTitle, "--set-tag=COMPOSER=Composer", "--set-tag=DISCNUMBER=1",
                     "--set-tag=DISCTOTAL=2", "--set-tag=ALBUMARTIST=Band", "--set-tag=REPLAYGAIN_TRACK_GAIN=-3.20 dB",
                     "--set-tag=MOOD=calm", "--set-tag=MOOD=bright", "--set-tag=ENCODER=a tool", path});
    case Maker::TwoArtistWavPack:
        return Make({"wavpack", "-q", "-y", tone, "-o", path}) &&
               Make({"/usr/bin/python3", "-c",
                     "import sys\nfrom mutagen.wavpack import WavPack\nf = WavPack(sys.argv[1])\n"
                     "f['Title'] = sys.argv[2]\nf['Artist'] = ['Alpha', 'Beta']\nf['Composer'] = 'Composer'\nf.save()\n",
                     path, kTitle});
    case Maker::HotFloatWav:
        // Float samples up to 4 times full scale, which only float holds.
        return Make({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone, "-af", "volume=8", "-c:a", "pcm_f32le",
                     path});
    case Maker::V1OnlyMp3:
        return Make({"lame", "--quiet", "-b", "192", tone, path}) &&
               Make({"id3", "-t", "Old title", "-a", "Alpha", "-A", "Old album", path});
    case Maker::StereoCaf:
        return Make({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone, "-c:a", "pcm_s16be", "-channel_layout",
                     "stereo", path});
    }
    return false;
}

// The decoded samples, as ffmpeg gives them.
std::string DecodedSamples(const std::string& path, const char* form)
{
    return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", form, "-"}).out;
}

std::string Before(const Row& row) { return std::string("before-") + row.name + "-" + row.file; }

Table table;

class WrittenBack : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite()
    {
        if (!table.Start())
            return;
        std::string jobs;
        for (const Row& row : kRows) {
            const std::string path = table.File(row.file);
            if (access(path.c_str(), F_OK) != 0 && !MakeFile(row, table))
                continue;
            // A copy as the tool made it, for the rows after a save over it.
            Make({"cp", path, table.File(Before(row))});
        }
        for (const Row& row : kRows)
            jobs += Job(table.File(row.file), "#f", table.File(row.output), row.format);
        table.readings = RunProgram(*table.folder, jobs);
    }
    static void TearDownTestSuite() { table.Stop(); }
    void TearDown() override { table.NoteRow(); }

    void SetUp() override
    {
        if (!table.missing.empty()) {
            GTEST_SKIP() << table.missing << " is needed";
        }
    }
};

TEST_P(WrittenBack, OtherProgramsSeeWhatTheFileHeld)
{
    const Row& row = GetParam();
    const std::string before = table.File(Before(row)), after = table.File(row.output);
    ASSERT_EQ(table.readings[after].exported, "ok");
    // A file saved over: the tool's file shows the same, so the fixture holds
    // what the row says.
    std::vector<std::string> paths{after};
    if (std::string(row.output) == row.file)
        paths.insert(paths.begin(), before);
    for (const Sees& sees : row.sees) {
        for (const std::string& path : paths) {
            std::vector<std::string> argv = sees.tool;
            argv.push_back(path);
            if (argv.front() == "AtomicParsley")
                argv.push_back("-t");
            const std::string shown = RunTool(argv).out;
            int count = 0;
            for (size_t at = shown.find(sees.needle); at != std::string::npos; at = shown.find(sees.needle, at + 1))
                ++count;
            if (sees.count > 0)
                EXPECT_EQ(count, sees.count) << sees.tool.front() << " on " << path << " shows \"" << sees.needle
                                             << "\" " << count << " times:\n" << shown;
            else
                EXPECT_GT(count, 0) << sees.tool.front() << " on " << path << " lacks \"" << sees.needle << "\":\n"
                                    << shown;
        }
    }
    if (row.samples) {
        const std::string samples = DecodedSamples(before, row.samples);
        EXPECT_FALSE(samples.empty());
        EXPECT_TRUE(DecodedSamples(after, row.samples) == samples) << "the samples differ from the tool's file";
    }
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(ToolFiles, WrittenBack, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace writtenback

} // namespace roundtrip
} // namespace
