// Playing a document on a JACK dummy server: the selection or the cursor,
// where playback starts, what the scripts hear while it plays and when it
// stops, following the play head with the view, and moving the cursor while
// it plays.

#include "AudioIO/SoundPlayer.h"
#include "EffectStack/support/GraphTesting.h"
#include "Engine/EffectsEngine.h"
#include "Engine/support/EngineOnJack.h"
#include "Support/LogCapture.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace PN::Testing;
using Calls = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

constexpr PN::SampleTime kDocument = 192000; // 4 s

// Gives each test an engine that already holds a silent-running four-second stereo document on the
// dummy server. The base fixture must be set up before the engine exists and torn down after it is
// gone.
class EnginePlayback : public PNTest::EngineOnJack {
protected:
    void SetUp() override
    {
        PNTest::EngineOnJack::SetUp();
        engine_ = std::make_unique<PN::EffectsEngine>(1);
        engine_->AddEffect(boost::make_shared<SourceNode>(2, PNTest::kJackRate, kDocument), false);
        // The counter is zeroed, the observer attached and the recorder cleared only after the
        // node is installed, so that the tests count nothing from the installation.
        cursorChanges_ = 0;
        engine_->Cursor().Observe([this](const PN::CursorPosition&) { ++cursorChanges_; });
        scheme_.Clear();
    }
    void TearDown() override
    {
        // Playback stops and the engine is destroyed while the base fixture is still up.
        engine_->StopPlaying();
        engine_.reset();
        PNTest::EngineOnJack::TearDown();
    }

    // `channels` is the channel count of the selection itself, so 1 makes a one-channel selection
    // even though the document has two.
    void Select(int channels, PN::SampleTime begin, PN::SampleTime end)
    {
        engine_->Selection().Set(PN::MCEnsemble(channels, PN::Ensemble::FromRanges({PN::Range{begin, end}})));
    }
    // The first argument turns looping on or off; it is off here.
    void PlayDocument() { engine_->StartPlaying(false, engine_->Stack().CurrentEffect(), true, true); }
    // Serves the loop until `n` more cursor updates have come.
    bool WaitForCursorUpdates(int n)
    {
        // The target counts from the present value, so updates that came before the call do not
        // satisfy the wait.
        const int until = cursorChanges_ + n;
        return loop_->RunUntil([&] { return cursorChanges_ >= until; }, std::chrono::seconds(20));
    }

    std::unique_ptr<PN::EffectsEngine> engine_;
    int cursorChanges_ = 0;
};

} // namespace

TEST_F(EnginePlayback, ASelectionPlaysToItsEndWithThrottledCursorNotifications)
{
    // With this setting on, the cursor would not be left at the selection's end, where the test
    // expects it.
    scheme_.SetSetting("move-cursor-back-after-playing", false);
    // 96000 frames at 48000 a second play for 2 seconds, which the time limits below are built
    // around.
    Select(2, 48000, 144000);
    // Selecting notifies the scripts too, and the checks on calls[0] to calls[2] need the list to
    // start with playback.
    scheme_.Clear();
    PNTest::LogCapture log;
    const Clock::time_point start = Clock::now();
    PlayDocument();
    // Taken after the start, so the cursor's jump to the selection's beginning is not counted as a
    // playback update.
    const int changesAtStart = cursorChanges_;
    ASSERT_TRUE(loop_->RunUntil([&] { return !scheme_.CallsOf("player-stopped").empty(); }, std::chrono::seconds(20)));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const Calls calls = scheme_.Calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[0], "cursor-position-changed 1 48000") << "the cursor outside the selection moves to its start";
    EXPECT_EQ(calls[1], "player-looping-changed 1 #f");
    EXPECT_EQ(calls[2], "player-started 1");
    // The stop is told with the cursor as it stood; the final position may follow it.
    const auto stopped = std::find(calls.begin(), calls.end(), "player-stopped 1 #t");
    ASSERT_NE(stopped, calls.end());
    EXPECT_EQ((stopped - 1)->rfind("cursor-position-changed 1 ", 0), 0u) << *(stopped - 1);
    EXPECT_LE(calls.end() - stopped, 2);
    if (calls.end() - stopped == 2) {
        EXPECT_EQ(calls.back(), "cursor-position-changed 1 144000");
    }
    EXPECT_EQ(engine_->Cursor()->Position(), 144000);

    // A dummy driver woken late on a busy machine skips cycles; that time passes without playing.
    double skipped = 0;
    // The number after the first comma that follows this text is taken as skipped frames; dividing
    // by the rate turns it into seconds, which extend the upper time limit.
    const std::string gaps = "Device timeline gaps during playback: ";
    for (const auto& [level, line] : log.Lines())
        if (const size_t at = line.find(gaps); at != std::string::npos)
            skipped = std::stod(line.substr(line.find(", ", at + gaps.size()) + 2)) / PNTest::kJackRate;
    EXPECT_GE(seconds, 1.9);
    EXPECT_LE(seconds, 3.0 + skipped) << skipped << " s skipped by the device";

    // The first call is the jump to the selection's start, not a report from the player, so
    // counting begins after it.
    const int notified = int(std::count_if(calls.begin() + 1, calls.end(), [](const std::string& call) {
        return call.rfind("cursor-position-changed", 0) == 0;
    }));
    const int changes = cursorChanges_ - changesAtStart;
    // For a run of exactly 2 seconds this allows 61 script calls, and the bound on cursor changes
    // below allows 124.
    EXPECT_LE(notified, 30 * seconds + 1) << "at most 30 a second";
    // About 60 a second on a quiet machine; a loaded one delivers fewer (one
    // report is outstanding at a time), never more.
    EXPECT_GE(changes, 30) << "the cursor follows at the player's pace";
    EXPECT_LE(changes, 61 * seconds + 2);
    EXPECT_LE(notified, changes) << "the scripts hear of the cursor no more often than it moves";
}

