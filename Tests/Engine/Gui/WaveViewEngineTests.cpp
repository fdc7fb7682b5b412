// A document's engine opened untitled and from files made by outside tools
// (libsndfile's cue points, ffmpeg's bext reference and movie), its canvas
// laid out by the ruler font and the display scale, its timers on the host's
// tick, and what it tells the scripts.

#include "EffectStack/support/GraphTesting.h"
#include "Engine/Gui/support/EngineCanvas.h"
#include "Engine/WaveViewEngine.h"
#include "FileFormats/RegisterFileFormats.h"
#include "InterfaceEngine/Preferences.h"
#include "MetaData/ImportedFormat.h"
#include "OpenGL/MarkersView.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/PeakMeter.h"
#include "OpenGL/Separator.h"
#include "OpenGL/VerticalRuler.h"
#include "OpenGL/WaveColors.h"
#include "OpenGL/WaveRuler.h"
#include "OpenGL/WaveView.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"
#include "Utils/Clock.h"
#include "Utils/SystemError.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstring>
#include <unistd.h>

using Calls = std::vector<std::string>;

namespace {

// The members are built in the order written and destroyed in reverse, so the main loop is there
// before the recorder and the folder and goes last. Engines are locals of the tests, or of a loop
// inside one, and so are gone before these members are.
class WaveViewEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ruler font is one setting for the whole program and some tests change it. Setting it
        // here again keeps a test that stopped early, before its own reset, from passing its font
        // on to the next one.
        PN::RegisterFileFormats();
        PNTest::DefineWaveViewProcedures(scheme_);
        PN::SetRulerFontSize(10);
    }

    // Opens `path` and waits until the whole file is in the document.
    std::unique_ptr<PN::WaveViewEngine> Open(int number, const std::string& path)
    {
        // The wait watches the node that is current right after construction. A timeout is
        // recorded as a failure but the engine is still returned, so the caller's checks go on
        // with a partly loaded document. Settle then lets the main loop run what the last delivery
        // left queued.
        auto engine = std::make_unique<PN::WaveViewEngine>(number, path);
        PN::SoundEffectPtr node = engine->Stack().CurrentEffect();
        EXPECT_TRUE(loop_->RunUntil([&] { return node->IsProcessed(); }, std::chrono::seconds(60))) << path;
        loop_->Settle();
        return engine;
    }

    PNTest::TestMainLoopScope loop_;
    PNTest::SchemeRecorder scheme_;
    PNTest::ScratchFolder scratch_;
};

// A stereo 16-bit WAV at 44.1 kHz through libsndfile, with cue points.
void WriteCuedWav(const std::string& path, int frames, const std::vector<std::pair<uint32_t, std::string>>& cues)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT leaves only this helper, not the test that called it. After a failure here the caller
    // goes on and fails again when it opens the path.
    ASSERT_TRUE(file) << sf_strerror(nullptr);
    // SF_CUES has room for 100 points and the loop below doesn't check, so `cues` must not be
    // longer than that.
    SF_CUES list{};
    list.cue_count = uint32_t(cues.size());
    for (size_t i = 0; i < cues.size(); ++i) {
        SF_CUE_POINT& point = list.cue_points[i];
        point.indx = int32_t(i + 1);
        point.position = cues[i].first;
        point.fcc_chunk = 0x61746164; // "data"
        point.sample_offset = cues[i].first;
        // The list was zeroed and the copy stops one byte short, so a long name is cut but still
        // ends with a zero.
        std::strncpy(point.name, cues[i].second.c_str(), sizeof point.name - 1);
    }
    // The cues have to be set before any audio is written, because libsndfile refuses this command
    // afterwards.
    ASSERT_EQ(sf_command(file, SFC_SET_CUE, &list, sizeof list), SF_TRUE);
    std::vector<short> samples(size_t(frames) * 2);
    // The left channel is a 2 Hz sine and the right one 3 Hz, interleaved as left, right, left,
    // right. The peak of 12000 stays well inside the 16-bit range.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            samples[size_t(2 * i + c)] = short(12000 * std::sin(2 * M_PI * (c ? 3 : 2) * i / 44100.0));
    // This call counts frames, not samples: `samples` holds twice as many shorts as the number
    // compared here.
    ASSERT_EQ(sf_writef_short(file, samples.data(), frames), frames);
    ASSERT_EQ(sf_close(file), 0);
}

