// The images the real program draws from the build folder's img: the
// hand-drawn drag handle and the split bars' grips as well as the rendered
// icons. A missing one shows as nothing drawn and as "couldn't init texture"
// in the log.

#include "Program/support/ProgramSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using PNTest::ProgramSession;
using PNTest::RunTool;
using PNTest::WaitUntil;

constexpr int kImagesWindowWidth = 1000;
constexpr int kImagesWindowHeight = 600;

bool IsSeparatorBody(const uint8_t* p) { return p[0] == 240 && p[1] == 240 && p[2] == 240; }

// The first row of the horizontal split bar under the overview that shows its
// grip: a row of the bar's plain light grey, broken by a few dark dots. -1
// when there is none.
int GripRow(const std::vector<uint8_t>& shot)
{
    for (int y = 0; y < kImagesWindowHeight; ++y) {
        int body = 0, dark = 0;
        for (int x = 0; x < kImagesWindowWidth; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            body += IsSeparatorBody(p);
            dark += p[0] < 0xa0 && p[1] < 0xa0 && p[2] < 0xa0;
        }
        if (body >= kImagesWindowWidth * 9 / 10 && dark >= 6)
            return y;
    }
    return -1;
}

// Dark pixels at the left end of the markers row, just under the split bar:
// the drag handle's picture.
int HandlePixels(const std::vector<uint8_t>& shot, int gripRow)
{
    int dark = 0;
    for (int y = gripRow + 1; y < gripRow + 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint8_t* p = ProgramSession::Pixel(shot, x, y);
            dark += p[0] < 0x60 && p[1] < 0x60 && p[2] < 0x60;
        }
    return dark;
}

TEST(ProgramImages, ADocumentWindowDrawsItsHandleAndGrips)
{
    for (const char* tool : {"Xvfb", "xdotool", "ffmpeg", "sox"})
        if (!PNTest::HaveTool(tool)) {
            GTEST_SKIP() << tool << " is needed";
        }
    PNTest::ScratchFolder scratch;
    PNTest::KeepScratchOnFailure keep(scratch);
    const std::string tone = scratch / "tone.wav";
    ASSERT_EQ(
        PNTest::MakeFixture({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "2", "sine", "440"}),
        "");
    ProgramSession session(scratch.Path());
    ASSERT_TRUE(session.HasDisplay());
    session.Start({tone});
    const std::string window = session.WaitForWindow("^tone\\.wav");
    ASSERT_FALSE(window.empty()) << session.Log();
    PNTest::RunToolQuietly({"xdotool", "windowsize", "--sync", window, std::to_string(kImagesWindowWidth),
                            std::to_string(kImagesWindowHeight)});
    PNTest::RunToolQuietly({"xdotool", "windowmove", "--sync", window, "0", "0"});
    ASSERT_TRUE(session.WaitUntilDrawn(window, "opened")) << session.Log();

    std::vector<uint8_t> shot;
    int grip = -1;
    EXPECT_TRUE(WaitUntil([&] { return (grip = GripRow(shot = session.Screenshot("drawn"))) >= 0; }))
        << "no grip on the split bar";
    if (grip >= 0) {
        EXPECT_GE(HandlePixels(shot, grip), 10) << "no drag handle under the split bar at row " << grip;
    }

    // The screenshots every program test reads are the screen as ffmpeg grabs
    // it, and the picture written beside them holds the same pixels.
    const std::string size =
        std::to_string(ProgramSession::kScreenWidth) + "x" + std::to_string(ProgramSession::kScreenHeight);
    const std::string grabbed = scratch / "grabbed.rgb", decoded = scratch / "decoded.rgb";
    ASSERT_EQ(0, RunTool({"ffmpeg", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-video_size", size,
                          "-i", std::string(getenv("DISPLAY")) + "+0,0", "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", grabbed})
                     .exitCode);
    shot = session.Screenshot("again");
    ASSERT_EQ(0, RunTool({"ffmpeg", "-loglevel", "error", "-i", scratch / "again.png", "-f", "rawvideo", "-pix_fmt",
                          "rgb24", decoded})
                     .exitCode);
    const std::string pixels(shot.begin(), shot.end());
    EXPECT_TRUE(PNTest::ReadFile(grabbed) == pixels) << "the screenshot differs from ffmpeg's grab";
    EXPECT_TRUE(PNTest::ReadFile(decoded) == pixels) << "the picture differs from the screenshot";

    const std::string log = session.Log();
    EXPECT_EQ(std::string::npos, log.find("couldn't init texture")) << log;
    EXPECT_EQ(std::string::npos, log.find("Failed loading image")) << log;
}

} // namespace
