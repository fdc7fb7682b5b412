// Wave painters drawn on the test canvas and read back: the overview columns
// of a sox-made sine, colour runs at the selection's edges, the overview tree
// against raw samples, the high-zoom curve and dots, the centre lines, the
// channel separator, the veil, and out-of-range samples.

#include "InterfaceEngine/WaveViewData.h"
#include "MetaData/Markers.h"
#include "OpenGL/Gui/support/TestHost.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/WaveColors.h"
#include "OpenGL/WavePainter.h"
#include "OpenGL/WaveRuler.h"
#include "OpenGL/WaveView.h"
#include "PreviewCache/CacheNode.h"
#include "PreviewCache/Preview.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using PN::WaveColor;

// Samples in memory with their overview trees; `usePreview` false makes the
// painter read raw samples as it does before an overview exists.
class TestData : public PN::WaveViewData {
public:
    // The frame count comes from the first channel, so all channels should have the same length.
    // At least one is required, as at(0) throws on an empty list.
    explicit TestData(std::vector<std::vector<float>> channels, bool buildTrees = true) : channels_(std::move(channels))
    {
        SetChannelCount(static_cast<int>(channels_.size()));
        SetFrameCount(static_cast<PN::SampleTime>(channels_.at(0).size()));
        if (buildTrees)
            for (const auto& c : channels_) {
                // One tree for each channel, added in channel order, because the preview is later
                // looked up by channel number. What Append returns is stored, not the empty node
                // it started from.
                PN::CacheNodePtr tree(new PN::CacheNode(PN::SampleTime(0)));
                cache_.push_back(tree->Append(tree, c.data(), static_cast<PN::SampleTime>(c.size())));
            }
    }
    bool usePreview = true;
    PN::MCEnsemble pending;

protected:
    // Returning false sends the painter to the raw samples. The checks come first, so GetPreview
    // is never called with an empty cache.
    bool DoGetPreview(int channel, float* out, double ppf, PN::SampleTime first, PN::SampleTime end) override
    {
        return usePreview && !cache_.empty() && PN::GetPreview(cache_, channel, out, ppf, first, end);
    }
    int64_t DoGetSamples(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        const auto& c = channels_.at(size_t(channel));
        // A start before the data or at its end yields 0 samples. A request that runs over the end
        // is shortened: with 1000 frames, 20 from frame 990 give 10. The caller must use the
        // returned count, since the rest of the buffer is not touched.
        if (first < 0 || first >= PN::SampleTime(c.size()))
            return 0;
        count = std::min<PN::SampleTime>(count, PN::SampleTime(c.size()) - first);
        std::copy(c.begin() + first, c.begin() + first + count, out);
        return count;
    }
    // Returns a reference, so the copy is kept in a member. It stays as it was when a test changes
    // pending, until the next snapshot is taken.
    const PN::MCEnsemble& DoSnapshotPendingRanges() override
    {
        snapshot_ = pending;
        return snapshot_;
    }
    const PN::MCEnsemble& DoPendingRanges() const override { return pending; }

private:
    std::vector<std::vector<float>> channels_;
    PN::MCCache cache_;
    PN::MCEnsemble snapshot_;
};

struct Flat {
    WaveColor which;
    uint8_t r, g, b;
};

// Flat, distinct colours: both ends of every shading alike.
const Flat kFlat[] = {
    {WaveColor::WaveFgIn, 0, 0, 200},      {WaveColor::WaveFgOut, 0, 0, 200},   {WaveColor::SelFgIn, 200, 200, 0},
    {WaveColor::SelFgOut, 200, 200, 0},    {WaveColor::SelEdgeFg, 0, 250, 0},   {WaveColor::SelEdgeBg, 100, 0, 100},
    {WaveColor::CenterLine, 250, 0, 0},    {WaveColor::ChannelSeparator, 50, 50, 50},
    {WaveColor::BgTop, 240, 240, 240},     {WaveColor::BgBottom, 240, 240, 240}, {WaveColor::BgSelTop, 20, 20, 20},
    {WaveColor::BgSelBottom, 20, 20, 20},
};

