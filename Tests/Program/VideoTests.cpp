// A movie as a user edits its sound in the real program: the picture shows in
// a video window that follows the cursor, the option that makes the picture
// follow the sound's edits changes which frame a position shows, and File ›
// Export Movie... writes the movie with the edited sound, checked with ffprobe
// and ffmpeg's own measurements.

#include "Program/support/ProgramSession.h"
#include "Support/Pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::RunToolQuietly;
using PNTest::WaitUntil;

constexpr int kMovieDocWidth = 800;
constexpr int kMovieDocHeight = 600;
constexpr double kMovieSeconds = 4.0;
// The picture is the test pattern for the first half and plain blue after.
constexpr double kMovieBlueFrom = 2.0;
// The video window's tool bar band above the picture.
constexpr int kMovieToolbarBand = 40;

bool HaveMovieTools()
{
    for (const char* tool : {"Xvfb", "xdotool", "ffmpeg", "ffprobe", "openbox"})
        if (!PNTest::HaveTool(tool))
            return false;
    return true;
}

// H.264 and AAC: the test pattern, then blue, under a quiet sine; by default
// two seconds of each and four of sound.
bool MakeMovie(const std::string& path, const std::string& pattern = "2", const std::string& blue = "2",
               const std::string& sound = "4")
{
    const std::string failure =
        PNTest::MakeFixture({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + pattern,
                             "-f", "lavfi", "-i", "color=c=blue:size=320x240:rate=25:duration=" + blue, "-f", "lavfi",
                             "-i", "sine=frequency=440:sample_rate=44100:duration=" + sound, "-filter_complex",
                             "[0:v][1:v]concat=n=2:v=1:a=0[v];[2:a]volume=-12dB[a]", "-map", "[v]", "-map", "[a]",
                             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a", "128k",
                             path});
    EXPECT_EQ(failure, "");
    return failure.empty();
}

// The share of blue pixels in the picture part of the video window.
double BlueShare(const std::vector<uint8_t>& shot, const ProgramSession::Geometry& client)
{
    int blue = 0, all = 0;
    for (int y = client.y + kMovieToolbarBand + 10; y < client.y + client.height - 10; y += 2)
        for (int x = client.x + 10; x < client.x + client.width - 10; x += 2) {
            if (x < 0 || y < 0 || x >= ProgramSession::kScreenWidth || y >= ProgramSession::kScreenHeight)
                continue;
            ++all;
            blue += ProgramSession::IsBlue(ProgramSession::Pixel(shot, x, y));
        }
    return all ? double(blue) / all : 0.0;
}

// Distinct colours there: the test pattern has many, an empty window one.
int ColourCount(const std::vector<uint8_t>& shot, const ProgramSession::Geometry& client)
{
    std::vector<bool> seen(4096);
    int count = 0;
    for (int y = client.y + kMovieToolbarBand + 10; y < client.y + client.height - 10; y += 3)
        for (int x = client.x + 10; x < client.x + client.width - 10; x += 3) {
            if (x < 0 || y < 0 || x >= ProgramSession::kScreenWidth || y >= ProgramSession::kScreenHeight)
                continue;
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            const int key = (p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4);
            if (!seen[size_t(key)]) {
                seen[size_t(key)] = true;
                ++count;
            }
        }
    return count;
}