TEST_F(WaveViewEngineTest, AnUntitledDocumentTakesTheScriptsShape)
{
    struct Case {
        const char* channels;
        const char* rate;
        const char* depth;
        const char* floating;
        int expectedChannels;
        double expectedRate;
        int expectedDepth;
        bool expectedFloat;
    } cases[] = {
        {"0", "0.5", "16", "#f", 1, 1.0, 16, false},
        {"-3", "1.0", "8", "#f", 1, 1.0, 8, false},
        {"3", "48000.0", "24", "#t", 3, 48000.0, 24, true},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.channels) + " channels at " + c.rate;
        // The replies are set before the engine is built, since its constructor is where an
        // untitled document gets its first node.
        scheme_.SetReply("new-document-channels", c.channels);
        scheme_.SetReply("new-document-rate", c.rate);
        scheme_.SetReply("new-document-depth", c.depth);
        scheme_.SetReply("new-document-float", c.floating);
        PN::WaveViewEngine engine(4, "");
        PN::SoundEffectPtr node = engine.Stack().CurrentEffect();
        EXPECT_EQ(node->ChannelCount(), c.expectedChannels) << name;
        EXPECT_EQ(node->FrameRate(), c.expectedRate) << name;
        EXPECT_EQ(node->ImportedFormat().bitDepth, c.expectedDepth) << name;
        EXPECT_EQ(node->ImportedFormat().floatingPoint, c.expectedFloat) << name;
        EXPECT_EQ(engine.Cursor()->Channels().size(), size_t(c.expectedChannels)) << name;
        EXPECT_EQ(engine.VideoSourceEffectId(), -1) << name;
        EXPECT_FALSE(engine.HasVideoLinked()) << name;
        // The node made at opening is the bottom of the history, so an undo has nothing to go back
        // to and must leave the same node current.
        engine.Undo();
        EXPECT_EQ(engine.Stack().CurrentEffect(), node) << name << ": undo right after opening";
    }
}

TEST_F(WaveViewEngineTest, FilesOpenWithTheirMarkersReferenceAndMovie)
{
    ASSERT_TRUE(PNTest::HaveTool("ffmpeg"));
    const std::string cued = scratch_ / "cued.wav";
    // The file lasts one second, 44100 frames, so both cues lie inside it.
    WriteCuedWav(cued, 44100, {{1000, "one"}, {30000, "two"}});
    const std::string bext = scratch_ / "bext.wav";
    // The time reference is counted in samples: 96000 at 48 kHz places the start of the file at
    // two seconds. ffmpeg leaves the bext chunk out of a WAV unless write_bext asks for it.
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=48000", "-t", "0.5", "-write_bext", "1",
                                   "-metadata", "time_reference=96000", bext}), "");
    const std::string movie = scratch_ / "movie.mp4";
    // Both lavfi sources are endless, so it is the one-second limit that ends the movie.
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                                   "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-c:v",
                                   "mpeg4", "-c:a", "aac", "-shortest", movie}), "");
    // Each file carries just one of the three extras, so a case also proves that the other two
    // stay empty: the cued file has no reference and no movie, and so on.
    struct Case {
        std::string path;
        std::vector<PN::SampleTime> markers;
        PN::SampleTime reference;
        bool movie;
    } cases[] = {
        {cued, {1000, 30000}, 0, false},
        {bext, {}, 96000, false},
        {movie, {}, 0, true},
    };
    for (const Case& c : cases) {
        auto engine = Open(5, c.path);
        PN::SoundEffectPtr node = engine->Stack().CurrentEffect();
        EXPECT_EQ(engine->MarkersValue()->Positions(), c.markers) << c.path;
        EXPECT_EQ(engine->Views().mainRuler->TimeReference(), c.reference) << c.path;
        EXPECT_EQ(engine->Views().overviewRuler->TimeReference(), c.reference) << c.path;
        EXPECT_EQ(engine->Views().mainRuler->FrameRate(), node->FrameRate()) << c.path;
        EXPECT_EQ(engine->HasVideoLinked(), c.movie) << c.path;
        EXPECT_EQ(engine->LinkedVideoPath(), c.movie ? c.path : "") << c.path;
        // The source id and rate are filled in for sound files too, not just for the movie. Only
        // the untitled document has -1 here.
        EXPECT_EQ(engine->VideoSourceEffectId(), node->Date()) << c.path;
        EXPECT_EQ(engine->VideoSourceFrameRate(), node->FrameRate()) << c.path;
        EXPECT_TRUE(engine->GetTranscodeVideo()) << c.path;
        // A freshly opened document shows all its frames, from 0 to the frame count. The count is
        // taken from the view data because the tool that encoded the file decides the exact
        // length.
        EXPECT_EQ(*engine->VisibleAreaValue(), PN::VisibleArea(PN::Range{0, engine->ViewData().FrameCount()},
                                                           engine->ViewData().FrameCount()))
            << c.path;
        engine->Undo();
        EXPECT_EQ(engine->Stack().CurrentEffect(), node) << c.path << ": undo right after opening";
        EXPECT_FALSE(engine->Stack().CanUndo()) << c.path;
    }
}