// Starts from the defaults, so colours that the table does not list, such as those of the cursor
// and the markers, keep a known value.
void SetFlatColours()
{
    PN::ResetWaveColors();
    for (const Flat& f : kFlat)
        PN::SetWaveColor(f.which, f.r / 255.0f, f.g / 255.0f, f.b / 255.0f);
}

// Allows a difference of 1 in each channel for rounding between float and byte. The fourth byte is
// fetched but not compared.
bool Is(const uint8_t* p, WaveColor c)
{
    uint8_t want[4];
    PN::GetWaveColorBytes(c, want);
    return std::abs(p[0] - want[0]) <= 1 && std::abs(p[1] - want[1]) <= 1 && std::abs(p[2] - want[2]) <= 1;
}

using PN::Testing::RGB;

// Lets sox synthesise a 16-bit file at 48 kHz and read it back as 32-bit floats. With several
// channels the result is interleaved. The -D option turns dithering off, so the samples hold no
// random noise and exact rows can be expected.
std::vector<float> SoxSamples(const std::vector<std::string>& synth, int channels = 1)
{
    PNTest::ScratchFolder dir;
    std::vector<std::string> make = {"sox", "-D", "-n", "-r", "48000", "-b", "16", "-c", std::to_string(channels),
                                     dir / "f.wav", "synth"};
    // The synth arguments go last because sox expects effects after the output file.
    make.insert(make.end(), synth.begin(), synth.end());
    EXPECT_EQ(PNTest::MakeFixture(make), "");
    const auto raw = PNTest::RunTool({"sox", dir / "f.wav", "-t", "raw", "-e", "floating-point", "-b", "32", "-"});
    EXPECT_EQ(raw.exitCode, 0);
    std::vector<float> out(raw.out.size() / sizeof(float));
    // Copies the bytes instead of casting the pointer, since the string's buffer promises no
    // alignment for floats. Size and copy both use whole floats, so a broken tail would be
    // dropped.
    std::memcpy(out.data(), raw.out.data(), out.size() * sizeof(float));
    return out;
}

// One painter filling a canvas of its own size.
struct Scene {
    PNTest::TestMainLoopScope loop;
    PN::Testing::TestHost host;
    PN::OGLViewManager manager{[] {}};
    PN::TrackableValue<PN::MCEnsemble> selection;
    PN::TrackableValue<PN::CursorPosition> cursor{PN::CursorPosition(-1, {})};
    PN::TrackableValue<PN::CursorPosition> playHead{PN::CursorPosition(-1, {})};
    PN::TrackableValue<PN::Markers> markers;
    // Declared last and so destroyed first, while the values it was given by reference, the
    // manager and the host still exist.
    std::unique_ptr<PN::WavePainter> painter;

    // Host and painter get the same size, so view coordinates equal canvas pixels. The flat
    // colours are set before the painter exists.
    Scene(PN::WaveViewData* data, int width, int height, int channel = 0) : host(width, height)
    {
        SetFlatColours();
        painter = std::make_unique<PN::WavePainter>(data, selection, cursor, playHead, markers, channel);
        painter->SetSize(width, height);
        manager.AddView(painter.get());
        host.SetManager(&manager);
    }
    // Wave colours are shared by the whole process; without the reset the flat ones would leak
    // into tests that expect the defaults.
    ~Scene() { PN::ResetWaveColors(); }
    void Draw()
    {
        // A test may change the data between two calls without the painter hearing of it, as with
        // usePreview, so a redraw is requested each time.
        painter->SetNeedsDisplay();
        // Black is none of the flat colours, so a pixel the painter failed to cover shows up as a
        // mismatch.
        const float black[3] = {0, 0, 0};
        host.DrawViews(black);
        // The file is named after the running test, so a test that draws several times keeps only
        // its last picture.
        if (const char* dir = std::getenv("PN_SCREENSHOT_DIR"))
            host.SavePNG(std::string(dir) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                         ".png");
    }
    // Per column, the rows that are not `background` (nor the centre line).
    std::vector<std::pair<int, int>> InkSpans(WaveColor background) const
    {
        // Stores the lowest and highest ink row of each column, or -1 and -1 if there is none.
        // Gaps between the two rows go unnoticed.
        std::vector<std::pair<int, int>> spans;
        for (int x = 0; x < host.Width(); ++x) {
            int lo = -1, hi = -1;
            for (int y = 0; y < host.Height(); ++y) {
                const uint8_t* p = host.Pixel(x, y);
                if (Is(p, background) || Is(p, WaveColor::CenterLine))
                    continue;
                if (lo < 0)
                    lo = y;
                hi = y;
            }
            spans.emplace_back(lo, hi);
        }
        return spans;
    }
};

