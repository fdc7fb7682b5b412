// What the scripts and the document window do to a document through its
// engine: the cursor's limits, the insert position while playing, the
// selection's channel count, the vertical zoom against the automatic mode,
// and a duplicated document's state.

#include "Engine/Gui/support/EngineCanvas.h"
#include "Engine/WaveViewEngine.h"
#include "Engine/support/EngineOnJack.h"
#include "InterfaceEngine/Preferences.h"
#include "OpenGL/PeakMeter.h"
#include "Support/RunTool.h"

#include <sys/stat.h>

namespace {

// Length of the tone in frames. It is also the last position the cursor may take.
constexpr PN::SampleTime kFrames = 48000;

// Unlike a fixture with one ready document, this one prepares just the sound file. Each test opens
// its own engines as locals, so they are gone before TearDown runs.
class WaveViewEngineOperations : public PNTest::EngineOnJack {
protected:
    // The base comes first, as the recorder passed to PrepareEngineTest belongs to it.
    void SetUp() override
    {
        PNTest::EngineOnJack::SetUp();
        PNTest::PrepareEngineTest(scheme_);
        wav_ = scratch_ / "tone.wav";
        PNTest::MakeToneWav(wav_, kFrames);
    }

    // Passes kFrames along as the length, so the path should name a sound that long, as wav_ does.
    std::unique_ptr<PN::WaveViewEngine> Open(int number, const std::string& path)
    {
        return PNTest::OpenProcessed(number, path, kFrames);
    }