// The constructor itself must throw, both for a file that exists but holds no audio and for a path
// with no file, so that no half-made engine is left for the caller to handle.
TEST_F(WaveViewEngineTest, AFileThatCannotBeReadThrows)
{
    const std::string text = scratch_ / "text.wav";
    PNTest::WriteFile(text, "not a sound file at all");
    for (const std::string& path : {text, scratch_ / "missing.wav"})
        EXPECT_ANY_THROW(PN::WaveViewEngine(6, path)) << path;
}

TEST_F(WaveViewEngineTest, LayoutFollowsTheRulerFontAndTheScale)
{
    // Sizes are logical pixels times the scale, with fractions cut off. The separator is 7 logical
    // pixels: 7, 14, and 10 from 10.5. The ruler is 20 logical pixels at fonts 10 and 12, giving
    // 20 and 30, but 24 at font 16, giving 48.
    struct Case {
        int font;
        double scale;
        int ruler, verticalRuler, markers, separators;
    } cases[] = {{10, 1, 20, 30, 21, 7}, {16, 2, 48, 76, 54, 14}, {12, 1.5, 30, 45, 34, 10}};
    PNTest::EngineCanvas host(320, 240);
    for (const Case& c : cases) {
        const std::string name = "font " + std::to_string(c.font) + " at " + std::to_string(c.scale);
        // Font and scale are set before the engine gets its window and size, so that the layout
        // made then already uses both.
        PN::SetRulerFontSize(c.font);
        host.scale = c.scale;
        PN::WaveViewEngine engine(7, "");
        engine.SetWindow(&host);
        engine.SetViewSize(1000, 600);
        const PN::WaveViewEngine::CanvasViews v = engine.Views();
        EXPECT_EQ(v.mainRuler->Height(), c.ruler) << name;
        EXPECT_EQ(v.overviewRuler->Height(), c.ruler) << name;
        EXPECT_EQ(v.verticalRuler->Width(), c.verticalRuler) << name;
        EXPECT_EQ(v.markersView->Height(), c.markers) << name;
        EXPECT_EQ(v.dragHandle->Height(), c.markers) << name;
        EXPECT_EQ(v.overviewSeparator->Height(), c.separators) << name;
        EXPECT_EQ(v.meterSeparator->Width(), c.separators) << name;
        // Overview 80 and meter channels 20 wide, in logical pixels.
        EXPECT_EQ(v.overview->Height(), int(80 * c.scale)) << name;
        // The untitled document is stereo, so the width is two channels of 20 plus a further 20.
        // At scale 1.5 that is 60 + 30 = 90.
        EXPECT_EQ(v.meter->Width(), int(2 * 20 * c.scale + 20 * c.scale)) << name;
        // The pieces tile the canvas: the main view takes what is left.
        EXPECT_EQ(v.mainView->X(), c.verticalRuler) << name;
        // For the first case this leaves 1000 - 30 - 7 - 60 = 903 pixels for the main view.
        EXPECT_EQ(v.mainView->Width() + c.verticalRuler + c.separators + v.meter->Width(), 1000) << name;
        EXPECT_EQ(v.mainView->Y(), 0) << name;
        // Going up from Y 0 the main view comes first and the overview's ruler ends the column at
        // 600. In the first case the main view gets 600 - 20 - 21 - 80 - 7 - 20 = 452 pixels.
        EXPECT_EQ(v.mainView->Height() + c.ruler + c.markers + v.overview->Height() + c.separators + c.ruler, 600)
            << name;
        EXPECT_EQ(v.mainRuler->Y(), v.mainView->Height()) << name;
        // The drag handle lies in the same strip as the markers, which is why the sum above counts
        // that height once.
        EXPECT_EQ(v.dragHandle->Y(), v.markersView->Y()) << name;
        EXPECT_EQ(v.overviewRuler->Y() + v.overviewRuler->Height(), 600) << name;
        EXPECT_EQ(v.meter->X() + v.meter->Width(), 1000) << name;
        // The host outlives this engine and serves the next case, so the engine lets go of it
        // before it is destroyed.
        engine.SetWindow(nullptr);
    }
    PN::SetRulerFontSize(10);
}

