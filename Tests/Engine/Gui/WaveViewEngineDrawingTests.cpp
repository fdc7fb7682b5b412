// A document engine drawing on the test canvas, read back after each pass:
// coalesced passes, every view in its place, the drop message by scale, the
// frame-rate overlay, the driver report, and the automatic vertical zoom.

#include "Engine/Gui/support/EngineCanvas.h"
#include "Engine/WaveViewEngine.h"
#include "FileFormats/RegisterFileFormats.h"
#include "InterfaceEngine/Preferences.h"
#include "OpenGL/MarkersView.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/PeakMeter.h"
#include "OpenGL/Separator.h"
#include "OpenGL/VerticalRuler.h"
#include "OpenGL/WaveColors.h"
#include "OpenGL/WavePainter.h"
#include "OpenGL/WaveRuler.h"
#include "OpenGL/WaveView.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"
#include "Utils/Clock.h"

#include <gtest/gtest.h>

#include <GL/glx.h>

#include <cmath>

namespace {

using PNTest::RGB;

// Seconds on the test's own clock. It moves only when a test adds to it, so the timing of an
// animation does not depend on the machine's speed.
double gNow = 5000;
double FakeNow() { return gNow; }

class WaveViewEngineDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        PN::RegisterFileFormats();
        PNTest::DefineWaveViewProcedures(scheme_);
        PN::SetRulerFontSize(10);
        ASSERT_TRUE(PNTest::HaveTool("sox"));
    }

    // A stereo float WAV made by sox: `synth` arguments after the length.
    std::string MakeWav(const std::string& name, const std::vector<std::string>& synth)
    {
        std::vector<std::string> argv = {"sox", "-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32",
                                         scratch_ / name, "synth", "2"};
        argv.insert(argv.end(), synth.begin(), synth.end());
        EXPECT_EQ(PNTest::MakeFixture(argv), "") << name;
        return scratch_ / name;
    }

    // Returns only when the document's node has been processed, so that the first drawing already
    // has a waveform to show.
    std::unique_ptr<PN::WaveViewEngine> Open(const std::string& path)
    {
        auto engine = std::make_unique<PN::WaveViewEngine>(20, path);
        PN::SoundEffectPtr node = engine->Stack().CurrentEffect();
        EXPECT_TRUE(loop_->RunUntil([&] { return node->IsProcessed(); }, std::chrono::seconds(60))) << path;
        loop_->Settle();
        return engine;
    }

    // Attaches the canvas at its full size and draws until nothing is left to draw.
    void Show(PN::WaveViewEngine& engine, PNTest::EngineCanvas& host)
    {
        // The canvas is attached before it becomes the engine's window, and the size comes last,
        // when there is something to draw on.
        host.Attach(engine);
        engine.SetWindow(&host);
        engine.SetViewSize(host.Width(), host.Height());
        loop_->Settle(50);
    }

    PNTest::TestMainLoopScope loop_;
    PNTest::SchemeRecorder scheme_;
    PNTest::ScratchFolder scratch_;
};

TEST_F(WaveViewEngineDrawing, ManyInvalidationsInOneTurnGiveOnePass)
{
    PNTest::EngineCanvas host(400, 300);
    PN::WaveViewEngine engine(21, "");
    Show(engine, host);
    // Showing the engine has already swapped buffers, so later counts are taken relative to this
    // one.
    const int swaps = host.swaps;
    for (int i = 0; i < 10; ++i)
        engine.InvalidateMainView();
    // An invalidation only marks the view; the drawing happens when the loop runs, which is how
    // ten of them end up in one pass.
    EXPECT_TRUE(engine.NeedsDisplay());
    loop_->Settle(50);
    EXPECT_EQ(host.swaps, swaps + 1);
    // With false the views are marked but no pass is requested, so the loop leaves them alone
    // until Draw is called directly.
    engine.InvalidateAll(false);
    loop_->Settle(50);
    EXPECT_EQ(host.swaps, swaps + 1) << "marked without a pass";
    EXPECT_TRUE(engine.NeedsDisplay());
    engine.Draw();
    EXPECT_EQ(host.swaps, swaps + 2);
    engine.SetWindow(nullptr);
}