// The flag on player-stopped is #f when playback is cut short and #t when it runs to its end. The
// loop is not served between clearing the recorder and comparing the calls, so no position report
// from the player can slip in and the exact order can be checked.
TEST_F(EnginePlayback, StartingWhilePlayingStopsTheFirstPlaybackFirst)
{
    PlayDocument();
    ASSERT_TRUE(WaitForCursorUpdates(2));
    scheme_.Clear();
    engine_->Cursor().Set(PN::CursorPosition(0, {0, 1}));
    PlayDocument();
    EXPECT_TRUE(engine_->IsPlaying());
    EXPECT_EQ(scheme_.Calls(), (Calls{"cursor-position-changed 1 0", "cursor-position-changed 1 0",
                                      "player-stopped 1 #f", "cursor-position-changed 1 0", "player-looping-changed 1 #f",
                                      "player-started 1"}));
    scheme_.Clear();
    engine_->StopPlaying();
    EXPECT_EQ(scheme_.CallsOf("player-stopped"), Calls{"player-stopped 1 #f"});
}

// Outside a selection the cursor moves to the selection's start, from 1000 or 120000 to 48000;
// inside it, 60000 is kept. With no selection playback starts at the cursor, and at the document's
// end the setting decides between starting over at 0 and not playing at all.
TEST_F(EnginePlayback, WherePlaybackStarts)
{
    struct Case {
        const char* name;
        int selectionChannels; // 0: no selection
        PN::SampleTime begin, end, cursor;
        bool fromBeginningAtEnd;
        bool plays;
        PN::SampleTime startsAt;
    } cases[] = {
        {"at the end, no restart", 0, 0, 0, kDocument, false, false, kDocument},
        {"at the end, restart", 0, 0, 0, kDocument, true, true, 0},
        {"cursor before the selection", 2, 48000, 96000, 1000, false, true, 48000},
        {"cursor after the selection", 2, 48000, 96000, 120000, false, true, 48000},
        {"cursor inside the selection", 2, 48000, 96000, 60000, false, true, 60000},
        {"a one-channel selection", 1, 48000, 96000, 60000, false, true, 60000},
        {"from the cursor", 0, 0, 0, 30000, false, true, 30000},
    };
    for (const Case& c : cases) {
        // The player is stopped before the cursor is placed, since moving the cursor during
        // playback would make the player jump.
        engine_->StopPlaying();
        scheme_.SetSetting("play-from-beginning-when-at-end", c.fromBeginningAtEnd);
        // A case without a selection sets an empty one explicitly, because the selection of the
        // previous case is still in the engine.
        if (c.selectionChannels)
            Select(c.selectionChannels, c.begin, c.end);
        else
            engine_->Selection().Set(PN::MCEnsemble(2));
        engine_->Cursor().Set(PN::CursorPosition(c.cursor, {0, 1}));
        scheme_.Clear();
        PlayDocument();
        EXPECT_EQ(engine_->IsPlaying(), c.plays) << c.name;
        EXPECT_EQ(scheme_.CallsOf("player-started").size(), c.plays ? 1u : 0u) << c.name;
        // The loop has not run since the start, so this is the starting position, before any
        // report from the player moves it.
        EXPECT_EQ(engine_->Cursor()->Position(), c.startsAt) << c.name;
        // Both channels are played even when the selection covers just one.
        if (c.plays) {
            EXPECT_EQ(engine_->Player().Ranges().ChannelCount(), 2) << c.name;
        }
    }
}