TEST_F(WaveViewEngineTest, TheOverviewKeepsWithinTheCanvas)
{
    // No window is set, so the sizes are those of scale 1. A request of 500 in a canvas 300 high
    // is cut to 200, which leaves 100 for the other pieces. A request of 0 hides the overview's
    // ruler as well.
    struct Case {
        const char* requested;
        int height;
        int overview;
        int overviewRuler;
    } cases[] = {
        {"80", 600, 80, 20},
        {"500", 300, 200, 20},
        {"0", 600, 0, 0},
    };
    for (const Case& c : cases) {
        scheme_.SetReply("overview-height", c.requested);
        PN::WaveViewEngine engine(8, "");
        engine.SetViewSize(800, c.height);
        EXPECT_EQ(engine.Views().overview->Height(), c.overview) << c.requested << " in " << c.height;
        EXPECT_EQ(engine.Views().overviewRuler->Height(), c.overviewRuler) << c.requested << " in " << c.height;
    }
}

TEST_F(WaveViewEngineTest, ASeparatorDragLaysOutAndTellsTheScripts)
{
    PN::WaveViewEngine engine(9, "");
    engine.SetViewSize(800, 600);
    // Building and sizing the engine may call the scripts too. Clearing here leaves only the calls
    // that SeparatorMoved makes.
    scheme_.Clear();
    // The requested size is what a drag would leave in the separator. Nothing is laid out or
    // reported until SeparatorMoved reads it.
    engine.Views().overviewSeparator->SetRequestedSize(0);
    engine.SeparatorMoved();
    EXPECT_EQ(engine.Views().overview->Height(), 0);
    EXPECT_EQ(engine.Views().overviewRuler->Height(), 0) << "the overview's ruler goes with it";
    EXPECT_EQ(scheme_.CallsOf("set-overview-height"), Calls{"set-overview-height 0"});
    // Both sizes are reported after a drag of either separator, so the meter's unchanged 20.0 is
    // sent along.
    EXPECT_EQ(scheme_.CallsOf("set-meter-channel-width"), Calls{"set-meter-channel-width 20.0"});
}

TEST_F(WaveViewEngineTest, OnlyANodeWithAnotherChannelCountLaysOutAgain)
{
    PN::WaveViewEngine engine(10, "");
    engine.SetViewSize(800, 600);
    ASSERT_EQ(engine.Views().mainRuler->Height(), 20);
    // A new font shows only when something lays the canvas out.
    PN::SetRulerFontSize(20);
    // The untitled document has two channels by default, so a stereo node changes nothing about
    // the layout and the ruler keeps the height of the old font.
    engine.AddEffect(boost::make_shared<PN::Testing::SourceNode>(2, 44100, 1000), false);
    EXPECT_EQ(engine.Views().mainRuler->Height(), 20) << "same channel count";
    // A third channel needs another painter and a wider meter, so the canvas is laid out again,
    // and the ruler takes up font 20 with a height of 28.
    engine.AddEffect(boost::make_shared<PN::Testing::SourceNode>(3, 44100, 1000), false);
    EXPECT_EQ(engine.Views().mainRuler->Height(), 28) << "another channel count";
    EXPECT_EQ(engine.Views().mainView->Painters().size(), 3u);
    EXPECT_EQ(engine.Views().meter->ChannelCount(), 3);
    PN::SetRulerFontSize(10);
}