TEST(WavePainter, SineOverviewFillsExactlyItsRows)
{
    TestData data({SoxSamples({"10", "sine", "440", "vol", "0.5"})});
    ASSERT_EQ(data.FrameCount(), 480000);
    Scene scene(&data, 1000, 300);
    // This is 480 frames a pixel, while a period of 440 Hz lasts about 109 frames. Each column
    // therefore contains full periods and must reach both peaks.
    scene.painter->SetZoom(1000.0 / 480000);
    scene.Draw();
    for (int x = 0; x < 1000; ++x)
        for (int y = 0; y < 300; ++y) {
            const uint8_t* p = scene.host.Pixel(x, y);
            // A sample v maps to (v + 1) / 2 × 300, which gives 75 and 225 for ±0.5 and 150 for
            // zero. The rows expected here are each one less: 74, 224 and 149.
            const WaveColor want = y == 149                ? WaveColor::CenterLine
                                   : (y >= 74 && y <= 224) ? WaveColor::WaveFgIn
                                                           : WaveColor::BgTop;
            ASSERT_TRUE(Is(p, want)) << "column " << x << " row " << y << ": " << RGB(p);
        }
    EXPECT_NEAR(scene.painter->MaxPeak(), 0.5, 1e-3);
}

TEST(WavePainter, SelectionColoursChangeAtItsPixelEdges)
{
    TestData data({SoxSamples({"10", "sine", "440", "vol", "0.5"})});
    Scene scene(&data, 1000, 300);
    scene.painter->SetZoom(1000.0 / 480000);
    PN::MCEnsemble sel(1);
    // At 480 frames a pixel, frames 96000 to 192000 become columns 200 to 399. The first and last
    // of them take the edge colours, 201 to 398 the selection colours, and 199 and 400 are the
    // first ones outside.
    sel.Channel(0).Add({96000, 192000});
    scene.selection.Set(sel);
    scene.Draw();
    struct Case {
        int x;
        WaveColor wave, background;
    };
    const Case cases[] = {
        {199, WaveColor::WaveFgIn, WaveColor::BgTop},     {200, WaveColor::SelEdgeFg, WaveColor::SelEdgeBg},
        {201, WaveColor::SelFgIn, WaveColor::BgSelTop},   {300, WaveColor::SelFgIn, WaveColor::BgSelTop},
        {398, WaveColor::SelFgIn, WaveColor::BgSelTop},   {399, WaveColor::SelEdgeFg, WaveColor::SelEdgeBg},
        {400, WaveColor::WaveFgIn, WaveColor::BgTop},
    };
    for (const Case& c : cases) {
        // Row 100 lies within the wave's rows 74 to 224, while rows 10 and 290 lie below and above
        // it and show only background.
        EXPECT_TRUE(Is(scene.host.Pixel(c.x, 100), c.wave)) << "wave, column " << c.x << ": "
                                                           << RGB(scene.host.Pixel(c.x, 100));
        EXPECT_TRUE(Is(scene.host.Pixel(c.x, 10), c.background)) << "background, column " << c.x << ": "
                                                                << RGB(scene.host.Pixel(c.x, 10));
        EXPECT_TRUE(Is(scene.host.Pixel(c.x, 290), c.background)) << "background top, column " << c.x;
    }
}