// A stream's field as ffprobe prints it (empty when there is none).
std::string ProbeStream(const std::string& path, const std::string& stream, const std::string& entries)
{
    std::string out = RunTool({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                               "stream=" + entries, "-of", "default=noprint_wrappers=1:nokey=1", path})
                          .out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A stream's duration in seconds, as ffprobe reads it.
double StreamSeconds(const std::string& path, const std::string& stream)
{
    return std::atof(ProbeStream(path, stream, "duration").c_str());
}

// The RMS level of the sound in dBFS, by ffmpeg's astats.
double RmsLevel(const std::string& path)
{
    PNTest::ToolOptions options;
    options.errorsToOutput = true;
    const std::string out = PNTest::RunToolWith({"ffmpeg", "-hide_banner", "-nostats", "-i", path, "-map", "0:a:0",
                                                 "-af", "astats=measure_perchannel=none", "-f", "null", "-"},
                                                options)
                                .out;
    std::vector<std::string> match;
    static const PNTest::Pattern level(R"(RMS level dB: (-?[0-9.]+))");
    return level.Search(out, &match) ? std::atof(match[1].c_str()) : 0.0;
}

// The mean blue-minus-red of the movie's frame at a time: large for blue,
// small for the test pattern.
double FrameBlueness(const std::string& path, double seconds, const std::string& scratch)
{
    const std::string frame = scratch + "/frame.rgb";
    if (RunToolQuietly({"ffmpeg", "-y", "-ss", std::to_string(seconds), "-i", path, "-frames:v", "1", "-f",
                        "rawvideo", "-pix_fmt", "rgb24", frame})
            .exitCode != 0)
        return 0;
    const std::string bytes = PNTest::ReadFile(frame);
    double sum = 0;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3)
        sum += double(uint8_t(bytes[i + 2])) - double(uint8_t(bytes[i]));
    return bytes.empty() ? 0 : sum / double(bytes.size() / 3);
}

// Where the sound is drawn, left to right: the first and last blue pixel of
// the row of the wave view that has the most (the wave's band). The overview
// strip above it draws its own line across the whole window.
std::pair<int, int> WaveExtent(const std::vector<uint8_t>& shot)
{
    int bestRow = -1, bestCount = 0;
    for (int y = kMovieDocHeight * 4 / 10; y < kMovieDocHeight * 9 / 10; ++y) {
        int count = 0;
        for (int x = 0; x < kMovieDocWidth; ++x)
            count += ProgramSession::IsBlue(ProgramSession::Pixel(shot, x, y));
        if (count > bestCount) {
            bestCount = count;
            bestRow = y;
        }
    }
    std::pair<int, int> extent{-1, -1};
    for (int x = 0; bestRow >= 0 && x < kMovieDocWidth; ++x)
        if (ProgramSession::IsBlue(ProgramSession::Pixel(shot, x, bestRow))) {
            if (extent.first < 0)
                extent.first = x;
            extent.second = x;
        }
    return extent;
}

struct MovieSession {
    ProgramSession& session;
    std::string document;
    // The sound's first and last pixel on the screen.
    std::pair<int, int> wave{-1, -1};
    std::string video;
    ProgramSession::Geometry client;
    int exports = 0;

    int XAtShare(double share) const { return wave.first + int(share * (wave.second - wave.first)); }

    // Clicks the waveform at a share of the sound's length: the cursor goes there.
    void ClickAtShare(double share) const { ProgramSession::Click(XAtShare(share), kMovieDocHeight / 2); }

    // The picture settles on blue (or on the pattern) within the limit. The
    // window is measured at each look: the first picture gives it the movie's
    // proportions, which a slow program does after the window was placed.
    bool Shows(bool blue, const std::string& name)
    {
        return WaitUntil(
            [&] {
                client = ProgramSession::ClientGeometry(video);
                const std::vector<uint8_t> shot = session.Screenshot(name);
                const double share = BlueShare(shot, client);
                return blue ? share > 0.9 : (share < 0.5 && ColourCount(shot, client) >= 6);
            },
            std::chrono::seconds(30));
    }

    // The document window at the screen's corner, the video window beside it
    // (as its picture shows the cursor at 0, the pattern) and the wave drawn.
    void Open()
    {
        document = session.WaitForWindow("^clip\\.mp4");
        ASSERT_FALSE(document.empty()) << session.Log();
        RunToolQuietly({"xdotool", "windowsize", "--sync", document, std::to_string(kMovieDocWidth),
                        std::to_string(kMovieDocHeight)});
        RunToolQuietly({"xdotool", "windowmove", "--sync", document, "0", "0"});
        video = session.WaitForWindow("^Video$");
        ASSERT_FALSE(video.empty()) << session.Log();
        RunToolQuietly({"xdotool", "windowmove", "--sync", video, "820", "0"});
        ASSERT_TRUE(WaitUntil([&] { return ProgramSession::SettledGeometry(video).x >= kMovieDocWidth; }));
        client = ProgramSession::SettledGeometry(video);
        ASSERT_GT(client.height, kMovieToolbarBand + 40) << client;
        ASSERT_TRUE(session.WaitUntilDrawn(document, "1-opened")) << session.Log();
        ASSERT_TRUE(WaitUntil([&] {
            wave = WaveExtent(session.Screenshot("1-opened"));
            return wave.second - wave.first > kMovieDocWidth / 2;
        })) << wave.first << " to " << wave.second;
        EXPECT_TRUE(Shows(false, "2-pattern-at-start")) << session.Log();
    }