TEST_F(WaveViewEngineTest, VisibleAreaChangesReachTheScriptsAndTheScrollBar)
{
    PNTest::EngineCanvas host(200, 100);
    auto engine = std::make_unique<PN::WaveViewEngine>(11, "");
    engine->AddEffect(boost::make_shared<PN::Testing::SourceNode>(2, 44100, 1000), false);
    // The area is set before there is a host, so it must change without a report. It also differs
    // from the first case below, which makes that case a real change.
    engine->VisibleAreaValue().Set(PN::VisibleArea(PN::Range{0, 500}, 1000));
    EXPECT_EQ(scheme_.CallsOf("visible-area-changed"), Calls{}) << "no host, no report";
    engine->SetWindow(&host);
    // The position is the first visible frame over the room left to scroll, and the fraction is
    // the visible share. For {100, 200} of 1000 that is 100 / (1000 - 100) and 100 / 1000. With
    // everything visible there is no room to scroll, and the position must be 0 instead of 0 / 0.
    struct Case {
        PN::Range range;
        float position, fraction;
    } cases[] = {
        {{0, 1000}, 0, 1},
        {{100, 200}, 100.0f / 900, 0.1f},
        {{500, 1000}, 1, 0.5f},
    };
    for (const Case& c : cases) {
        // Both records are emptied for each case, so the checks below prove exactly one report per
        // change.
        scheme_.Clear();
        host.scrollbar.clear();
        engine->VisibleAreaValue().Set(PN::VisibleArea(c.range, 1000));
        EXPECT_EQ(scheme_.CallsOf("visible-area-changed"), Calls{"visible-area-changed 11"}) << c.range.begin;
        ASSERT_EQ(host.scrollbar.size(), 1u) << c.range.begin;
        EXPECT_FLOAT_EQ(host.scrollbar[0].first, c.position) << c.range.begin;
        EXPECT_FLOAT_EQ(host.scrollbar[0].second, c.fraction) << c.range.begin;
    }
    engine->SetWindow(nullptr);
}

TEST_F(WaveViewEngineTest, ProcessingIsFramedForTheScripts)
{
    const std::string wav = scratch_ / "framed.wav";
    WriteCuedWav(wav, 44100 * 4, {});
    auto engine = Open(12, wav);
    Calls framing;
    // The list is rebuilt from all recorded calls at each poll, and the wait ends once the latest
    // framing call is a finish. Several start and finish pairs may come in between; only the first
    // and the last call are checked.
    const auto framed = [&] {
        framing.clear();
        for (const std::string& call : scheme_.Calls())
            if (call.rfind("started-processing", 0) == 0 || call.rfind("finished-processing", 0) == 0)
                framing.push_back(call);
        return !framing.empty() && framing.back().rfind("finished", 0) == 0;
    };
    // The processor tells its end on a later turn than the node's last delivery.
    EXPECT_TRUE(loop_->RunUntil(framed, std::chrono::seconds(30)));
    // This must be an ASSERT, since front and back of an empty vector are undefined.
    ASSERT_FALSE(framing.empty());
    EXPECT_EQ(framing.front(), "started-processing 12");
    EXPECT_EQ(framing.back(), "finished-processing 12");
}

TEST_F(WaveViewEngineTest, MarkerEditsReachTheScripts)
{
    PN::WaveViewEngine engine(13, "");
    engine.MarkersValue().Set(PN::Markers({{10, "a"}, {20, "b"}, {30, "c"}}, false));
    scheme_.Clear();
    // Editions 0 to 3 have names of their own. 4 and -1 lie just outside on either side and must
    // both give the fallback symbol instead of reading past the names.
    for (int edition : {0, 1, 2, 3, 4, -1})
        engine.MarkersEdited(edition);
    const std::string list = "((10 . \"a\") (20 . \"b\") (30 . \"c\"))";
    EXPECT_EQ(scheme_.CallsOf("markers-changed"),
              (Calls{"markers-changed 13 none " + list, "markers-changed 13 added " + list,
                     "markers-changed 13 removed " + list, "markers-changed 13 moved " + list,
                     "markers-changed 13 default-guile-symbol " + list,
                     "markers-changed 13 default-guile-symbol " + list}));
    // The index counts from zero, so 1 is the marker at 20. The scripts get the other markers
    // first and then the one to edit, each as a pair of position and name.
    engine.EditMarker(1);
    EXPECT_EQ(scheme_.CallsOf("edit-marker"), Calls{"edit-marker 13 ((10 . \"a\") (30 . \"c\")) (20 . \"b\")"});
    EXPECT_EQ(engine.MarkersValue()->Size(), 3) << "the document's markers stay";
}

// The clock source is a plain function pointer and can't capture a local, so the fake time lives
// out here.
double gEngineNow = 1000;
double FakeEngineNow() { return gEngineNow; }

