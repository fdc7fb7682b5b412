// Text and icon textures of the OpenGL painter, read back from the canvas;
// the driver report against glxinfo.

#include "OpenGL/Gui/support/TestHost.h"
#include "OpenGL/TextTexture.h"
#include "Utils/Clock.h"
#include "Utils/Gui/ImageHandlers.h"
#include "Utils/PlatformUtils.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <filesystem>
#include <unistd.h>
#include <sstream>
#include <string>

using namespace PNTest;

namespace {

using PN::Testing::TestHost;

using PN::Testing::kWhite;

double fakeNow = 0;
// The clock source is a plain function pointer, which cannot carry state, so the time lives in a
// variable at namespace scope.
double FakeNow() { return fakeNow; }

// Replaces the clock for as long as the object lives; the destructor clears the source, so a test
// that fails early does not leave later ones with a frozen time.
struct FakeClock {
    FakeClock()
    {
        fakeNow = 1000;
        PN::SetNowSecondsSource(&FakeNow);
    }
    ~FakeClock() { PN::SetNowSecondsSource(nullptr); }
};

void WholeTextureCanvas(PN::OGLPainter& painter, const TestHost& host)
{
    painter.SetViewport(0, 0, host.Width(), host.Height(), 0, 0, host.Width(), host.Height());
}

struct InkBox {
    // The start values are inverted, so the first ink pixel replaces all four through min and max.
    // While no pixel has been found, right stays at -1, which is what Empty() tests.
    int left = 1 << 30, right = -1, bottom = 1 << 30, top = -1;
    bool Empty() const { return right < 0; }
};

// Only the red channel is read and pixels of 128 or more are ignored, so this suits black text on
// white. Faint antialiased edges do not count as ink, and coloured text could be missed.
InkBox FindInk(const TestHost& host)
{
    InkBox box;
    for (int y = 0; y < host.Height(); ++y)
        for (int x = 0; x < host.Width(); ++x)
            if (host.Pixel(x, y)[0] < 128) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.bottom = std::min(box.bottom, y);
                box.top = std::max(box.top, y);
            }
    return box;
}

TEST(TextTextures, InkLiesInsideTheMeasuredBoxOnTheBaseline)
{
    TestHost host(300, 100);
    int width = 0, height = 0;
    double descent = 0;
    host.Draw(
        [&](PN::OGLPainter& p) {
            WholeTextureCanvas(p, host);
            // Called directly to learn the box that the drawn text is measured against. It has to
            // happen inside Draw, because creating a texture needs a current OpenGL context.
            const unsigned texture = PN::MakeTextTexture("Hg", 24, true, width, height, descent);
            EXPECT_NE(texture, 0u);
            p.DrawText("Hg", 40, 50, 24, true, 0, 0, 0);
        },
        kWhite);
    ASSERT_GT(width, 0);
    EXPECT_EQ(host.Painter().TextWidth("Hg", 24), width);
    const InkBox ink = FindInk(host);
    ASSERT_FALSE(ink.Empty());
    EXPECT_GE(ink.left, 40);
    EXPECT_LT(ink.right, 40 + width);
    // The box starts at the baseline minus the descent and is height pixels tall. The cast cuts
    // off the descent's fraction, hence the one pixel of slack here and at the top.
    EXPECT_GE(ink.bottom, 50 - static_cast<int>(descent) - 1);
    EXPECT_LT(ink.top, 50 - static_cast<int>(descent) + height + 1);
    EXPECT_LT(ink.bottom, 50) << "the g descends below the baseline";

    // "H" alone sits on the baseline.
    host.Draw([&](PN::OGLPainter& p) { WholeTextureCanvas(p, host); p.DrawText("H", 40, 50, 24, true, 0, 0, 0); }, kWhite);
    EXPECT_NEAR(FindInk(host).bottom, 50, 1);
    if (const char* folder = std::getenv("PN_SCREENSHOT_DIR")) {
        host.Draw(
            [&](PN::OGLPainter& p) {
                WholeTextureCanvas(p, host);
                p.FillVerticalGradient(0.7f, 0.7f, 0.7f, 1, 1, 1, 1, 1, 0, 0, 300, 100);
                p.DrawText("Peltrane 0:01.250", 10, 60, 24, true, 0, 0, 0.4f);
                p.DrawText("antialias off", 10, 20, 13, false, 0.6f, 0, 0);
            },
            kWhite);
        host.SavePNG(std::string(folder) + "/text.png");
    }
}

TEST(TextTextures, RecordsBySizeAndAntialiasAndPurgedWhenUnused)
{
    FakeClock clock;
    TestHost host(100, 50);
    PN::OGLPainter& painter = host.Painter();
    host.Draw(
        [&](PN::OGLPainter& p) {
            WholeTextureCanvas(p, host);
            // Each of the three calls differs from the one before in size or in antialiasing
            // alone, so a record key that ignored either would yield fewer records.
            p.DrawText("12", 0, 10, 11, true, 0, 0, 0);
            p.DrawText("12", 0, 10, 12, true, 0, 0, 0);
            p.DrawText("12", 0, 10, 12, false, 0, 0, 0);
            // An empty text or a size of 0 measures 0, yet each lookup still leaves a record,
            // which the count of 5 below includes.
            EXPECT_EQ(p.TextWidth("", 12), 0);
            EXPECT_EQ(p.TextWidth("12", 0), 0);
        },
        kWhite);
    EXPECT_TRUE(painter.HasTextRecord("12", 11, true));
    EXPECT_TRUE(painter.HasTextRecord("12", 12, true));
    EXPECT_TRUE(painter.HasTextRecord("12", 12, false));
    EXPECT_EQ(painter.TextRecordCount(), 5) << "three texts and the two empty lookups";

    fakeNow += 1.5;
    // Old records go during a drawing, not when time passes, so one is needed after moving the
    // clock. It uses only "new", which leaves that as the single record.
    host.Draw([&](PN::OGLPainter& p) { WholeTextureCanvas(p, host); p.DrawText("new", 0, 10, 12, true, 0, 0, 0); }, kWhite);
    EXPECT_FALSE(painter.HasTextRecord("12", 11, true)) << "unused for over a second";
    EXPECT_TRUE(painter.HasTextRecord("new", 12, true));
    EXPECT_EQ(painter.TextRecordCount(), 1);
    host.Draw([&](PN::OGLPainter& p) { WholeTextureCanvas(p, host); EXPECT_GT(p.TextWidth("12", 11), 0); }, kWhite);
    EXPECT_TRUE(painter.HasTextRecord("12", 11, true)) << "measuring re-creates it";
}