TEST_F(WaveViewEngineDrawing, EveryViewOfAStereoDocumentDrawsInItsPlace)
{
    const std::string wav = MakeWav("sines.wav", {"sine", "3", "sine", "5", "vol", "0.7"});
    auto engine = Open(wav);
    // At 44100 Hz the markers lie at 0.5 and 1.5 seconds, inside the two-second document, so the
    // markers strip has something to show.
    engine->MarkersValue().Set(PN::Markers({{22050, "Intro"}, {66150, "Verse"}}, false));
    PNTest::EngineCanvas host(1000, 500);
    const PN::WaveViewEngine::CanvasViews v = engine->Views();
    // Gives the meter levels to draw before the first pass.
    v.meter->SetValues({0.8f, 0.4f}, {0.1f, 0.05f}, PN::LoudnessMode(1));
    Show(*engine, host);
    host.Save("EngineCanvas");
    const std::pair<const char*, PN::OGLView*> views[] = {
        {"main view", v.mainView},          {"overview", v.overview},
        {"main ruler", v.mainRuler},        {"overview ruler", v.overviewRuler},
        {"vertical ruler", v.verticalRuler}, {"meter", v.meter},
        {"overview separator", v.overviewSeparator}, {"meter separator", v.meterSeparator},
        {"markers strip", v.markersView},   {"drag handle", v.dragHandle},
    };
    for (const auto& [name, view] : views) {
        // A view with no area would give sample points that say nothing about its drawing, so the
        // size is required first.
        ASSERT_GT(view->Width() * view->Height(), 0) << name;
        // Looks at nine points, at the quarters of each side: a view 1000 pixels wide is read 250,
        // 500 and 750 pixels from its edge. Each must have been painted over the clear colour.
        for (int fx : {1, 2, 3})
            for (int fy : {1, 2, 3}) {
                const int x = view->X() + view->Width() * fx / 4, y = view->Y() + view->Height() * fy / 4;
                EXPECT_FALSE(host.IsClear(x, y)) << name << " at " << x << "," << y;
            }
    }
    // Each channel's painter has its waveform: the sines leave the middle line.
    for (size_t c = 0; c < 2; ++c) {
        const PN::WavePainter* painter = v.mainView->Painters().at(c);
        // Two pixels in from the painter's corner serves as the background colour for its whole
        // area.
        const uint8_t* background = host.At(painter->X() + 2, painter->Y() + 2);
        int differing = 0;
        // Walks one column, a third of the way across, and counts the pixels unlike the
        // background. A flat middle line would change only a few, so more than a quarter of the
        // height shows a real waveform.
        for (int y = painter->Y() + 2; y < painter->Y() + painter->Height() - 2; ++y)
            differing += RGB(host.At(painter->X() + painter->Width() / 3, y)) != RGB(background);
        EXPECT_GT(differing, painter->Height() / 4) << "channel " << c;
    }
    // This canvas was declared after the engine and so is destroyed before it; detaching it keeps
    // the engine from holding a window that is gone.
    engine->SetWindow(nullptr);
}

TEST_F(WaveViewEngineDrawing, TheDropMessageShowsByScale)
{
    struct Case {
        double scale;
        int imageWidth, imageHeight;
        // Scale 1.25 already uses the double-size image, which is why its border distance is 6
        // like that of scale 2.
        int border; // the middle of the frame line, from the image's edge
    } cases[] = {{1.0, 320, 64, 3}, {1.25, 640, 128, 6}, {2.0, 640, 128, 6}};
    // One channel: its flat line runs clear of the rows looked at.
    scheme_.SetReply("new-document-channels", "1");
    PNTest::EngineCanvas host(900, 400);
    for (const Case& c : cases) {
        host.scale = c.scale;
        PN::WaveViewEngine engine(22, "");
        Show(engine, host);
        // The message is centred on the 900 by 400 canvas. At scale 1 the 320 by 64 image starts
        // at 290 and 168, so its frame is looked for at x = 293 on the middle row, 200.
        const int left = (900 - c.imageWidth) / 2, bottom = (400 - c.imageHeight) / 2;
        const uint8_t* before = host.At(left + c.border, 200);
        // The frame colour is recognised by a high third byte with a low first one. It must be
        // absent beforehand, or finding it later would prove nothing.
        EXPECT_FALSE(before[2] > 220 && before[0] < 160) << "scale " << c.scale << ": no message yet " << RGB(before);
        // The pixels are read back without running the loop in between, so setting the highlight
        // has to draw at once; the same holds for clearing it.
        engine.SetDropHighlight(true);
        host.Save("DropMessage@" + std::to_string(c.scale));
        const uint8_t* frame = host.At(left + c.border, 200);
        EXPECT_TRUE(frame[2] > 220 && frame[0] < 160 && frame[1] > 140) << "scale " << c.scale << ": " << RGB(frame);
        // A point on the frame's horizontal stretch, halfway across the canvas, which checks the
        // image's height as the first point checks its width.
        const uint8_t* lower = host.At(450, bottom + c.border);
        EXPECT_TRUE(lower[2] > 220 && lower[0] < 160) << "scale " << c.scale << ": " << RGB(lower);
        // Four pixels outside the image, so a message drawn too wide is caught.
        const uint8_t* outside = host.At(left - 4, 200);
        EXPECT_FALSE(outside[2] > 220 && outside[0] < 160) << "scale " << c.scale << ": " << RGB(outside);
        engine.SetDropHighlight(false);
        EXPECT_FALSE(host.At(left + c.border, 200)[2] > 220 && host.At(left + c.border, 200)[0] < 160)
            << "scale " << c.scale << ": the message went";
        engine.SetWindow(nullptr);
    }
}