    // File › Export Movie... (the menu's seventh entry), the name typed into
    // its panel.
    bool ExportMovie(const std::string& path)
    {
        std::vector<std::string> keys(7, "Down");
        keys.push_back("Return");
        if (!session.Menu(document, keys))
            return false;
        const std::string panel = session.WaitForWindow("^Export Movie$");
        if (panel.empty() || !session.WaitUntilTakesInput(panel, true))
            return false;
        session.Screenshot("export-panel-" + std::to_string(++exports));
        if (!ProgramSession::TypeLocation(panel, path, {{"ctrl+a"}}))
            return false;
        return WaitUntil([&] { return !ProbeStream(path, "a:0", "codec_name").empty(); });
    }
};

// Each case runs the real program in a scratch folder of its own, kept when
// the case fails.
class ProgramVideo : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveMovieTools()) {
            GTEST_SKIP() << "Xvfb, xdotool, openbox, ffmpeg and ffprobe are needed";
        }
    }

    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep{scratch};
};

TEST_F(ProgramVideo, AMovieShowsItsPictureAtTheCursorAndExportsWithTheEditedSound)
{
    const std::string movie = scratch / "clip.mp4";
    ASSERT_TRUE(MakeMovie(movie));
    const double sourceLevel = RmsLevel(movie);
    ASSERT_LT(sourceLevel, -20.0);

    ProgramSession session(scratch.Path(), {"video"});
    ASSERT_TRUE(session.HasDisplay());
    session.Start({movie});
    MovieSession m{session, {}, {}, {}};
    m.Open();
    if (testing::Test::HasFatalFailure())
        return;

    // The picture follows the cursor: blue late in the movie, the pattern early.
    m.ClickAtShare(0.8);
    EXPECT_TRUE(m.Shows(true, "3-blue-at-cursor")) << session.Log();
    m.ClickAtShare(0.2);
    EXPECT_TRUE(m.Shows(false, "4-pattern-at-cursor")) << session.Log();

    // Cut the first 40 % of the sound: a drag from the left edge.
    ProgramSession::Drag(m.XAtShare(0.01), kMovieDocHeight / 2, m.XAtShare(0.4), kMovieDocHeight / 2);
    session.Screenshot("5-selected");
    ProgramSession::Keys(m.document, {"ctrl+x"});
    std::vector<std::string> cut;
    static const PNTest::Pattern cutLine(R"(Cut: \(\(\((\d+) \. (\d+)\)\))");
    std::string log;
    ASSERT_TRUE(WaitUntil([&] { return cutLine.Search(log = session.Log(), &cut); })) << log;
    const double cutSeconds = double(std::stol(cut[2]) - std::stol(cut[1])) / 44100.0;
    ASSERT_GT(cutSeconds, 1.0);
    ASSERT_LT(cutSeconds, kMovieBlueFrom);
    const double leftSeconds = kMovieSeconds - cutSeconds;
    // The shorter sound is drawn either narrower or spread over the view again.
    const auto before = m.wave;
    WaitUntil([&] { return (m.wave = WaveExtent(session.Screenshot("5-cut"))) != before; },
              std::chrono::seconds(5));
    ASSERT_GT(m.wave.second - m.wave.first, kMovieDocWidth / 4);

    // Without the option, a position shows the movie's own time: before the
    // blue begins, the pattern; with it, the time the cut moved there: blue.
    const double between = kMovieBlueFrom - cutSeconds / 2;
    m.ClickAtShare(between / leftSeconds);
    EXPECT_TRUE(m.Shows(false, "6-cut-own-time")) << session.Log();

    // Export: the picture copied as it was, as long as the edited (shorter) sound.
    const std::string copied = scratch / "copied.mp4";
    ASSERT_TRUE(m.ExportMovie(copied)) << session.Log();
    EXPECT_EQ("h264", ProbeStream(copied, "v:0", "codec_name"));
    EXPECT_EQ("aac", ProbeStream(copied, "a:0", "codec_name"));
    EXPECT_NEAR(leftSeconds, StreamSeconds(copied, "a:0"), 0.1);
    EXPECT_NEAR(leftSeconds, StreamSeconds(copied, "v:0"), 0.15);
    EXPECT_NEAR(sourceLevel, RmsLevel(copied), 1.0);
    EXPECT_LT(FrameBlueness(copied, between, scratch.Path()), 40.0);

    // View › Video Edits Follow Audio Edits (fifth menu, fourth entry): the
    // same position now shows the frame the cut moved there, blue.
    ASSERT_TRUE(session.Menu(m.document, {"Right", "Right", "Right", "Right", "Down", "Down", "Down", "Down", "Return"}))
        << session.Log();
    EXPECT_TRUE(m.Shows(true, "7-follows-edits")) << session.Log();

    // Its export cuts the picture with the sound.
    const std::string edited = scratch / "edited.mp4";
    ASSERT_TRUE(m.ExportMovie(edited)) << session.Log();
    EXPECT_EQ("aac", ProbeStream(edited, "a:0", "codec_name"));
    EXPECT_FALSE(ProbeStream(edited, "v:0", "codec_name").empty());
    EXPECT_NEAR(leftSeconds, StreamSeconds(edited, "a:0"), 0.1);
    EXPECT_NEAR(leftSeconds, StreamSeconds(edited, "v:0"), 0.15);
    EXPECT_NEAR(sourceLevel, RmsLevel(edited), 1.0);
    EXPECT_GT(FrameBlueness(edited, between, scratch.Path()), 100.0);

    // The source movie is as it was, and nothing else was left beside it.
    EXPECT_NEAR(kMovieSeconds, StreamSeconds(movie, "a:0"), 0.1);
    EXPECT_NEAR(kMovieSeconds, StreamSeconds(movie, "v:0"), 0.1);
    EXPECT_EQ((std::vector<std::string>{"clip.mp4", "copied.mp4", "edited.mp4"}),
              [&] {
                  std::vector<std::string> movies;
                  for (const std::string& name : PNTest::FolderEntries(scratch.Path()))
                      if (name.find(".mp4") != std::string::npos)
                          movies.push_back(name);
                  return movies;
              }());
    session.Kill();
}