// Writes a small PNG into the icon folder beside the program, where the painter looks icons up by
// name without the extension, and removes it after each test.
class Icons : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = PN::ProgramDirectory() + "/img/Icons";
        std::filesystem::create_directories(folder_);
        wxImage image(20, 10);
        image.SetRGB(wxRect(0, 0, 20, 10), 0, 0, 255);
        // wxImage counts rows from the top. The red row makes the picture asymmetric, so an icon
        // drawn upside down is noticed.
        image.SetRGB(wxRect(0, 0, 20, 1), 255, 0, 0); // first row red
        // wxImage can only write a PNG once the handler for that format is registered.
        PN::EnsurePNGHandler();
        ASSERT_TRUE(image.SaveFile(folder_ + "/" + icon_ + ".png", wxBITMAP_TYPE_PNG));
    }
    // Removes only this process's file. The folder stays, because tests running in parallel may
    // have their own icons in it.
    void TearDown() override { std::filesystem::remove(folder_ + "/" + icon_ + ".png"); }
    std::string folder_;
    // One name per process: the fixture's tests run side by side in one folder.
    const std::string icon_ = "pn-test-20x10-" + std::to_string(getpid());
};

TEST_F(Icons, TwentyByTenIconDrawsTwentyByTenPixels)
{
    TestHost host(100, 60);
    int w = 0, h = 0;
    host.Draw(
        [&](PN::OGLPainter& p) {
            WholeTextureCanvas(p, host);
            p.GetImageSize(icon_, &w, &h);
            p.DrawImage(icon_, 30, 20);
        },
        kWhite);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    int coloured = 0;
    for (int y = 0; y < host.Height(); ++y)
        for (int x = 0; x < host.Width(); ++x)
            if (host.Pixel(x, y)[1] < 128)
                ++coloured;
    // Green is 255 on the white canvas and 0 in both icon colours, so low green marks icon pixels
    // whether red or blue: 20 × 10 = 200.
    EXPECT_EQ(coloured, 200);
    // Drawn at (30, 20), the icon covers columns 30 to 49 and rows 20 to 29, and canvas rows count
    // upwards. Its red first row is therefore row 29, and (49, 20) is the blue corner at the
    // bottom right.
    EXPECT_EQ(host.Pixel(30, 29)[0], 255) << "the first row on top";
    EXPECT_EQ(host.Pixel(30, 29)[2], 0);
    EXPECT_EQ(host.Pixel(49, 20)[2], 255);
}

TEST_F(Icons, MissingIconIsLoggedOnce)
{
    TestHost host(50, 50);
    PNTest::LogCapture log;
    host.Draw(
        [&](PN::OGLPainter& p) {
            WholeTextureCanvas(p, host);
            for (int i = 0; i < 5; ++i)
                p.DrawImage("pn-no-such-icon", 0, 0);
            // Starting from -1 shows that the call really writes 0 for a missing icon instead of
            // leaving the variables alone.
            int w = -1, h = -1;
            p.GetImageSize("pn-no-such-icon", &w, &h);
            EXPECT_EQ(w, 0);
            EXPECT_EQ(h, 0);
        },
        kWhite);
    int lines = 0;
    for (const auto& [level, line] : log.Lines())
        if (line.find("couldn't init texture for: pn-no-such-icon") != std::string::npos)
            ++lines;
    // Five draws and one size query ask for the same missing icon, so the failure has to be
    // remembered; otherwise each frame would add a line to the log.
    EXPECT_EQ(lines, 1);
}

TEST(DriverInfo, NamesTheRendererGlxinfoReports)
{
    TestHost host(50, 50);
    std::string info;
    host.Draw([&](PN::OGLPainter& p) { info = p.DriverInfo(); }, kWhite);
    ASSERT_TRUE(PNTest::HaveTool("glxinfo"));
    const auto result = PNTest::RunTool({"glxinfo", "-B"});
    const std::string key = "OpenGL renderer string: ";
    const size_t at = result.out.find(key);
    ASSERT_NE(at, std::string::npos) << result.out;
    // Takes the rest of the line after the key: the length is the position of the line break minus
    // the position where the value starts.
    const std::string renderer = result.out.substr(at + key.size(), result.out.find('\n', at) - at - key.size());
    EXPECT_NE(info.find("OpenGL Renderer: " + renderer + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Pixel Format Information:\n"), std::string::npos) << info;
    EXPECT_NE(info.find("  Double buffered:    Yes\n"), std::string::npos) << info;
    // This expects a software renderer, so the test depends on the display it runs on and not only
    // on the painter.
    EXPECT_NE(info.find("  Software (generic): Yes\n"), std::string::npos) << "llvmpipe under Xvfb: " << info;
    EXPECT_EQ(host.Painter().Name(), "OpenGL");
}

} // namespace