TEST(WavePainter, OverviewTreeDrawsLikeRawSamples)
{
    std::vector<float> noise(2000000);
    // The fixed seed repeats the same noise on each run, so a failing column can be reproduced.
    std::minstd_rand random(7);
    std::uniform_int_distribution<int> value(-32768, 32767);
    // 16-bit values, slowly modulated so that columns differ in height.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<float>(value(random) * (0.2 + 0.8 * std::fabs(std::sin(i * 1e-4))) / 32768.0);
    TestData data({noise});
    // The widest case needs 600 × 1280 frames plus an offset of 38400, about 806000 of the
    // 2000000, so every column has data behind it.
    for (int framesPerPixel : {20, 80, 320, 1280}) {
        Scene scene(&data, 600, 200);
        scene.painter->SetZoom(1.0 / framesPerPixel);
        // Skips 30 pixels' worth of frames, so the columns do not begin at the start of the data.
        scene.painter->SetOffset(3.0 * framesPerPixel * 10);
        // Has to be switched back on, because the previous round ended with raw samples.
        data.usePreview = true;
        scene.Draw();
        const auto fromTree = scene.host.Pixels();
        const auto treeSpans = scene.InkSpans(WaveColor::BgTop);
        data.usePreview = false;
        scene.Draw();
        const auto rawSpans = scene.InkSpans(WaveColor::BgTop);
        for (int x = 0; x < 600; ++x) {
            // One row of difference is allowed, as the tree's stored peaks are coarser than the
            // float samples.
            EXPECT_NEAR(treeSpans[size_t(x)].first, rawSpans[size_t(x)].first, 1)
                << framesPerPixel << " frames a pixel, column " << x;
            EXPECT_NEAR(treeSpans[size_t(x)].second, rawSpans[size_t(x)].second, 1)
                << framesPerPixel << " frames a pixel, column " << x;
        }
    }
}

TEST(WavePainter, HighZoomCurvePassesThroughTheSamplesWithDots)
{
    std::vector<float> samples(400);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.6f * static_cast<float>(std::sin(i * 0.05));
    TestData data({samples});
    Scene scene(&data, 400, 200);
    // One pixel a frame: column x shows sample x, so the 400 samples fill the canvas exactly.
    scene.painter->SetZoom(1.0);
    scene.painter->SetOffset(0);
    scene.Draw();
    // The curve near each sample's value; its dot (radius 1.5) on it.
    for (int x = 20; x < 380; x += 7) {
        // Same mapping as in the overview: 0 gives row 100 and the peak of 0.6 gives row 160.
        const double y = (samples[size_t(x)] + 1) * 0.5 * 200;
        bool ink = false;
        for (int dy = -2; dy <= 2; ++dy)
            ink = ink || !Is(scene.host.Pixel(x, int(std::lround(y)) + dy), WaveColor::BgTop);
        EXPECT_TRUE(ink) << "column " << x << " near row " << y;
        // Eight rows above the curve there must be plain background. Columns where the curve is
        // within 10 rows of the middle are exempt, since the row tested could fall on the centre
        // line.
        EXPECT_TRUE(Is(scene.host.Pixel(x, int(std::lround(y)) + 8), WaveColor::BgTop) ||
                    std::abs(y - 99.5) < 10)
            << "nothing far from the curve, column " << x;
    }
    EXPECT_NEAR(scene.painter->MaxPeak(), 0.6, 1e-3);
}