TEST_F(WaveViewEngineDrawing, TheFrameRateOverlayDrawsInTheMainView)
{
    PNTest::EngineCanvas host(500, 300);
    PN::WaveViewEngine engine(23, "");
    Show(engine, host);
    const PN::WaveView& main = *engine.Views().mainView;
    // Counts nearly black pixels in a box 52 wide and 16 high, set 8 pixels in from the main
    // view's origin, where the counter's text appears.
    auto darkPixels = [&] {
        int dark = 0;
        for (int y = main.Y() + 8; y < main.Y() + 24; ++y)
            for (int x = main.X() + 8; x < main.X() + 60; ++x)
                dark += host.At(x, y)[0] < 60 && host.At(x, y)[1] < 60 && host.At(x, y)[2] < 60;
        return dark;
    };
    // The box has to start without dark pixels, so that those found later belong to the counter.
    EXPECT_EQ(darkPixels(), 0);
    // Preferences are shared by the whole process, so the changed setting is switched off again
    // below.
    PN::OpenGLPrefs prefs = PN::Preferences::Instance().GetOpenGLPrefs();
    prefs.showFPS = true;
    PN::Preferences::Instance().SetOpenGLPrefs(prefs);
    engine.InvalidateMainView();
    // A single turn of the loop: while the counter is on each pass leaves the views marked, so
    // there is no quiet state to wait for.
    loop_->Idle();
    host.Save("FrameRate");
    EXPECT_GT(darkPixels(), 20) << "the counter's text";
    EXPECT_TRUE(engine.NeedsDisplay()) << "views stay marked while counting";
    prefs.showFPS = false;
    PN::Preferences::Instance().SetOpenGLPrefs(prefs);
    // No invalidation is needed here, because the views were still marked from counting and the
    // next pass draws them without the text.
    loop_->Settle(50);
    EXPECT_EQ(darkPixels(), 0);
    engine.SetWindow(nullptr);
}

// The test canvas with a painter kind of its own.
class NamedPainterCanvas : public PNTest::EngineCanvas {
public:
    // Its name can be chosen freely, which lets one test present the engine with several kinds of
    // painter.
    class Named : public PN::OGLPainter {
    public:
        explicit Named(std::string name) : name_(std::move(name)) {}
        std::string Name() override { return name_; }

    private:
        std::string name_;
    };

    NamedPainterCanvas(int w, int h, const std::string& name) : EngineCanvas(w, h), painter_(new Named(name))
    {
        // The base canvas is constructed first, so the display and drawable current at this point
        // are the ones this painter is to draw with.
        painter_->SetDC(glXGetCurrentDisplay(), static_cast<unsigned long>(glXGetCurrentDrawable()));
    }
    boost::shared_ptr<PN::Painter> GetPainter() override { return painter_; }

private:
    boost::shared_ptr<Named> painter_;
};

TEST_F(WaveViewEngineDrawing, TheDriverIsReportedOncePerPainterKind)
{
    PNTest::LogCapture log;
    // Counts over everything logged since the test began, so the expected numbers add up from one
    // engine to the next.
    auto reports = [&] {
        int n = 0;
        for (const auto& [level, line] : log.Lines())
            n += level == PN::LogLevel::Verbose && line.find("Wave Painter driver information:") != std::string::npos;
        return n;
    };
    const std::string kinds[] = {"first kind", "first kind", "second kind"};
    // The second engine meets a kind already reported and adds nothing, though it is a new engine
    // with a new canvas: what has been reported outlives both.
    const int expected[] = {1, 1, 2};
    for (int i = 0; i < 3; ++i) {
        NamedPainterCanvas host(300, 200, kinds[i]);
        PN::WaveViewEngine engine(24 + i, "");
        Show(engine, host);
        EXPECT_EQ(reports(), expected[i]) << "engine " << i << " with " << kinds[i];
        engine.SetWindow(nullptr);
    }
    EXPECT_TRUE(log.Has(PN::LogLevel::Verbose, "Screen scale: 1"));
}