// A movie whose sound goes on half a second after its picture, which ends in
// 0.4 s of blue: the cursor in the last frames, past the last one (the last
// picture stays), and back and forth between the end and earlier times, each
// after a seek or while the end is cached. Which picture each time shows,
// ffmpeg says.
TEST_F(ProgramVideo, ThePictureFollowsTheCursorToTheMoviesEndPastItAndBack)
{
    const std::string movie = scratch / "clip.mp4";
    ASSERT_TRUE(MakeMovie(movie, "3.6", "0.4", "4.5"));
    const double sound = StreamSeconds(movie, "a:0");
    ASSERT_NEAR(sound, 4.5, 0.05);
    // A time inside the last frame for ffmpeg's seek, which skips a frame
    // that begins before the time asked for.
    const double lastFrame = StreamSeconds(movie, "v:0") - 0.05;
    ASSERT_NEAR(lastFrame, 3.95, 0.05);

    ProgramSession session(scratch.Path(), {"video-end"});
    ASSERT_TRUE(session.HasDisplay());
    session.Start({movie});
    MovieSession m{session, {}, {}, {}};
    m.Open();
    if (testing::Test::HasFatalFailure())
        return;

    struct Case {
        const char* name;
        double share; // of the sound, where the cursor is clicked
        bool blue;
    };
    const Case cases[] = {
        {"the last frames", 0.86, true},
        {"early", 0.2, false},
        {"past the last frame", 0.97, true},
        {"back from past the end", 0.5, false},
        {"past the end again", 0.95, true},
        {"back to the second before the blue", 0.75, false},
        {"the last frames again", 0.88, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double seconds = std::min(c.share * sound, lastFrame);
        EXPECT_EQ(c.blue, FrameBlueness(movie, seconds, scratch.Path()) > 100.0) << "ffmpeg's frame at " << seconds;
        m.ClickAtShare(c.share);
        EXPECT_TRUE(m.Shows(c.blue, std::string("end-") + std::to_string(&c - cases))) << session.Log();
    }
    // Reaching the end of the movie is no decoding failure.
    EXPECT_EQ(session.Log().find("ReceiveFrame failed"), std::string::npos) << session.Log();
    session.Kill();
}

// The menu bar's height at the top of a document window's client area
// (GTK's menu bar at 96 dpi is 26 pixels high).
constexpr int kMenuBarBand = 30;

bool Overlap(const ProgramSession::Geometry& a, const ProgramSession::Geometry& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Under a window manager the video window never covers its document's menu
// bar: where the screen has room beside the document it opens there, clear
// of the whole window; where it has none (the document as wide as the
// screen, or as it first opens, centred and wide) it opens below the menus.
// Reopened each time from View › Video Edits Follow Audio Edits (fifth menu,
// fourth entry), which shows the window. Where windows are, xwininfo and
// xdotool say.
TEST_F(ProgramVideo, TheVideoWindowLeavesItsDocumentsMenusUncovered)
{
    const std::string movie = scratch / "clip.mp4";
    ASSERT_TRUE(MakeMovie(movie));
    ProgramSession session(scratch.Path(), {"video-place", true});
    ASSERT_TRUE(session.Ready());
    session.Start({movie});
    const std::string document = session.WaitForWindow("^clip\\.mp4");
    ASSERT_FALSE(document.empty()) << session.Log();

    struct Case {
        const char* name;
        int width, height; // the document's, placed at the screen's corner; 0: as it opened
        bool beside;       // clear of the whole document window
    };
    const Case cases[] = {
        {"as opened", 0, 0, false},
        {"room at the right", 700, 500, true},
        {"no room beside", ProgramSession::kScreenWidth - 10, 700, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.width > 0) {
            RunToolQuietly({"xdotool", "windowsize", "--sync", document, std::to_string(c.width),
                            std::to_string(c.height)});
            RunToolQuietly({"xdotool", "windowmove", "--sync", document, "0", "0"});
            ASSERT_TRUE(WaitUntil([&] {
                const ProgramSession::Geometry g = ProgramSession::SettledGeometry(document);
                return g.width == c.width && g.x < 10 && g.y < 40;
            })) << ProgramSession::ClientGeometry(document);
            ASSERT_TRUE(session.Menu(document, {"Right", "Right", "Right", "Right", "Down", "Down", "Down", "Down",
                                                "Return"}))
                << session.Log();
        }
        const std::string video = session.WaitForWindow("^Video$");
        ASSERT_FALSE(video.empty()) << session.Log();
        ProgramSession::SettledGeometry(video);
        const ProgramSession::Geometry videoFrame = ProgramSession::GeometryOf(video);
        const ProgramSession::Geometry client = ProgramSession::SettledGeometry(document);
        const ProgramSession::Geometry menuBar{client.x, client.y, client.width, kMenuBarBand};
        session.Screenshot(std::string("placed-") + std::to_string(&c - cases));
        EXPECT_FALSE(Overlap(videoFrame, menuBar)) << "the video window " << videoFrame << " covers the menu bar "
                                                    << menuBar;
        if (c.beside) {
            EXPECT_FALSE(Overlap(videoFrame, ProgramSession::GeometryOf(document)))
                << "the video window " << videoFrame << " is not beside the document " << client;
        }
        EXPECT_GT(ProgramSession::ClientGeometry(video).height, kMovieToolbarBand + 40) << "the picture has no room";
        ASSERT_TRUE(ProgramSession::RequestClose(video));
        ASSERT_TRUE(WaitUntil([&] { return ProgramSession::FindWindow("^Video$").empty(); })) << session.Log();
    }
    session.Kill();
}

// The entries the Open panel's file list shows: bands of rows with dark text
// or the selection's blue in the name column, below the column titles.
int ListedEntries(const std::vector<uint8_t>& shot, const ProgramSession::Geometry& panel)
{
    int entries = 0;
    bool inRow = false;
    for (int y = panel.y + 72; y < panel.y + panel.height - 140; ++y) {
        bool content = false;
        for (int x = panel.x + 170; x < panel.x + 600 && !content; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            content = ProgramSession::IsBlue(p) || (p[0] < 110 && p[1] < 110 && p[2] < 110);
        }
        entries += content && !inRow;
        inRow = content;
    }
    return entries;
}

TEST_F(ProgramVideo, TheOpenPanelListsMoviesAndOffersAllFiles)
{
    const std::string media = scratch / "media";
    std::filesystem::create_directory(media);
    ASSERT_TRUE(MakeMovie(media + "/clip.mp4"));
    PNTest::WriteFile(media + "/notes.txt", "not a sound\n");

    ProgramSession session(scratch.Path(), {"open-panel"});
    ASSERT_TRUE(session.HasDisplay());
    session.Start({media + "/clip.mp4"});
    const std::string document = session.WaitForWindow("^clip\\.mp4");
    ASSERT_FALSE(document.empty()) << session.Log();
    ProgramSession::Keys(document, {"ctrl+o"});
    const std::string panel = session.WaitForWindow("^Open$");
    ASSERT_FALSE(panel.empty()) << session.Log();
    const ProgramSession::Geometry g = ProgramSession::SettledGeometry(panel);

    // The pointer out of the list, where it would read as an entry.
    RunToolQuietly({"xdotool", "mousemove", "--sync", "5", std::to_string(ProgramSession::kScreenHeight - 5)});
    // The first filter shows what opens, the movie among it; the text file not.
    int listed = 0;
    EXPECT_TRUE(WaitUntil([&] { return (listed = ListedEntries(session.Screenshot("open-1-audio"), g)) == 1; }))
        << listed << " entries";
    // The filter's list ends with the movie types and "All files": the last
    // entry shows every file. Keys go to the list once it is drawn (what
    // lay there before is gone); End shows as the highlight moving.
    ProgramSession::Geometry popup;
    const auto redrawn = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        for (int y = popup.y; y < popup.y + popup.height; ++y)
            for (int x = popup.x; x < popup.x + popup.width; ++x)
                if (!std::equal(ProgramSession::Pixel(a, x, y), ProgramSession::Pixel(a, x, y) + 3,
                                ProgramSession::Pixel(b, x, y)))
                    return true;
        return false;
    };
    std::vector<uint8_t> shown = session.Screenshot("open-2-before-filters");
    ProgramSession::Click(g.x + g.width - 80, g.y + g.height - 71);
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<unsigned long> menus = ProgramSession::OpenMenus();
        if (menus.empty())
            return false;
        popup = ProgramSession::ClientGeometry(std::to_string(menus.back()));
        std::vector<uint8_t> now = session.Screenshot("open-2-filters");
        if (!redrawn(now, shown))
            return false;
        shown = std::move(now);
        return true;
    })) << "the filter's list did not open";
    RunToolQuietly({"xdotool", "key", "End"});
    EXPECT_TRUE(WaitUntil([&] { return redrawn(session.Screenshot("open-2-filters"), shown); }))
        << "End moved nothing in the filter's list";
    RunToolQuietly({"xdotool", "key", "Return"});
    ASSERT_TRUE(WaitUntil([] { return ProgramSession::OpenMenus().empty(); })) << "Return left the list open";
    EXPECT_TRUE(WaitUntil([&] { return (listed = ListedEntries(session.Screenshot("open-3-all-files"), g)) == 2; }))
        << listed << " entries";
    ProgramSession::Keys(panel, {"Escape"});
    session.Kill();
}

} // namespace