TEST(WavePainter, VerticalZoomSeparatorVeilAndBadSamples)
{
    std::vector<float> left(48000, 0.25f), right(48000, 0.25f);
    // Three awkward values for the second channel: one beyond full scale, one that is not a number
    // and one infinite. None may upset the drawing or the reported peak.
    right[100] = 1.5f;
    right[200] = NAN;
    right[201] = -INFINITY;
    TestData data({left, right});
    struct Case {
        const char* name;
        int channel;
        double verticalZoom, zoom;
    };
    // A zoom of 0.01 is 100 frames a pixel and draws columns; 2.0 is two pixels a frame and draws
    // the curve through single samples. Both paths thus meet the bad channel.
    const Case cases[] = {{"half", 0, 0.5, 0.01}, {"double", 1, 2.0, 0.01}, {"samples", 1, 1.0, 2.0}};
    for (const Case& c : cases) {
        Scene scene(&data, 400, 101, c.channel);
        scene.painter->SetZoom(c.zoom);
        scene.painter->SetVerticalZoom(c.verticalZoom);
        data.pending = PN::MCEnsemble(2);
        // Dividing by the zoom makes the pending range 50 pixels wide in each case: 5000 frames at
        // 0.01, 25 frames at 2.0. Column 10 is thus under the veil and column 390 is clear of it.
        data.pending.Channel(c.channel).Add({0, static_cast<PN::SampleTime>(50 / c.zoom)});
        scene.Draw();
        int centreRows = 0;
        for (int y = 0; y < 101; ++y)
            centreRows += Is(scene.host.Pixel(390, y), WaveColor::CenterLine);
        // At half vertical zoom the levels of ±1 fit into the view and get lines of their own
        // besides the one at zero. At a zoom of 1 or more only the middle line remains.
        EXPECT_EQ(centreRows, c.verticalZoom < 1 ? 3 : 1) << c.name;
        if (c.verticalZoom < 1) {
            // Full scale maps to (±0.5 + 1) / 2 × 101, about 75.75 and 25.25, which is drawn at
            // rows 75 and 24.
            EXPECT_TRUE(Is(scene.host.Pixel(390, 75), WaveColor::CenterLine)) << c.name;
            EXPECT_TRUE(Is(scene.host.Pixel(390, 24), WaveColor::CenterLine)) << c.name;
        }
        // Comparing two booleans checks both ways: the second channel must have the separator in
        // its top row, and the first must not.
        EXPECT_EQ(Is(scene.host.Pixel(390, 100), WaveColor::ChannelSeparator), c.channel == 1) << c.name;
        // The veil lightens the background of the pending columns.
        EXPECT_GT(scene.host.Pixel(10, 5)[2], 240) << c.name << ": " << RGB(scene.host.Pixel(10, 5));
        EXPECT_TRUE(Is(scene.host.Pixel(390, 5), WaveColor::BgTop)) << c.name;
        if (c.channel == 1 && c.zoom >= 1) {
            // Frame 100 is at pixel 200 at this zoom, well inside the view, and its value is
            // reported without clamping.
            EXPECT_NEAR(scene.painter->MaxPeak(), 1.5, 1e-6) << c.name;
        } else if (c.channel == 1) {
            EXPECT_NEAR(scene.painter->MaxPeak(), 1.0, 1e-6) << c.name << " (columns are clamped)";
        } else {
            EXPECT_NEAR(scene.painter->MaxPeak(), 0.25, 1e-4) << c.name << " (16-bit tree)";
        }
    }
}

TEST(WaveView, FourChannelsStackFromTheTop)
{
    std::vector<float> s(1000, 0.1f);
    TestData data({s, s, s, s}, false);
    PN::TrackableValue<PN::MCEnsemble> sel;
    PN::TrackableValue<PN::CursorPosition> cursor, head;
    PN::TrackableValue<PN::Markers> markers;
    PN::WaveView view(&data, sel, cursor, head, markers);
    view.SetSize(800, 101);
    ASSERT_EQ(view.Painters().size(), 4u);
    // 101 rows divided by four leave one over, which goes to the first channel.
    const int heights[] = {26, 25, 25, 25};
    int top = 101;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(view.Painters()[size_t(i)]->Height(), heights[i]) << "channel " << i;
        // Walks down from the top: each painter must end where the one above begins, at 101, 75,
        // 50 and 25, without gap or overlap.
        EXPECT_EQ(view.Painters()[size_t(i)]->Y() + view.Painters()[size_t(i)]->Height(), top) << "channel " << i;
        top -= heights[i];
    }
    // An empty range would mean dividing by zero frames; the view must end up with a zoom of 1 and
    // an offset of 0.
    view.Range(0, 0);
    EXPECT_EQ(view.Zoom(), 1.0);
    EXPECT_EQ(view.Offset(), 0.0);
    // 400 frames across 800 pixels make 2 pixels a frame.
    view.Range(100, 500);
    EXPECT_DOUBLE_EQ(view.Zoom(), 2.0);
    // Resizing keeps the visible frames and not the zoom: the same 400 frames on 400 pixels give
    // 1.0, still starting at frame 100.
    view.SetSize(400, 101);
    EXPECT_DOUBLE_EQ(view.Zoom(), 1.0);
    EXPECT_EQ(view.Offset(), 100.0);
}

