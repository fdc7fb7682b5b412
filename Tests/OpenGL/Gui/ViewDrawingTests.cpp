// Views laid out on a canvas and drawn by one pass of the manager through the
// OpenGL painter; read back and kept as a picture to look at.

#include "OpenGL/BackgroundPainter.h"
#include "OpenGL/Gui/support/TestHost.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/ViewPlacement.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace PNTest;

namespace {

using PN::Testing::kWhite;

// Its standard background, a coloured frame inset by 2 pixels, and its name.
class SampleView : public PN::OGLView {
public:
    SampleView(std::string name, float r, float g, float b) : name_(std::move(name)), colour_{r, g, b} {}
    int draws = 0;
    void Draw() override
    {
        // Counted before PrepareGL, so the number tells how often the manager called Draw, even if
        // the view then gave up.
        ++draws;
        if (!PrepareGL())
            return;
        PN::Painter* p = GetPainter();
        PN::BackgroundPainter(p).FillBackground(0, 0, Width(), Height());
        p->FillRect(colour_[0], colour_[1], colour_[2], 2, 2, Width() - 2, Height() - 2);
        // The veil starts 2 pixels further in than the coloured rectangle, which leaves a ring 2
        // pixels wide in the pure colour. The pixel checks below aim at that ring.
        p->FillRectAlpha(1, 1, 1, 0.6f, 4, 4, Width() - 4, Height() - 4);
        p->DrawText(name_, 8, 8, 13, true, 0, 0, 0);
    }

private:
    std::string name_;
    float colour_[3];
};

TEST(ViewDrawing, OnePassDrawsEveryLaidOutView)
{
    PNTest::TestMainLoopScope loop;
    PN::Testing::TestHost host(320, 200);
    int posted = 0;
    // The callback only counts the manager's requests for a redraw; the drawing itself is started
    // by hand through the host.
    PN::OGLViewManager manager([&] { ++posted; });
    SampleView ruler("ruler", 0.2f, 0.4f, 0.9f), wave("wave", 0.1f, 0.7f, 0.2f), meter("meter", 0.9f, 0.3f, 0.1f);
    ruler.SetSize(10, 30);
    meter.SetSize(60, 10);
    manager.AddView(&ruler);
    manager.AddView(&wave);
    manager.AddView(&meter);
    host.SetManager(&manager);

    // The views are placed while the manager is disabled. After it is enabled again, one request
    // and a settled loop must lead to exactly one call of the callback.
    manager.SetEnabled(false);
    {
        // The ruler sits on top of the wave in a column, and the meter stands to the right of that
        // column. With a ruler 30 high and a meter 60 wide on 320 × 200, the ruler starts at row
        // 170, the wave gets the 170 rows below, and the meter starts at column 260.
        PN::ViewPlacement::V vr(&ruler, 1), vw(&wave, 3), vm(&meter, 2);
        PN::ViewPlacement::Column c1(vr);
        PN::ViewPlacement::Column main(c1, vw);
        PN::ViewPlacement::Line l1(main);
        PN::ViewPlacement::Line root(l1, vm);
        root.Place(0, 0, host.Width(), host.Height());
    }
    manager.SetEnabled(true);
    manager.SetNeedsDisplay();
    loop->Settle();
    EXPECT_EQ(posted, 1);

    host.DrawViews(kWhite);
    EXPECT_EQ(host.viewportUpdates, 1);
    EXPECT_EQ(ruler.draws, 1);
    EXPECT_EQ(wave.draws, 1);
    EXPECT_EQ(meter.draws, 1);
    EXPECT_EQ(ruler.Y(), 170);
    EXPECT_EQ(wave.Height(), 170);
    EXPECT_EQ(meter.X(), 260);
    // Each view's frame colour sits 2 pixels inside its own rectangle.
    EXPECT_GT(host.Pixel(262, 100)[0], 200) << "meter frame";
    EXPECT_GT(host.Pixel(2, 100)[1], 150) << "wave frame";
    // The ruler covers rows 170 to 199, so the upper side of its ring is rows 196 and 197.
    EXPECT_GT(host.Pixel(100, 197)[2], 200) << "ruler frame";
    if (const char* folder = std::getenv("PN_SCREENSHOT_DIR"))
        host.SavePNG(std::string(folder) + "/views.png");

    host.DrawViews(kWhite);
    EXPECT_EQ(wave.draws, 2) << "the host invalidates the whole drawing at each viewport update";
}

TEST(DriverInfo, WithoutAFramebufferConfigSaysSo)
{
    PN::Testing::TestHost host(20, 20);
    host.Painter().SetDC(nullptr, 0);
    std::string info;
    host.Draw([&](PN::OGLPainter& p) { info = p.DriverInfo(); }, kWhite);
    const std::string ending = "DescribePixelFormat failed.\n";
    // Must stop the test if the text is too short: the unsigned subtraction below would wrap
    // around and substr would throw.
    ASSERT_GE(info.size(), ending.size());
    EXPECT_EQ(info.substr(info.size() - ending.size()), ending);
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // beginning of the text.
    EXPECT_EQ(info.rfind("OpenGL Vendor:   ", 0), 0u);
}

} // namespace