    PNTest::ScratchFolder scratch_;
    std::string wav_;
};

// Builds a selection with one range per channel. The number of ranges becomes its channel count,
// which lets a test hand over more or fewer channels than the document has.
PN::MCEnsemble Selection(const std::vector<PN::Range>& perChannel)
{
    PN::MCEnsemble selection(int(perChannel.size()));
    for (size_t c = 0; c < perChannel.size(); ++c)
        selection.Channel(int(c)).Add(perChannel[c]);
    return selection;
}

// The cases share one cursor, so their order matters: a signal is due when the clamped position or
// the channels differ from what the case before left. -5 becomes 0, where the cursor already is,
// and gives none; kFrames on channel 1 alone gives one, as the channels change.
TEST_F(WaveViewEngineOperations, TheCursorStaysInTheDocumentAndSignalsOnlyChanges)
{
    auto engine = Open(30, wav_);
    int signals = 0;
    auto connection = engine->Cursor().Observe([&](const PN::CursorPosition&) { ++signals; });
    struct Case {
        PN::SampleTime position;
        std::vector<int> channels;
        PN::SampleTime expected;
        int signals;
    } cases[] = {
        // A fresh document's cursor is at 0 on every channel.
        {-5, {0, 1}, 0, 0},         {kFrames + 10, {0, 1}, kFrames, 1}, {kFrames, {0, 1}, kFrames, 0},
        {kFrames, {1}, kFrames, 1}, {1234, {1}, 1234, 1},                {-1, {1}, 0, 1},
    };
    for (const Case& c : cases) {
        const std::string name = "cursor " + std::to_string(c.position) + " on " + std::to_string(c.channels.size());
        signals = 0;
        engine->SetCursorPosition(PN::CursorPosition(c.position, c.channels));
        EXPECT_EQ(engine->GetCursorPosition(), PN::CursorPosition(c.expected, c.channels)) << name;
        EXPECT_EQ(signals, c.signals) << name;
    }
    // The counter is destroyed before the engine, so the observer is cut off first.
    connection.disconnect();
}

TEST_F(WaveViewEngineOperations, EditsDuringPlaybackGoWherePlaybackStarted)
{
    auto engine = Open(31, wav_);
    engine->SetCursorPosition(PN::CursorPosition(1000, {1}));
    // While nothing plays, inserts go to the cursor.
    EXPECT_EQ(engine->InsertPosition(), PN::CursorPosition(1000, {1}));
    engine->StartPlaying(false);
    ASSERT_TRUE(engine->IsPlaying());
    // A cursor moved by the mouse while playing leaves playback where it started.
    engine->SetMouseTrackingHook([] { return true; });
    // Moves the cursor away from the start of playback, so that the two positions can be told
    // apart.
    engine->SetCursorPosition(PN::CursorPosition(20000, {1}));
    EXPECT_EQ(engine->PlayerStartPosition(), 1000);
    EXPECT_EQ(engine->InsertPosition(), PN::CursorPosition(1000, {1}));
    // An empty function takes the hook away again before the transport stops.
    engine->SetMouseTrackingHook({});
    engine->StopRecordingAndPlaying();
    EXPECT_FALSE(engine->IsPlaying());
    // Stopping doesn't bring the cursor back: inserts go to 20000, where the mouse left it.
    EXPECT_EQ(engine->InsertPosition(), PN::CursorPosition(20000, {1}));
}

// When the transport stops the meter's bars fall, on the host's tick; once
// playback runs again the fall-off gives way at its next tick.
TEST_F(WaveViewEngineOperations, TheMetersFallOffStopsWhenTheTransportRunsAgain)
{
    auto engine = Open(35, wav_);
    PNTest::EngineCanvas host(600, 300);
    PNTest::Show(*engine, host);
    engine->StartPlaying(false);
    ASSERT_TRUE(engine->IsPlaying());
    loop_->Settle(20);
    engine->StopRecordingAndPlaying();
    loop_->Settle(20);
    PN::PeakMeter& meter = *engine->Views().meter;
    // Levels are put on the bars after the transport has stopped, so there is something left to
    // fall.
    meter.SetValues({0.9f, 0.9f}, {0.1f, 0.1f}, PN::LoudnessMode(1));
    // The host's counters have moved during showing and playing, so the checks below compare
    // against these values.
    const int starts = host.tickStarts, stops = host.tickStops;
    // One pass lowers the bars without reaching silence, so the host's tick must stay on.
    engine->RunTimers();
    EXPECT_FALSE(meter.IsSilent());
    EXPECT_EQ(host.tickStops, stops) << "the bars are still falling";
    // From the start again: a slow machine may have played the sound to its end.
    engine->SetCursorPosition(PN::CursorPosition(0, {0, 1}));
    engine->StartPlaying(false);
    ASSERT_TRUE(engine->IsPlaying());
    // The fall-off notices the running transport here, in its own timer pass, and that is where
    // the one stop comes from.
    engine->RunTimers();
    EXPECT_EQ(host.tickStops, stops + 1) << "the fall-off gave way to the running transport";
    // Playing again must not ask the host for another tick.
    EXPECT_EQ(host.tickStarts, starts);
    engine->StopRecordingAndPlaying();
    // The host was declared after the engine and is destroyed before it, so the engine has to let
    // go of it here.
    engine->SetWindow(nullptr);
}

// The document has two channels whatever it is given: a third range is dropped, and a missing one
// leaves its channel empty.
TEST_F(WaveViewEngineOperations, ASelectionKeepsTheDocumentsChannelCount)
{
    auto engine = Open(32, wav_);
    struct Case {
        const char* name;
        std::vector<PN::Range> given;
        std::vector<PN::Range> kept;
    } cases[] = {
        {"three channels", {{0, 10}, {20, 30}, {40, 50}}, {{0, 10}, {20, 30}}},
        {"one channel", {{5, 15}}, {{5, 15}, {0, 0}}},
        {"two channels", {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},
    };
    for (const Case& c : cases) {
        // The cases share one engine, and each selection differs from the one before, so exactly
        // one signal is due even where channels had to be dropped or added.
        int signals = 0;
        auto connection = engine->Selection().Observe([&](const PN::MCEnsemble&) { ++signals; });
        engine->SetSelection(Selection(c.given));
        PN::MCEnsemble expected(2);
        // The range {0, 0} stands for an empty channel and is not added to the expected selection.
        for (size_t i = 0; i < c.kept.size(); ++i)
            if (c.kept[i].end > c.kept[i].begin)
                expected.Channel(int(i)).Add(c.kept[i]);
        EXPECT_EQ(engine->GetSelection(), expected) << c.name;
        EXPECT_EQ(signals, 1) << c.name;
        connection.disconnect();
    }
}

// The value is refused in one combination: automatic mode on and the change not manual. The zoom
// then stays at 1, but the flag is still updated.
TEST_F(WaveViewEngineOperations, AManualVerticalZoomStopsTheAutomaticOne)
{
    struct Case {
        bool automatic;
        bool manual;
        double expectedZoom;
    } cases[] = {
        {true, true, 2},
        {true, false, 1},
        {false, false, 2},
        {false, true, 2},
    };
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.automatic ? "automatic" : "fixed") + (c.manual ? ", manual" : ", not manual");
        scheme_.SetPref("enable-auto-vertical-zoom", c.automatic);
        // A new engine for each case, created after the preference is set, so no zoom or flag is
        // carried over.
        PN::WaveViewEngine engine(33, "");
        // The flag starts as the opposite of what the call should leave, so each case has a change
        // to make. The observer connects afterwards and doesn't count this one.
        engine.ManualVerticalZoom().Set(!c.manual);
        int flagSignals = 0;
        auto connection = engine.ManualVerticalZoom().Observe([&](const bool&) { ++flagSignals; });
        engine.SetVerticalZoom(2, c.manual);
        EXPECT_EQ(engine.VerticalZoom(), c.expectedZoom) << name;
        EXPECT_EQ(*engine.ManualVerticalZoom(), c.manual) << name;
        EXPECT_EQ(flagSignals, 1) << name;
        connection.disconnect();
    }
    scheme_.SetPref("enable-auto-vertical-zoom", false);
}

