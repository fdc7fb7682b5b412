// The time ruler's step choice and label texts, without drawing.

#include "OpenGL/WaveColors.h"
#include "OpenGL/WaveRuler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using PN::WaveRuler;

TEST(WaveRuler, StepFollowsTheZoom)
{
    struct Case {
        const char* name;
        int kind;
        double frameRate, zoom, step;
        int subdivisions;
    };
    // 100 pixels of minimum label distance at scale 1.
    const Case cases[] = {
        {"44.1 kHz at 0.01 px/frame: half seconds", 0, 44100, 0.01, 22050, 5},
        {"SMPTE 25 with 100 px = 0.1 s: 5 frames", 3, 25000, 100.0 / 2500, 5000, 5},
        {"SMPTE 24 with 100 px = 0.1 s: 6 frames", 2, 24000, 100.0 / 2400, 6000, 6},
        {"one sample a step: no minor ticks", 1, 48000, 1000, 1, 0},
        {"samples at 0.01 px/frame", 1, 48000, 0.01, 20000, 2},
        {"7 s minimum: 15 s labels", 0, 1000, 100.0 / 7000, 15000, 3},
        {"100 s minimum: 2 minutes", 0, 1000, 0.001, 120000, 2},
        {"2 hours minimum: 5 hours", 0, 1, 100.0 / 7200, 5 * 3600, 5},
    };
    for (const Case& c : cases) {
        WaveRuler ruler(200, 20);
        ruler.SetScaleKind(c.kind);
        ruler.SetFrameRate(c.frameRate);
        ruler.Zoom(c.zoom);
        // The tolerance grows with the step, because zooms such as 100.0 / 7000 have no exact
        // binary value.
        EXPECT_NEAR(ruler.Step(), c.step, 1e-6 * c.step) << c.name;
        EXPECT_EQ(ruler.Subdivisions(), c.subdivisions) << c.name;
    }
}

TEST(WaveRuler, LabelTexts)
{
    struct Case {
        int kind;
        double frames;
        std::string text;
    };
    // At a frame rate of 1000 one frame is a millisecond. For kind 3, 61240 is 61 s and 0.24 × 25
    // = 6 picture frames; for kind 2, 1500 is 1 s and 0.5 × 24 = 12. Sample counts shorten to K, M
    // or G only when nothing is lost: 2000 is 2K, but 44100 is written out.
    const Case cases[] = {
        {0, 250, "250 ms"},      {0, 1500, "1.5 s"},        {0, 65500, "1:05.5"},     {0, 3725000, "1:02:05"},
        {0, 0, "0 s"},           {0, 3600000, "1:00:00"},   {0, -1500, "-1.5 s"},     {0, 0.5, "500 \xC2\xB5s"},
        {1, 44100, "44 100"},    {1, 2000, "2K"},           {1, 1500000, "1 500K"},   {1, -1500, "-1 500"},
        {1, 0, "0"},             {1, 3000000, "3M"},        {1, 2000000000, "2G"},    {3, 3600000, "1:00:00:00"},
        {3, 61240, "0:01:01:06"}, {2, 1500, "0:00:01:12"},
    };
    for (const Case& c : cases) {
        WaveRuler ruler(200, 20);
        ruler.SetScaleKind(c.kind);
        ruler.SetFrameRate(1000);
        EXPECT_EQ(ruler.Label(c.frames), c.text) << "kind " << c.kind << ", " << c.frames << " frames";
    }
}

TEST(WaveRuler, FollowsTheProcessWideFormat)
{
    WaveRuler ruler(200, 20);
    // The ruler already exists and has no kind of its own set, so it has to pick up the change.
    // Going back to 0 also keeps the 1 from reaching later tests in this process.
    PN::RulerScaleKind().Set(1);
    EXPECT_EQ(ruler.GetScaleKind(), 1);
    PN::RulerScaleKind().Set(0);
    EXPECT_EQ(ruler.GetScaleKind(), 0);
}

TEST(WaveColors, NamesReadAndSetTheTable)
{
    PN::WaveRGB c;
    ASSERT_TRUE(PN::GetWaveColorByName("marker-color", c));
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_FALSE(PN::GetWaveColorByName("no-such-colour", c));
    // The colour still held the marker's red from the lookup above, so zero shows that a failed
    // lookup clears its output.
    EXPECT_EQ(c.r + c.g + c.b, 0.0f);
    EXPECT_TRUE(PN::SetWaveColorByName("marker-color", 0.5f, 2.0f, -1.0f));
    uint8_t bytes[4];
    // Components are limited to 0..1 and the fraction is cut off: 0.5 × 255 = 127.5 gives 127, 2.0
    // gives 255 and −1.0 gives 0.
    PN::GetWaveColorBytes(PN::WaveColor::MarkerColor, bytes);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_FALSE(PN::SetWaveColorByName("no-such-colour", 1, 1, 1));
    // The table is shared by the whole process, so the changed colour has to be undone for tests
    // that run later.
    PN::ResetWaveColors();
    PN::GetWaveColorBytes(PN::WaveColor::MarkerColor, bytes);
    EXPECT_EQ(bytes[0], 255);
}

} // namespace