TEST(WaveView, ChannelCountChangeMakesNewPainters)
{
    PNTest::TestMainLoopScope loop;
    std::vector<float> s(1000, 0.1f);
    PN::TrackableValue<PN::MCEnsemble> sel;
    PN::TrackableValue<PN::CursorPosition> cursor, head;
    PN::TrackableValue<PN::Markers> markers;
    PN::OGLViewManager manager([] {});
    // The same data object grows a channel, as the document's does.
    TestData data({s}, false);
    PN::WaveView view(&data, sel, cursor, head, markers);
    manager.AddView(&view);
    view.SetSize(500, 100);
    view.Range(100, 600);
    view.SetWindow(10, 20);
    ASSERT_EQ(view.Painters().size(), 1u);
    // Only the count grows; there is still one vector of samples, and reading channel 1 would
    // throw. This test must therefore not draw the view.
    data.SetChannelCount(2);
    // This is where the view notices the new count and replaces its painters.
    view.Invalidate();
    ASSERT_EQ(view.Painters().size(), 2u);
    // The new painters have to take over zoom, offset, window and manager, or a document would
    // jump back to its start when it gains a channel.
    for (PN::WavePainter* p : view.Painters()) {
        EXPECT_DOUBLE_EQ(p->Zoom(), 1.0);
        EXPECT_EQ(p->Offset(), 100.0);
        EXPECT_EQ(p->Window().begin, 10);
        EXPECT_EQ(p->Manager(), &manager);
    }
    // The view itself and its two painters. A higher number would mean that the replaced painter
    // is still registered.
    EXPECT_EQ(manager.Views().size(), 3u);
}

} // namespace

namespace {

// A stereo document under its ruler in the default colours, with a selection,
// the cursor, a marker and the overview's window: a picture to look at, and
// the ruler's labels and the painters' bands where they belong.
TEST(WaveView, StereoDocumentUnderItsRuler)
{
    PNTest::TestMainLoopScope loop;
    const auto interleaved = SoxSamples({"6", "sine", "300", "sine", "1", "vol", "0.8"}, 2);
    std::vector<float> left, right;
    // Splits the interleaved pairs; the condition i + 1 leaves out an unpaired last sample.
    for (size_t i = 0; i + 1 < interleaved.size(); i += 2) {
        left.push_back(interleaved[i]);
        // A slow extra envelope makes the second channel look clearly different from the first.
        right.push_back(interleaved[i + 1] * static_cast<float>(std::sin(i * 1e-5)));
    }
    TestData data({left, right});
    PN::TrackableValue<PN::MCEnsemble> sel(PN::MCEnsemble(2));
    PN::TrackableValue<PN::CursorPosition> cursor(PN::CursorPosition(48000 * 4, {0, 1}));
    PN::TrackableValue<PN::CursorPosition> head(PN::CursorPosition(-1, {}));
    PN::TrackableValue<PN::Markers> markers(PN::Markers({PN::Marker(48000 * 5, "cue")}, false));
    {
        // The braces end the editor's life before the selection is handed to the view.
        PN::TrackableValue<PN::MCEnsemble>::Editor e(sel);
        e->Channel(0).Add({48000, 48000 * 2});
        e->Channel(1).Add({48000, 48000 * 2});
    }
    PN::Testing::TestHost host(1000, 400);
    PN::OGLViewManager manager([] {});
    PN::WaveRuler ruler(200, 20);
    PN::WaveView view(&data, sel, cursor, head, markers);
    manager.AddView(&ruler);
    manager.AddView(&view);
    // The ruler takes the top 20 of the 400 rows and the view the 380 below, both at full width so
    // that their columns line up.
    ruler.SetOrigin(0, 380);
    ruler.SetSize(1000, 20);
    view.SetOrigin(0, 0);
    view.SetSize(1000, 380);
    ruler.SetFrameRate(48000);
    view.SetRuler(&ruler);
    // 288000 frames on 1000 pixels are 288 frames a pixel. The cursor at 192000 therefore falls on
    // column 666 and the marker at 240000 on column 833, the columns tested at the end.
    view.Range(0, static_cast<double>(data.FrameCount()));
    view.SetWindow(48000 * 3, 48000 * 3 + 24000);
    host.SetManager(&manager);
    const float white[3] = {1, 1, 1};
    host.DrawViews(white);
    if (const char* dir = std::getenv("PN_SCREENSHOT_DIR"))
        host.SavePNG(std::string(dir) + "/StereoDocumentUnderItsRuler.png");
    // One label a second at 1000 px for 6 s: ink of the text right of each major tick.
    EXPECT_DOUBLE_EQ(ruler.Step(), 48000);
    for (int second = 1; second < 6; ++second) {
        // Seconds are about 166.7 pixels apart. The search starts 3 pixels right of the tick, so
        // the tick itself is not counted as part of the label.
        const int x = second * 1000 / 6;
        int dark = 0;
        for (int dx = 3; dx < 20; ++dx)
            for (int y = 388; y < 400; ++y)
                dark += host.Pixel(x + dx, y)[0] < 100;
        EXPECT_GT(dark, 5) << "label of second " << second;
    }
    // The top band is channel 0, the bottom one channel 1 with its separator row.
    EXPECT_EQ(view.Painters()[0]->Y(), 190);
    // The 380 rows split into two bands of 190, so row 189 is the top row of the lower band, where
    // its separator belongs.
    EXPECT_EQ(view.Painters()[1]->Y(), 0);
    EXPECT_TRUE(Is(host.Pixel(700, 189), WaveColor::ChannelSeparator)) << RGB(host.Pixel(700, 189));
    // The cursor's column in both bands, the marker's red line.
    EXPECT_TRUE(Is(host.Pixel(666, 300), WaveColor::CursorColor)) << RGB(host.Pixel(666, 300));
    EXPECT_TRUE(Is(host.Pixel(833, 10), WaveColor::MarkerColor)) << RGB(host.Pixel(833, 10));
}

} // namespace