// The source is given a state unlike that of a new document in each respect, so a value the copy
// failed to take over would show.
TEST_F(WaveViewEngineOperations, ADuplicateTakesOverTheDocumentsState)
{
    auto source = Open(34, wav_);
    // The qualified name calls the EffectsEngine version directly, without going through an
    // override in WaveViewEngine.
    source->EffectsEngine::InsertSoundFile(wav_, false);
    // Undo and redo follow once the inserted sound is processed, which may take up to a minute on
    // a slow machine.
    ASSERT_TRUE(loop_->RunUntil([&] { return source->Stack().CurrentEffect()->IsProcessed(); },
                                std::chrono::seconds(60)));
    // Back, forward and back again ends with the insertion undone, which leaves one step to redo.
    source->Undo();
    source->Redo();
    source->Undo();
    source->SetVisibleArea(PN::VisibleArea(PN::Range{100, 5000}, kFrames));
    source->SetSelection(Selection({{10, 20}, {30, 40}}));
    source->SetCursorPosition(PN::CursorPosition(700, {0}));
    const std::string movie = scratch_ / "movie.bin";
    // One second of sound from sox serves as the linked file. The checks below compare descriptors
    // and ids, so it needs no pictures.
    ASSERT_EQ(PNTest::MakeFixture({"sox", "-n", movie + ".wav", "trim", "0", "1"}), "");
    source->LinkVideoFile(movie + ".wav");

    PN::WaveViewEngine copy(35, "");
    copy.CopyStateFrom(*source);
    loop_->Settle();
    EXPECT_EQ(copy.Stack().CurrentEffect(), source->Stack().CurrentEffect());
    EXPECT_EQ(copy.Stack().UndoSteps(), source->Stack().UndoSteps());
    // Written as a number, so that the check can't pass with both stacks having nothing to redo.
    EXPECT_EQ(copy.Stack().RedoSteps(), 1);
    EXPECT_EQ(copy.GetVisibleArea(), source->GetVisibleArea());
    EXPECT_EQ(copy.GetSelection(), source->GetSelection());
    EXPECT_EQ(copy.GetCursorPosition(), source->GetCursorPosition());
    ASSERT_TRUE(copy.HasVideoLinked());
    struct stat a {}, b {};
    ASSERT_EQ(fstat(copy.LinkedVideoFD(), &a), 0);
    ASSERT_EQ(fstat(source->LinkedVideoFD(), &b), 0);
    // The same inode under different descriptors: both engines have the same file open, each
    // through a descriptor of its own, so closing one leaves the other usable.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_NE(copy.LinkedVideoFD(), source->LinkedVideoFD());
    EXPECT_EQ(copy.VideoSourceEffectId(), source->VideoSourceEffectId());
    EXPECT_EQ(copy.GetTranscodeVideo(), source->GetTranscodeVideo());
}

} // namespace
