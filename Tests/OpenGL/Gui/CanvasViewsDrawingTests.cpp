// The canvas's small views drawn on the test canvas and read back: the
// markers strip's flags at scale 1 and 2, the drag handle's icon, the level
// meter's segments, the split bars and the dB ruler's lane boundary, and the
// whole canvas laid out around a waveform, to look at.

#include "InterfaceEngine/WaveViewData.h"
#include "OpenGL/DarkAppearance.h"
#include "OpenGL/Gui/support/TestHost.h"
#include "OpenGL/MarkersView.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/PeakMeter.h"
#include "OpenGL/Separator.h"
#include "OpenGL/VerticalRuler.h"
#include "OpenGL/WaveColors.h"
#include "OpenGL/WaveRuler.h"
#include "OpenGL/WaveView.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using PN::Testing::RGB;

// Compares the first three bytes of a pixel one by one. The small tolerance absorbs rounding when
// colour fractions become bytes.
bool Near(const uint8_t* p, int r, int g, int b, int tolerance = 3)
{
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

// Pictures are written only when the environment variable names a folder, so a normal run leaves
// no files behind.
void Shot(const PN::Testing::TestHost& host, const std::string& name)
{
    if (const char* dir = std::getenv("PN_SCREENSHOT_DIR"))
        host.SavePNG(std::string(dir) + "/" + name + ".png");
}

using PN::Testing::kWhite;

// The host, manager and trackable values are declared before the strip that depends on them, and
// the strip leaves the manager before any of them is destroyed. No pixels per frame are set, so a
// frame equals a pixel: the flags stand at x 100 and 250 at either scale.
struct Strip {
    PNTest::TestMainLoopScope loop;
    PN::Testing::TestHost host;
    PN::OGLViewManager manager{[] {}};
    PN::TrackableValue<PN::Markers> markers;
    PN::TrackableValue<PN::CursorPosition> cursor{PN::CursorPosition(0, {0})};
    PN::MarkersView strip{markers, cursor, [](int) {}, [](PN::MarkersView::MarkerEdition) {}, [] { return false; }};

    Strip(double scale, int height) : host(400, height)
    {
        // The host and the manager each keep a scale, and both must be given the same one.
        host.scale = scale;
        manager.SetScaleFactor(scale);
        markers.Set(PN::Markers({{100, "one"}, {250, "two"}}, false));
        strip.SetSize(400, height);
        manager.AddView(&strip);
        host.SetManager(&manager);
    }
    ~Strip() { manager.RemoveView(&strip); }
};

TEST(MarkersViewDrawing, FlagTriangleAtScaleOneAndTwo)
{
    // The flag reaches 5 pixels to each side at scale 1 and 10 at scale 2. The outside points, 8
    // and 14 pixels from its centre, therefore lie clear of it, while the inside points are on the
    // centre line below the base.
    struct Case {
        double scale;
        int height;
        // Inside the flag, beside it, and the flag's tip row.
        int inX, inY, outX, outY;
    };
    const Case cases[] = {{1, 30, 100, 7, 108, 5}, {2, 60, 100, 15, 114, 10}};
    for (const Case& c : cases) {
        Strip s(c.scale, c.height);
        s.host.DrawViews(kWhite);
        Shot(s.host, "MarkersStrip@" + std::to_string(int(c.scale)));
        // Red stroke, half-red fill over the light background: red dominates.
        const uint8_t* in = s.host.Pixel(c.inX, c.inY);
        EXPECT_GT(in[0], 200) << "scale " << c.scale << ": " << RGB(in);
        EXPECT_LT(in[1], 160) << "scale " << c.scale << ": " << RGB(in);
        const uint8_t* out = s.host.Pixel(c.outX, c.outY);
        EXPECT_EQ(out[0], out[1]) << "beside the flag: background grey, scale " << c.scale << ": " << RGB(out);
        // The flag's width at its base row is 10·s.
        int red = 0;
        // The row just under the base, 9 at scale 1 and 19 at scale 2, where the triangle is
        // almost at full width.
        const int row = int(9.5 * c.scale);
        for (int x = 80; x < 120; ++x)
            red += s.host.Pixel(x, row)[1] < 160;
        // Expects 9.5 pixels at scale 1 and 19 at scale 2, with 2 pixels of slack for each unit of
        // scale because the slanted edges may be blended. The window from 80 to 119 leaves out the
        // second flag at 250.
        EXPECT_NEAR(red, 10 * c.scale * 0.95, 2 * c.scale) << "scale " << c.scale;
        // Highlighted: yellow fill.
        s.manager.MouseMoved(c.inX, 2, 0);
        ASSERT_EQ(s.strip.HighlightedIndex(), 0);
        s.host.DrawViews(kWhite);
        const uint8_t* lit = s.host.Pixel(c.inX, c.inY);
        // Yellow differs from the former red mainly in green, so green is the channel to look at.
        EXPECT_GT(lit[1], 150) << "highlighted, scale " << c.scale << ": " << RGB(lit);
    }
}

TEST(DragHandleDrawing, IconByScaleAndOneDragPerPress)
{
    // Only scale 2 gets the large icon. At 1.5 the small one is used at its own size, so the
    // expected width stays around 12 and doesn't grow to 18.
    struct Case {
        double scale;
        int minWidth, maxWidth;
    };
    // The icon's page is 12 layout pixels wide at 1×, 24 in "@2x".
    const Case cases[] = {{2.0, 22, 26}, {1.5, 11, 14}, {1.0, 11, 14}};
    // One canvas for all: GL contexts are costly to make.
    PNTest::TestMainLoopScope loop;
    PN::Testing::TestHost host(40, 40);
    int drags = 0;
    for (const Case& c : cases) {
        host.scale = c.scale;
        PN::OGLViewManager manager([] {});
        PN::DragHandle handle;
        handle.SetSize(40, 40);
        // The host takes the place of the program's interface and counts the file drags that the
        // handle starts.
        handle.SetInterface(&host);
        manager.AddView(&handle);
        host.SetManager(&manager);
        host.DrawViews(kWhite);
        Shot(host, "DragHandle@" + std::to_string(c.scale));
        // Start values that no pixel can produce: if nothing dark is found, the width comes out as
        // −40 and fails the lower limit.
        int lo = 40, hi = -1;
        for (int x = 0; x < 40; ++x)
            for (int y = 0; y < 40; ++y)
                if (host.Pixel(x, y)[0] < 120) {
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
        EXPECT_GE(hi - lo + 1, c.minWidth) << "scale " << c.scale;
        EXPECT_LE(hi - lo + 1, c.maxWidth) << "scale " << c.scale;
        EXPECT_NEAR((lo + hi) / 2.0, 20, 2) << "centred, scale " << c.scale;
        manager.MouseDown(20, 20, 0);
        manager.MouseUp(20, 20, 0);
        manager.MouseDown(20, 20, 0);
        manager.MouseMoved(25, 20, 0);
        manager.MouseUp(25, 20, 0);
        // Two presses, two drags: the move during the second press must not start another. The
        // host is shared by all scales and its counter keeps running, so the expected total does
        // too.
        drags += 2;
        EXPECT_EQ(host.fileDrags, drags);
        manager.RemoveView(&handle);
        // The host outlives the manager of this round, so its pointer is cleared before that
        // manager goes out of scope.
        host.SetManager(nullptr);
    }
}

TEST(PeakMeterDrawing, SegmentsLitAndDimmed)
{
    PNTest::TestMainLoopScope loop;
    PN::Testing::TestHost host(76, 300);
    PN::OGLViewManager manager([] {});
    PN::PeakMeter meter(76, 300);
    manager.AddView(&meter);
    host.SetManager(&manager);
    // One channel at full scale and one silent put fully lit and fully dim columns side by side in
    // a single picture. The width of 76 is what two channels prefer: two columns of 28 and 20 for
    // the rest.
    meter.SetValues({1.0f, 0.0f}, {0.1f, 0.1f}, PN::LoudnessMode(0));
    host.DrawViews(kWhite);
    Shot(host, "PeakMeter");
    // Dim colours are a quarter of the lit ones, so 255 becomes 64 and 64 becomes 16. Row 34 lies
    // between the segment at 30–32 and the next at 35–37. Row 36 is inside a lit segment, so black
    // at x 1 shows that the bar is set in from its column's edge.
    struct Case {
        const char* name;
        int x, y, r, g, b;
    };
    // Columns 0–28 and 28–56; the bottom segment at rows 30–32, the top one at 280–282.
    const Case cases[] = {
        {"full: bottom green", 14, 31, 64, 255, 64}, {"full: top red", 14, 281, 255, 64, 64},
        {"silent: bottom dim", 42, 31, 16, 64, 16},  {"silent: top dim", 42, 281, 64, 16, 16},
        {"gap between segments", 14, 34, 0, 0, 0},   {"column inset", 1, 36, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(Near(host.Pixel(c.x, c.y), c.r, c.g, c.b)) << c.name << ": " << RGB(host.Pixel(c.x, c.y));
    manager.RemoveView(&meter);
}

TEST(SeparatorDrawing, EdgesAndGrip)
{
    // The far edge is the right or top one and the near edge the left or bottom one, since y
    // counts from the bottom. The dark shades are the light ones inverted: 255 − 190 = 65, 255 −
    // 161 = 94 and 255 − 240 = 15.
    struct Case {
        int w, h;
        bool dark;
        int farX, farY, nearX, nearY, far, near, body;
    };
    const Case cases[] = {
        {10, 300, false, 9, 150, 0, 150, 190, 161, 240},
        {300, 10, false, 150, 9, 150, 0, 190, 161, 240},
        {10, 300, true, 9, 150, 0, 150, 65, 94, 15},
    };
    PNTest::TestMainLoopScope loop;
    PN::Testing::TestHost host(300, 300);
    for (const Case& c : cases) {
        PN::DarkAppearance().Set(c.dark);
        PN::OGLViewManager manager([] {});
        PN::Separator bar([] {});
        bar.SetSize(c.w, c.h);
        manager.AddView(&bar);
        host.SetManager(&manager);
        host.DrawViews(kWhite);
        // The appearance is shared by the whole process, so it goes back to light as soon as the
        // bar is drawn. The pixels read below are already on the canvas and don't change with it.
        PN::DarkAppearance().Set(false);
        EXPECT_TRUE(Near(host.Pixel(c.farX, c.farY), c.far, c.far, c.far)) << RGB(host.Pixel(c.farX, c.farY));
        EXPECT_TRUE(Near(host.Pixel(c.nearX, c.nearY), c.near, c.near, c.near))
            << RGB(host.Pixel(c.nearX, c.nearY));
        // Three grips along the bar, nothing of them far from its middle.
        int grip = 0, stray = 0;
        // The outermost pixels are skipped because the edge lines there differ from the body
        // colour and would count as ink.
        for (int x = 1; x < c.w - 1; ++x)
            for (int y = 1; y < c.h - 1; ++y) {
                const bool ink = !Near(host.Pixel(x, y), c.body, c.body, c.body);
                // Measures along the bar's longer side, so one loop serves upright and lying bars.
                // Ink within 20 pixels of the middle belongs to the grip, and any other is stray.
                const int along = c.w < c.h ? y : x;
                const int middle = (c.w < c.h ? c.h : c.w) / 2;
                (std::abs(along - middle) < 20 ? grip : stray) += ink;
            }
        EXPECT_GE(grip, 12) << c.w << "x" << c.h;
        EXPECT_EQ(stray, 0) << c.w << "x" << c.h;
        manager.RemoveView(&bar);
        host.SetManager(nullptr);
    }
}

TEST(VerticalRulerDrawing, LaneBoundaryBetweenTwoChannels)
{
    PNTest::TestMainLoopScope loop;
    PN::Testing::TestHost host(60, 420);
    PN::OGLViewManager manager([] {});
    PN::TrackableValue<double> zoom(1.0);
    PN::TrackableValue<bool> manual(false);
    PN::VerticalRuler ruler(60, 420, zoom, manual);
    ruler.SetChannelCount(2);
    manager.AddView(&ruler);
    host.SetManager(&manager);
    host.DrawViews(kWhite);
    Shot(host, "VerticalRuler");
    // Lanes of 200 from the bottom: the boundary at 200, grey below white.
    EXPECT_TRUE(Near(host.Pixel(20, 199), 64, 64, 64)) << RGB(host.Pixel(20, 199));
    // White directly under the grey row shows that the boundary is a single pixel thick.
    EXPECT_TRUE(Near(host.Pixel(20, 198), 255, 255, 255)) << RGB(host.Pixel(20, 198));
    // A long tick at each lane's full scale edge (rows 100 ± 100 from the lane's centre).
    EXPECT_TRUE(Near(host.Pixel(55, 300 + 100 - 1), 255, 255, 255) || Near(host.Pixel(55, 399), 0, 0, 0))
        << RGB(host.Pixel(55, 399));
    manager.RemoveView(&ruler);
}

// A stereo sine to lay the canvas out around.
class Sines : public PN::WaveViewData {
public:
    // Two channels of 8 seconds at 48000 frames a second, 384000 frames in all.
    Sines()
    {
        SetChannelCount(2);
        SetFrameCount(48000 * 8);
    }

protected:
    // Declines every preview request and leaves the buffer alone, so the samples are the only data
    // this source provides.
    bool DoGetPreview(int, float*, double, PN::SampleTime, PN::SampleTime) override { return false; }
    // Time is worked out from the absolute frame, so blocks fetched separately join without a
    // jump. The channels run at 2 and 3 Hz to look different, and a slow 0.1 Hz swell takes both
    // from silence at 0 s to their loudest at 2.5 s and back to silence at 5 s.
    int64_t DoGetSamples(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime i = 0; i < count; ++i) {
            const double t = double(first + i) / 48000;
            out[i] = float(0.6 * std::sin(2 * M_PI * (channel ? 3 : 2) * t) * std::sin(2 * M_PI * 0.1 * t));
        }
        return count;
    }
    const PN::MCEnsemble& DoSnapshotPendingRanges() override { return none_; }
    const PN::MCEnsemble& DoPendingRanges() const override { return none_; }

private:
    // Stays empty, which means nothing is pending. It is a member because both functions above
    // return a reference that must remain valid after the call.
    PN::MCEnsemble none_;
};

TEST(CanvasDrawing, WholeCanvasToLookAt)
{
    PNTest::TestMainLoopScope loop;
    Sines data;
    PN::TrackableValue<PN::MCEnsemble> sel(PN::MCEnsemble(2));
    PN::TrackableValue<PN::CursorPosition> cursor(PN::CursorPosition(48000 * 5, {0, 1}));
    PN::TrackableValue<PN::CursorPosition> head(PN::CursorPosition(-1, {}));
    PN::TrackableValue<PN::Markers> markers(
        PN::Markers({{48000, "Intro"}, {48000 * 3, "Verse"}, {48000 * 6, "Chorus"}}, false));
    PN::TrackableValue<double> zoom(1.0);
    PN::TrackableValue<bool> manual(false);
    {
        // The editor has a block of its own, so the edit is finished before any view is built on
        // the selection.
        PN::TrackableValue<PN::MCEnsemble>::Editor e(sel);
        e->Channel(0).Add({48000 * 2, 48000 * 4});
        e->Channel(1).Add({48000 * 2, 48000 * 4});
    }
    // The widths add up to the canvas: 50 for the dB ruler, 864 for the waveform, 10 for the bar
    // and 76 for the meter make 1000. In height, the waveform takes 380, and the time ruler and
    // the markers strip 20 each, making 420.
    PN::Testing::TestHost host(1000, 420);
    PN::OGLViewManager manager([] {});
    PN::WaveView view(&data, sel, cursor, head, markers);
    PN::WaveRuler ruler(200, 20);
    PN::MarkersView strip(markers, cursor, [](int) {}, [](PN::MarkersView::MarkerEdition) {}, [] { return false; });
    PN::DragHandle handle;
    PN::VerticalRuler vruler(50, 380, zoom, manual);
    PN::Separator meterBar([] {});
    PN::PeakMeter meter(76, 420);
    manager.AddView(&view);
    manager.AddView(&ruler);
    manager.AddView(&meterBar);
    manager.AddView(&vruler);
    manager.AddView(&meter);
    manager.AddView(&strip);
    manager.AddView(&handle);
    handle.SetOrigin(0, 380);
    handle.SetSize(50, 40);
    vruler.SetOrigin(0, 0);
    vruler.SetSize(50, 380);
    vruler.SetChannelCount(2);
    strip.SetOrigin(50, 400);
    strip.SetSize(864, 20);
    ruler.SetOrigin(50, 380);
    ruler.SetSize(864, 20);
    vruler.SetTopMargin(0);
    view.SetOrigin(50, 0);
    view.SetSize(864, 380);
    meterBar.SetOrigin(914, 0);
    meterBar.SetSize(10, 420);
    meter.SetOrigin(924, 0);
    meter.SetSize(76, 420);
    ruler.SetFrameRate(48000);
    view.SetRuler(&ruler);
    // Connected before the range is set, so that the waveform can hand its mapping on to the strip
    // when the range changes.
    view.SetMarkersView(&strip);
    // Fits 384000 frames into 864 pixels, which is 0.00225 pixels a frame. The two checks below
    // confirm that the strip took over both the offset and the zoom.
    view.Range(0, double(data.FrameCount()));
    EXPECT_EQ(strip.ZeroX(), view.PixelAt(0));
    EXPECT_DOUBLE_EQ(strip.PixelsPerFrame(), view.Zoom());
    // Hovers over the marker at 3 s, at 50 + 324 = 374, so the picture shows one highlighted flag
    // among ordinary ones.
    manager.MouseMoved(50 + 3 * 864 / 8, 405, 0);
    meter.SetValues({0.9f, 0.3f}, {0.05f, 0.01f}, PN::LoudnessMode(1));
    host.SetManager(&manager);
    host.DrawViews(kWhite);
    Shot(host, "WholeCanvas");
    // The strip's flags stand over their frames on the waveform's mapping.
    for (PN::SampleTime f : {48000, 48000 * 3, 48000 * 6}) {
        // FrameToX counts from the strip's own left edge, so the strip's origin of 50 is added to
        // reach canvas pixels. The marker at 1 s is at 108 in the strip and 158 on the canvas.
        const int x = 50 + int(strip.FrameToX(f));
        EXPECT_GT(host.Pixel(x, 400 + 5)[0], 180) << "flag over frame " << f << ": " << RGB(host.Pixel(x, 405));
        // High red with low blue fits a red flag and a highlighted yellow one alike, so the
        // hovered marker needs no case of its own.
        EXPECT_LT(host.Pixel(x, 400 + 5)[2], 150) << "flag over frame " << f << ": " << RGB(host.Pixel(x, 405));
    }
    // The views are declared after the manager and destroyed before it, so all of them are taken
    // out while they still exist.
    for (PN::OGLView* v : std::vector<PN::OGLView*>{&view, &ruler, &meterBar, &vruler, &meter, &strip, &handle})
        manager.RemoveView(v);
}

} // namespace