TEST_F(WaveViewEngineTest, TheTickRunsOnlyWhileATimerRuns)
{
    // With the fake clock, time passes only where the test moves it, so the fall-off doesn't
    // depend on the speed of the machine.
    PN::SetNowSecondsSource(&FakeEngineNow);
    PNTest::EngineCanvas host(200, 100);
    PN::WaveViewEngine engine(14, "");
    engine.SetWindow(&host);
    // Starts must be zero here, but the number of stops so far doesn't matter, so later checks
    // count stops from this value.
    const int starts = host.tickStarts, stops = host.tickStops;
    EXPECT_EQ(starts, 0) << "an idle canvas gets no tick";

    // The frame-rate counter keeps the tick alive while it is on.
    PN::OpenGLPrefs prefs = PN::Preferences::Instance().GetOpenGLPrefs();
    prefs.showFPS = true;
    PN::Preferences::Instance().SetOpenGLPrefs(prefs);
    EXPECT_EQ(host.tickStarts, 1);
    prefs.showFPS = false;
    PN::Preferences::Instance().SetOpenGLPrefs(prefs);
    EXPECT_EQ(host.tickStops, stops + 1);

    // After the transport stops the meter falls until it is silent.
    PN::PeakMeter& meter = *engine.Views().meter;
    // The meter needs bars above silence when the transport stops, or there would be nothing to
    // fall and no reason to start the tick.
    meter.SetValues({0.9f, 0.9f}, {0.1f, 0.1f}, PN::LoudnessMode(1));
    engine.NotifyPlayerStopped(false);
    EXPECT_EQ(host.tickStarts, 2);
    int ticks = 0;
    // Each round is one tick of 16 ms. The limit of 1000, 16 seconds of fake time, turns a
    // fall-off that never ends into a failed check instead of a hang.
    while (host.tickStops == stops + 1 && ticks < 1000) {
        gEngineNow += 0.016;
        engine.RunTimers();
        ++ticks;
    }
    EXPECT_EQ(host.tickStops, stops + 2) << "the fall-off stopped";
    EXPECT_TRUE(meter.IsSilent());
    EXPECT_GT(ticks, 10) << "the bars fell over several ticks";
    // One more call with no timer running must not start the tick again.
    engine.RunTimers();
    EXPECT_EQ(host.tickStarts, 2);
    engine.SetWindow(nullptr);
    // The clock belongs to the whole program, so the fake source is taken out before other tests
    // run.
    PN::SetNowSecondsSource(nullptr);
}

TEST_F(WaveViewEngineTest, TheLinkedMovieStaysReadable)
{
    const std::string first = scratch_ / "first.mov";
    const std::string second = scratch_ / "second.mov";
    PNTest::WriteFile(first, "first movie");
    PNTest::WriteFile(second, "second movie");
    PN::WaveViewEngine engine(15, "");
    EXPECT_FALSE(engine.DupVideoFD().Valid()) << "no link, no descriptor";
    EXPECT_FALSE(engine.HasVideoLinked());
    engine.LinkVideoFile(first);
    // The link fails because the file can't be opened, and it must fail before the engine gives up
    // the movie it already holds.
    EXPECT_THROW(engine.LinkVideoFile(scratch_ / "missing.mov"), PN::SystemError);
    EXPECT_EQ(engine.LinkedVideoPath(), first) << "a failed link keeps the earlier one";
    EXPECT_FALSE(engine.VideoFileChanged());

    // Another file under the same name is a change; so is no file at all.
    ASSERT_EQ(rename(second.c_str(), first.c_str()), 0);
    EXPECT_TRUE(engine.VideoFileChanged());
    ASSERT_EQ(unlink(first.c_str()), 0);
    EXPECT_TRUE(engine.VideoFileChanged());
    PN::FDHandle fd = engine.DupVideoFD();
    ASSERT_TRUE(fd.Valid());
    char text[32] = {};
    // The text has 11 bytes. pread is given its own offset because duplicated descriptors share
    // one file position, and the zeroed buffer ends the string.
    EXPECT_EQ(pread(fd.FD(), text, sizeof text, 0), 11);
    EXPECT_STREQ(text, "first movie");
    // The caller gets a descriptor of its own, so closing it leaves the engine's one open.
    EXPECT_NE(fd.FD(), engine.LinkedVideoFD());
}

} // namespace
