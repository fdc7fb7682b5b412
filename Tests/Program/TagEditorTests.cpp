// A file's tags in the real program: the toolbar's info button shows the
// file's properties with its tags, and its Edit Tags entry opens the editor,
// where every tag and the artwork are changed as one step. Save writes them
// (metaflac reads them back), and undo followed by Save writes the old tags
// again.

#include "Program/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using PNTest::EditsDriver;
using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::WaitUntil;

constexpr int kTagsWindowWidth = 1000;
constexpr int kTagsWindowHeight = 600;

// metaflac's value of one tag, or empty.
std::string FlacTag(const std::string& path, const std::string& name)
{
    std::string out = RunTool({"metaflac", "--show-tag=" + name, path}).out;
    const size_t equals = out.find('=');
    if (equals == std::string::npos)
        return {};
    out = out.substr(equals + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The number of picture blocks metaflac lists.
size_t FlacPictures(const std::string& path)
{
    size_t count = 0;
    for (const std::string& line : PNTest::TextLines(RunTool({"metaflac", "--list", "--block-type=PICTURE", path}).out))
        count += line.rfind("METADATA block #", 0) == 0;
    return count;
}

// Where the info button is: the toolbar's last item, a dark ⓘ drawn in the
// window's last 30 columns below the menu bar; the middle of its dark pixels.
std::pair<int, int> InfoButtonPlace(const ProgramSession& session, const ProgramSession::Geometry& g)
{
    const std::vector<uint8_t> shot = session.Screenshot("info-button");
    long sumX = 0, sumY = 0, dark = 0;
    for (int y = g.y + 25; y < g.y + 100 && y < ProgramSession::kScreenHeight; ++y)
        for (int x = g.x + g.width - 30; x < g.x + g.width && x < ProgramSession::kScreenWidth; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            if (p[0] < 100 && p[1] < 100 && p[2] < 100) {
                sumX += x;
                sumY += y;
                ++dark;
            }
        }
    if (dark == 0)
        return {g.x + g.width - 16, g.y + 49};
    return {int(sumX / dark), int(sumY / dark)};
}

// The last alert the log shows, from its title to its buttons.
std::string LastAlert(const std::string& log)
{
    const size_t at = log.rfind("Showing alert:");
    return at == std::string::npos ? std::string() : log.substr(at, log.find(" - Buttons:", at) - at);
}

TEST(ProgramTags, TheInfoButtonShowsThePropertiesAndTheEditorChangesEveryTagAsOneStep)
{
    for (const char* tool : {"Xvfb", "xdotool", "sox", "flac", "metaflac", "ffmpeg"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string song = scratch / "song.flac";
    const std::string cover = scratch / "cover.png";
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", song, "synth", "2", "sine", "440",
                                   "gain", "-12"}),
              "");
    ASSERT_EQ(PNTest::MakeFixture({"metaflac", "--set-tag=TITLE=Old Title", "--set-tag=ARTIST=Old Artist", song}), "");
    ASSERT_EQ(PNTest::MakeFixture(
                  {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1", cover}),
              "");

    ProgramSession session(scratch.Path(), {"tags"});
    ASSERT_TRUE(session.HasDisplay());
    EditsDriver driver(scratch / "driver");
    const std::string window = session.OpenWithDriver(song, "^song\\.flac");
    ASSERT_FALSE(window.empty());
    PNTest::RunToolQuietly({"xdotool", "windowsize", "--sync", window, std::to_string(kTagsWindowWidth),
                            std::to_string(kTagsWindowHeight)});
    PNTest::RunToolQuietly({"xdotool", "windowmove", "--sync", window, "0", "0"});
    ASSERT_TRUE(session.WaitUntilDrawn(window, "1-opened")) << session.Log();
    ASSERT_TRUE(WaitUntil([&] {
        return driver.Ask("(false-if-exception (sound-effect-tree-processed (current-effect 0)))") == "#t";
    })) << session.Log();

    const ProgramSession::Geometry g = ProgramSession::ClientGeometry(window);
    const auto [infoX, infoY] = InfoButtonPlace(session, g);
    // The pointer's arrival reaches the toolbar before the press, which it
    // takes only once the pointer is over the button.
    ProgramSession::Click(infoX, infoY);
    const std::string properties = session.WaitForWindow("^Properties of song\\.flac$");
    ASSERT_FALSE(properties.empty()) << session.Log();
    session.Screenshot("2-properties");
    const std::string shown = LastAlert(session.Log());
    for (const char* line : {"Format: FLAC", "Sample rate: 22050 Hz", "Channels: 1", "Duration: 0:02.000",
                             "Title: Old Title", "Artist: Old Artist"})
        EXPECT_NE(std::string::npos, shown.find(line)) << line << " not in\n" << shown;

    // OK has the focus; Edit Tags... is the next button.
    ProgramSession::Keys(properties, {"Tab", "Return"});
    const std::string editor = session.WaitForWindow("^Edit Tags$");
    ASSERT_FALSE(editor.empty()) << session.Log();
    // Title, Artist, Album, Track, Track count, Year, Genre and Comment, one
    // field a row of 34 pixels from 16 down, each clicked into and typed.
    const std::vector<std::string> typed{"New Title", "New Artist", "The Album", "3", "12", "2024", "Jazz", "Made here"};
    const ProgramSession::Geometry e = ProgramSession::SettledGeometry(editor);
    for (size_t i = 0; i < typed.size(); ++i) {
        ProgramSession::Click(e.x + 275, e.y + 16 + 34 * int(i) + 14);
        ProgramSession::Keys(editor, {"ctrl+a"});
        ProgramSession::Type(typed[i]);
    }
    session.Screenshot("3-editor-typed");
    // The artwork well, right of the fields, takes a picture chosen in a panel.
    ProgramSession::Click(e.x + e.width - 100, e.y + 120);
    const std::string chooser = session.WaitForWindow("^Open An Image File$");
    ASSERT_FALSE(chooser.empty()) << session.Log();
    ASSERT_TRUE(session.WaitUntilTakesInput(chooser)) << session.Log();
    ASSERT_TRUE(ProgramSession::TypeLocation(chooser, cover)) << session.Log();
    ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Open An Image File$").empty(); }));
    // The well has taken the picture once it shows it: red, which nothing
    // else in the editor is.
    ASSERT_TRUE(WaitUntil([&] {
        if (session.FindWindow("^Edit Tags$").empty())
            return true;
        const std::vector<uint8_t> shot = session.Screenshot("4-editor-with-artwork");
        int red = 0;
        for (int y = e.y; y < e.y + e.height; y += 2)
            for (int x = e.x + e.width / 2; x < e.x + e.width; x += 2) {
                const uint8_t* p = ProgramSession::Pixel(shot, x, y);
                red += p[0] > 200 && p[1] < 80 && p[2] < 80;
            }
        return red >= 100;
    })) << session.Log();
    if (!session.FindWindow("^Edit Tags$").empty()) {
        session.Screenshot("4-editor-with-artwork");
        ProgramSession::Keys(editor, {"Return"});
    }
    ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Edit Tags$").empty(); })) << session.Log();

    // One step, named, that marks the document modified.
    EXPECT_TRUE(WaitUntil([&] { return ProgramSession::WindowName(window).find('*') != std::string::npos; }))
        << ProgramSession::WindowName(window);
    EXPECT_EQ("Undo Edit Tags", driver.Ask("(edits-test-undo-label)").value_or("no answer"));
    ProgramSession::Keys(window, {"ctrl+s"});
    EXPECT_TRUE(WaitUntil([&] { return FlacTag(song, "TITLE") == "New Title"; })) << session.Log();
    EXPECT_EQ("New Artist", FlacTag(song, "ARTIST"));
    EXPECT_EQ("The Album", FlacTag(song, "ALBUM"));
    // Vorbis comments under the names other programs read: the track and
    // its count apart, the year as DATE, the comment as COMMENT.
    EXPECT_EQ("3", FlacTag(song, "TRACKNUMBER"));
    EXPECT_EQ("12", FlacTag(song, "TRACKTOTAL"));
    EXPECT_EQ("2024", FlacTag(song, "DATE"));
    EXPECT_EQ("Jazz", FlacTag(song, "GENRE"));
    EXPECT_EQ("Made here", FlacTag(song, "COMMENT"));
    EXPECT_EQ(1u, FlacPictures(song));
    // The chosen file itself, not its pixels encoded again.
    const std::string exported = scratch / "exported-cover";
    EXPECT_EQ(0, RunTool({"metaflac", "--export-picture-to=" + exported, song}).exitCode);
    EXPECT_EQ(PNTest::ReadFile(exported), PNTest::ReadFile(cover));
    EXPECT_NE(std::string::npos,
              RunTool({"metaflac", "--list", "--block-type=PICTURE", song}).out.find("MIME type: image/png"));

    // The properties show the new tags.
    ProgramSession::Click(infoX, infoY);
    const std::string again = session.WaitForWindow("^Properties of song\\.flac$");
    ASSERT_FALSE(again.empty()) << session.Log();
    session.Screenshot("5-properties-after");
    const std::string after = LastAlert(session.Log());
    for (const char* line : {"Title: New Title", "Track: 3", "Track count: 12", "Artwork: a picture"})
        EXPECT_NE(std::string::npos, after.find(line)) << line << " not in\n" << after;
    ProgramSession::Keys(again, {"Escape"});
    ASSERT_TRUE(WaitUntil([&] { return session.FindWindow("^Properties of").empty(); }));

    // Undo gives the old tags back; saved, the file has them again.
    ProgramSession::Keys(window, {"ctrl+z"});
    EXPECT_TRUE(WaitUntil([&] { return ProgramSession::WindowName(window).find('*') != std::string::npos; }));
    ProgramSession::Keys(window, {"ctrl+s"});
    EXPECT_TRUE(WaitUntil([&] { return FlacTag(song, "TITLE") == "Old Title"; })) << session.Log();
    EXPECT_EQ("Old Artist", FlacTag(song, "ARTIST"));
    EXPECT_EQ("", FlacTag(song, "ALBUM"));
    EXPECT_EQ(0u, FlacPictures(song));

    ASSERT_TRUE(driver.Ask("(edits-test-stop)")) << session.Log();
    session.Kill();
}

} // namespace