TEST_F(EnginePlayback, TheViewFollowsThePlayHeadUntilItIsScrolledByHand)
{
    scheme_.SetSetting("auto-scroll-when-playing", true);
    scheme_.SetSetting("smooth-scroll", false);
    // 12000 frames are a quarter of a second, so the play head soon runs out of the view and
    // following begins.
    engine_->VisibleAreaValue().Set(PN::VisibleArea(PN::Range{0, 12000}, kDocument));
    PlayDocument();
    ASSERT_TRUE(loop_->RunUntil([&] { return engine_->AutoScrollActive(); }, std::chrono::seconds(20)))
        << "engages when the play head leaves the view that held the cursor";
    const PN::VisibleArea followed = *engine_->VisibleAreaValue();
    EXPECT_GT(followed.Begin(), 0);
    EXPECT_EQ(followed.Length(), 12000);

    // This is the last quarter second of the document, well ahead of the play head, so the view no
    // longer holds it.
    const PN::VisibleArea byHand(PN::Range{180000, 192000}, kDocument);
    engine_->VisibleAreaValue().Set(byHand);
    // One update is enough for the engine to notice the manual scroll and stop following. The ten
    // after it show that following does not resume.
    ASSERT_TRUE(WaitForCursorUpdates(1));
    EXPECT_FALSE(engine_->AutoScrollActive());
    ASSERT_TRUE(WaitForCursorUpdates(10));
    EXPECT_EQ(*engine_->VisibleAreaValue(), byHand) << "the view stays where it was put";
    EXPECT_FALSE(engine_->AutoScrollActive());
}

// Frame 150000 is more than 3 seconds in, far beyond what playback from 0 reaches in a few
// updates. A later position below it means the player kept its course, and one at or above it
// means the player jumped.
TEST_F(EnginePlayback, MovingTheCursorWhilePlayingJumpsThePlayer)
{
    struct Case {
        const char* name;
        bool selection;
        bool gesture;
        bool preservePlayhead;
        bool jumps;
    } cases[] = {
        {"no selection", false, false, false, true},
        {"during a gesture", false, true, false, false},
        {"a selection", true, false, false, true},
        {"a selection, play head preserved", true, false, true, false},
    };
    for (const Case& c : cases) {
        engine_->StopPlaying();
        bool gesture = false;
        // The hook refers to a variable of this loop pass, so it is cleared at the end of the
        // pass.
        engine_->SetMouseTrackingHook([&] { return gesture; });
        scheme_.SetPref("preserve-playhead-on-selection-change", c.preservePlayhead);
        if (c.selection)
            Select(2, 0, kDocument);
        else
            engine_->Selection().Set(PN::MCEnsemble(2));
        engine_->Cursor().Set(PN::CursorPosition(0, {0, 1}));
        PlayDocument();
        ASSERT_TRUE(WaitForCursorUpdates(2)) << c.name;
        // The gesture lasts only for the one cursor move, so the updates that follow come in as
        // usual.
        gesture = c.gesture;
        engine_->Cursor().Set(PN::CursorPosition(150000, {0, 1}));
        gesture = false;
        // The move itself has already been counted, so three further updates are needed, and the
        // position read next comes from the player rather than from the Set above.
        ASSERT_TRUE(WaitForCursorUpdates(3)) << c.name;
        const PN::SampleTime position = engine_->Cursor()->Position();
        if (c.jumps) {
            EXPECT_GE(position, 150000) << c.name;
        } else {
            EXPECT_LT(position, 150000) << c.name;
        }
        engine_->SetMouseTrackingHook({});
    }
}

// The scripts hear whether the player loops as it starts, however it was
// started, and when a playing player's looping changes; an unchanged or
// stopped player tells nothing.
TEST_F(EnginePlayback, TheScriptsHearWhetherThePlayerLoops)
{
    // The rows depend on their order, as each acts on the engine the previous one left. Turning
    // looping off a second time is silent because it is already off, and the row that stops first
    // is silent although looping was on, because the player no longer runs.
    struct Case {
        const char* name;
        std::function<void(PN::EffectsEngine&)> act;
        Calls told;
    } cases[] = {
        {"a looping start", [](PN::EffectsEngine& e) { e.StartPlaying(true, e.Stack().CurrentEffect(), true, true); },
         {"player-looping-changed 1 #t"}},
        {"looping turned off", [](PN::EffectsEngine& e) { e.SetPlayerLoops(false); }, {"player-looping-changed 1 #f"}},
        {"turned off again", [](PN::EffectsEngine& e) { e.SetPlayerLoops(false); }, {}},
        {"turned on", [](PN::EffectsEngine& e) { e.SetPlayerLoops(true); }, {"player-looping-changed 1 #t"}},
        {"stopped, then turned off", [](PN::EffectsEngine& e) { e.StopPlaying(); e.SetPlayerLoops(false); }, {}},
        {"a plain start", [](PN::EffectsEngine& e) { e.StartPlaying(false, e.Stack().CurrentEffect(), true, true); },
         {"player-looping-changed 1 #f"}},
    };
    for (const Case& c : cases) {
        scheme_.Clear();
        c.act(*engine_);
        EXPECT_EQ(scheme_.CallsOf("player-looping-changed"), c.told) << c.name;
    }
}