namespace {

TEST(WavePainterOverlays, CursorEdgesAndMarkerInset)
{
    TestData data({std::vector<float>(1000, 0.0f)}, false);
    struct Case {
        const char* name;
        PN::SampleTime cursor;
        PN::SampleTime marker; // -1: none
        // At 10 frames a pixel, frame 0 is column 0 and frame 500 is column 50. Frame 1000 would
        // be column 100, just outside the view, so the line has to move to 99 to stay visible.
        int column;
        // Without a marker the cursor fills all 80 rows. Over a marker it leaves 20 rows at each
        // end, so the marker remains visible above and below it.
        int cursorRows[2]; // [from, to] rows in the cursor's colour
    };
    const Case cases[] = {
        {"at frame 0, right of x = 0", 0, -1, 0, {0, 79}},
        {"at the end pixel, one to the left", 1000, -1, 99, {0, 79}},
        {"over a marker, inset at both ends", 500, 500, 50, {20, 59}},
    };
    for (const Case& c : cases) {
        Scene scene(&data, 100, 80);
        scene.painter->SetZoom(0.1);
        scene.cursor.Set(PN::CursorPosition(c.cursor, {0}));
        if (c.marker >= 0)
            scene.markers.Set(PN::Markers({PN::Marker(c.marker, "cue")}, false));
        scene.Draw();
        for (int y = 0; y < 80; ++y) {
            const uint8_t* p = scene.host.Pixel(c.column, y);
            if (y >= c.cursorRows[0] && y <= c.cursorRows[1]) {
                EXPECT_TRUE(Is(p, WaveColor::CursorColor)) << c.name << ", row " << y << ": " << RGB(p);
            } else {
                // Reached only in the marker case, because the other two expect the cursor on
                // every row.
                EXPECT_TRUE(Is(p, WaveColor::MarkerColor)) << c.name << ", row " << y << ": " << RGB(p);
            }
        }
        // The line must be one pixel wide, so the column beside it is free of the cursor's colour.
        // Column 0 has no left neighbour, so its right one is tested.
        EXPECT_FALSE(Is(scene.host.Pixel(c.column == 0 ? 1 : c.column - 1, 40), WaveColor::CursorColor)) << c.name;
    }
}

} // namespace