// The target brings the peak to maxDb: 0.25 at -6 dB gives 0.5012 / 0.25 = 2.0047. The limits show
// in the other cases. A peak of 0.5 at -20 dB would give 0.2 but stays at 1, a peak of 2.0 gets
// 0.5 even at -20 dB, and 0.01 at +20 dB stops at 100 instead of 1000.
TEST(AutoVerticalZoom, TargetFollowsThePeakUpToTheLimit)
{
    struct Case {
        double peak, maxDb, target;
    } cases[] = {{0.25, 0, 4}, {0.25, -6, 2.0047}, {2.0, 0, 0.5}, {2.0, -20, 0.5}, {0.01, 20, 100}, {0.01, -40, 1}, {0.5, -20, 1}};
    for (const Case& c : cases)
        EXPECT_NEAR(PN::WaveViewEngine::AutoVerticalZoomTarget(c.peak, c.maxDb), c.target, 1e-3)
            << c.peak << " at " << c.maxDb << " dB";
}

TEST_F(WaveViewEngineDrawing, TheAutomaticVerticalZoomMovesWithThePasses)
{
    const std::string wav = MakeWav("quarter.wav", {"sine", "20", "vol", "0.25"});
    struct Case {
        bool animated;
        const char* maxDb;
        bool manual;
        double target;
        double within; // seconds of passes, 0: the pass after the peak is known
    } cases[] = {
        {false, "0.0", false, 4, 0},
        {false, "-6.0", false, 2.0047, 0},
        {true, "0.0", false, 4, 0.13},
        {true, "0.0", true, 1, 0},
    };
    // From here on time passes only in the steps of 0.016 seconds added below, one for each pass.
    PN::SetNowSecondsSource(&FakeNow);
    for (const Case& c : cases) {
        const std::string name = std::string(c.animated ? "animated" : "at once") + " at " + c.maxDb + " dB" +
                                 (c.manual ? ", manual" : "");
        scheme_.SetPref("enable-auto-vertical-zoom", true);
        scheme_.SetPref("auto-vertical-zoom-animated", c.animated);
        PNTest::SetPrefValue("auto-vertical-zoom-max", c.maxDb);
        // Opened anew for each case, after the preferences are set, so no zoom is carried over
        // from the case before.
        auto engine = Open(wav);
        engine->ManualVerticalZoom().Set(c.manual);
        PNTest::EngineCanvas host(600, 300);
        // The steps of Show are repeated without its final Settle, which would run the passes
        // before they could be timed.
        host.Attach(*engine);
        engine->SetWindow(&host);
        engine->SetViewSize(600, 300);
        // The first pass finds the peak; the zoom moves from the next.
        gNow += 0.016;
        loop_->Idle();
        const double peak = engine->Views().mainView->MaxPeak();
        ASSERT_NEAR(peak, 0.25, 0.0025) << name;
        // Worked out from the peak that was measured, so a small deviation from 0.25 in the drawn
        // waveform is not mistaken for a wrong zoom. Manual zoom leaves the value at 1.
        const double target = c.manual ? 1.0 : PN::WaveViewEngine::AutoVerticalZoomTarget(peak, std::stod(c.maxDb));
        EXPECT_NEAR(target, c.target, c.target * 0.01) << name;
        const double start = gNow;
        // Stays negative if the target is not met within 60 passes, just under one second of the
        // test's clock.
        double reached = -1;
        for (int pass = 0; pass < 60 && reached < 0; ++pass) {
            gNow += 0.016;
            loop_->Idle();
            // The comparison is relative, so the same 0.1 percent applies to a zoom of 1 and a
            // zoom of 4.
            if (std::abs(engine->VerticalZoom() / target - 1) < 0.001)
                reached = gNow - start;
        }
        EXPECT_GE(reached, 0) << name << ": the zoom stayed at " << engine->VerticalZoom();
        // The margin of 0.02 admits one pass of 0.016 seconds, so an unanimated zoom has to arrive
        // in the first counted pass, and the animated one within 0.15 seconds.
        EXPECT_LE(reached, c.within + 0.02) << name;
        if (c.animated && !c.manual) {
            // A lower bound of about five passes tells an animation from a jump straight to the
            // target.
            EXPECT_GE(reached, 0.08) << name << ": gradually";
        }
        loop_->Settle(50);
        // Reaching the target has to end the redrawing as well, or an idle document would go on
        // drawing for ever.
        EXPECT_FALSE(engine->NeedsDisplay()) << name << ": the passes stop at the target";
        EXPECT_NEAR(engine->VerticalZoom(), target, target * 0.001) << name;
        engine->SetWindow(nullptr);
    }
    scheme_.SetPref("enable-auto-vertical-zoom", false);
    // The clock source is set for the whole process, so the fake one must not stay in place for
    // the tests that follow.
    PN::SetNowSecondsSource(nullptr);
}

} // namespace
