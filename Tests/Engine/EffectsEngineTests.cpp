// The engine's own values and what it tells the scripts about them: a fresh
// engine, cursor and selection notifications, posted error reports.

#include "Engine/DocumentWindowHooks.h"
#include "Engine/EffectsEngine.h"
#include "Engine/support/SchemeRecorder.h"
#include "Support/TestMainLoop.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>

#include <libguile.h>

#include <memory>

namespace {

using Calls = std::vector<std::string>;

// Members are destroyed in reverse order, so the loop outlives the recorder, and an engine local
// to a test is gone before both.
class EngineCore : public ::testing::Test {
protected:
    PNTest::TestMainLoopScope loop_;
    PNTest::SchemeRecorder scheme_;
};

} // namespace

// Settling the loop first lets posted work run, so the empty call list covers deferred calls as
// well as immediate ones.
TEST_F(EngineCore, AFreshEngineHasItsCursorAtZeroOnBothChannelsAndHasCalledNothing)
{
    PN::EffectsEngine engine(3);
    loop_->Settle();
    EXPECT_EQ(*engine.Cursor(), PN::CursorPosition(0, {0, 1}));
    EXPECT_EQ(engine.Selection()->ChannelCount(), 2);
    EXPECT_TRUE(engine.Selection()->Empty());
    EXPECT_EQ(*engine.VerticalZoom(), 1.0);
    EXPECT_FALSE(*engine.ManualVerticalZoom());
    EXPECT_TRUE(engine.PlayHead()->Channels().empty());
    EXPECT_EQ(engine.MarkersValue()->Size(), 0);
    EXPECT_FALSE(engine.IsPlaying());
    EXPECT_FALSE(engine.IsRecording());
    EXPECT_EQ(scheme_.Calls(), Calls{});
}

// Selection calls carry the engine's number and the answer of the mouse tracking hook at that
// moment, #f and then #t here. Cursor calls carry the number and the position. Setting a value
// equal to the present one still notifies, hence two identical cursor calls.
TEST_F(EngineCore, CursorAndSelectionChangesReachTheScriptsEvenWhenEqual)
{
    PN::EffectsEngine engine(3);
    bool tracking = false;
    engine.SetMouseTrackingHook([&] { return tracking; });
    engine.Selection().Set(*engine.Selection());
    tracking = true;
    engine.Selection().Set(PN::MCEnsemble(2, PN::Ensemble::FromRanges({{0, 0}})));
    engine.Cursor().Set(PN::CursorPosition(17, {1}));
    engine.Cursor().Set(*engine.Cursor());
    EXPECT_EQ(scheme_.Calls(), (Calls{"selection-changed 3 #f", "selection-changed 3 #t",
                                      "cursor-position-changed 3 17", "cursor-position-changed 3 17"}));
}

TEST_F(EngineCore, TheTextScriptWindowHearsOfCursorMovesOnlyOutsideGestures)
{
    int textScript = 0, video = 0;
    PN::DocumentWindowHooks hooks;
    hooks.textScriptCursorChanged = [&](int, const PN::CursorPosition&) { ++textScript; };
    hooks.videoCursorChanged = [&](int, const PN::CursorPosition&) { ++video; };
    // These hooks are not tied to one engine and they capture the local counters by reference, so
    // they must be replaced before the test returns. The inner block destroys the engine before
    // that happens.
    PN::SetDocumentWindowHooks(hooks);
    {
        PN::EffectsEngine engine(1);
        // The first move happens during a gesture and reaches the video hook alone; the second,
        // after the gesture, reaches both, which leaves the counts at 1 and 2.
        bool tracking = true;
        engine.SetMouseTrackingHook([&] { return tracking; });
        engine.Cursor().Set(PN::CursorPosition(5, {0}));
        EXPECT_EQ(textScript, 0);
        EXPECT_EQ(video, 1);
        tracking = false;
        engine.Cursor().Set(PN::CursorPosition(6, {0}));
        EXPECT_EQ(textScript, 1);
        EXPECT_EQ(video, 2);
    }
    PN::SetDocumentWindowHooks({});
}

// ReportError only queues the report. The call list is therefore empty until the loop settles, and
// a queued report is dropped if its engine is destroyed in the meantime. A hook replaces the call
// to the scripts instead of adding to it.
TEST_F(EngineCore, ErrorReportsArePostedAndGoToTheHookWhenOneIsSet)
{
    struct Case {
        const char* name;
        bool hook;
        bool destroyFirst;
        Calls scheme;
        int hookCalls;
    } cases[] = {
        {"to the scripts", false, false, {"report-error 2 \"Playback Error\" \"device gone\""}, 0},
        {"to the hook", true, false, {}, 1},
        {"engine gone first", false, true, {}, 0},
    };
    for (const Case& c : cases) {
        scheme_.Clear();
        int hookCalls = 0;
        // Held by pointer so that a case can destroy it between the report and the settling. It is
        // declared after hookCalls, which its hook refers to, and so goes first.
        auto engine = std::make_unique<PN::EffectsEngine>(2);
        if (c.hook)
            engine->SetErrorReportHook([&](const std::string& title, const std::string& message) {
                EXPECT_EQ(title, "Playback Error");
                EXPECT_EQ(message, "device gone");
                ++hookCalls;
            });
        engine->ReportError("Playback Error", "device gone");
        EXPECT_EQ(scheme_.Calls(), Calls{}) << c.name << ": posted, not made at once";
        if (c.destroyFirst)
            engine.reset();
        loop_->Settle();
        EXPECT_EQ(scheme_.Calls(), c.scheme) << c.name;
        EXPECT_EQ(hookCalls, c.hookCalls) << c.name;
    }
}

TEST_F(EngineCore, AMissingProcedureIsLoggedAndTheEngineGoesOn)
{
    PN::EffectsEngine engine(4);
    // The recorder's procedure is kept under a second name, because the next line binds the
    // original name to a number, which cannot be called. It has to be put back afterwards, as the
    // definition would otherwise outlast this test.
    PN::WithGuile([] { scm_c_eval_string("(define cursor-position-changed-saved cursor-position-changed)"); });
    PN::WithGuile([] { scm_c_eval_string("(define cursor-position-changed 42)"); });
    engine.Cursor().Set(PN::CursorPosition(9, {0, 1}));
    engine.Selection().Set(PN::MCEnsemble(2));
    PN::WithGuile([] { scm_c_eval_string("(define cursor-position-changed cursor-position-changed-saved)"); });
    // Only the selection call is recorded: the failed cursor call leaves no entry, does not block
    // the next notification, and does not undo the cursor's move to 9.
    EXPECT_EQ(scheme_.Calls(), Calls{"selection-changed 4 #f"});
    EXPECT_EQ(engine.Cursor()->Position(), 9);
}
