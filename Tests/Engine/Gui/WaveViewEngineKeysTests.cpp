// Keys over a document's canvas: the arrows step the cursor by the main
// ruler's ticks and extend the selection with Shift, the command keys reach
// the scripts on press only, held keys zoom until released, and only z is
// taken from the window's own key handling.

#include "Engine/Gui/support/EngineCanvas.h"
#include "Engine/WaveViewEngine.h"
#include "OpenGL/WaveRuler.h"
#include "OpenGL/WaveView.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"
#include "Utils/Clock.h"

#include <gtest/gtest.h>

namespace {

// Length of the tone in frames, and also the cursor position that stands for the document's end.
// It has to hold at least eight ruler ticks, which SetUp checks.
constexpr PN::SampleTime kKeysFrames = 480000;
// Modifier bits as the key handlers take them in their int argument; 0 means no modifier.
constexpr int kShift = 8;
constexpr int kCommand = 1;

// Fake clock in seconds. It sits at namespace scope because SetNowSecondsSource is given a plain
// function pointer, which can't capture a fixture. Tests add to it and don't reset it, so it
// carries over to the next test and time doesn't run backwards.
double gKeysNow = 1000;
double FakeKeysNow() { return gKeysNow; }

// Each test gets a processed tone document shown on a 600 by 300 canvas. Expected positions are
// written in ruler ticks and turned into frames by At, so the cases don't depend on which step the
// ruler picks for this size and length.
class WaveViewEngineKeys : public ::testing::Test {
protected:
    // The ruler is read after Show, once the document is on the canvas, because tick_ comes from
    // the step and subdivisions it has there.
    void SetUp() override
    {
        PNTest::PrepareEngineTest(scheme_);
        PNTest::MakeToneWav(scratch_ / "tone.wav", kKeysFrames);
        engine_ = PNTest::OpenProcessed(40, scratch_ / "tone.wav", kKeysFrames);
        PNTest::Show(*engine_, host_);
        const PN::WaveRuler& ruler = *engine_->Views().mainRuler;
        ASSERT_GT(ruler.Subdivisions(), 0);
        // Frames between two neighbouring small ticks: a step of 48000 frames in 10 subdivisions
        // would give 4800.
        tick_ = ruler.Step() / ruler.Subdivisions();
        // With more than two frames to a tick, neighbouring ticks stay different frames after At
        // cuts off the fraction.
        ASSERT_GT(tick_, 2);
        ASSERT_GE(kKeysFrames, At(8)) << "the cases need eight ticks";
    }

    // The engine lets go of the canvas while host_ still exists. The clock source is cleared even
    // for tests that left it alone, so FakeKeysNow can't drive whatever runs next in the process.
    void TearDown() override
    {
        if (engine_)
            engine_->SetWindow(nullptr);
        PN::SetNowSecondsSource(nullptr);
    }

    // The frame `ticks` ruler ticks into the document.
    PN::SampleTime At(double ticks) const { return PN::SampleTime(ticks * tick_); }

    // Members are destroyed in reverse order, so the engine goes before the canvas, the scratch
    // folder, the recorder and the main loop it was used with.
    PNTest::TestMainLoopScope loop_;
    PNTest::SchemeRecorder scheme_;
    PNTest::ScratchFolder scratch_;
    PNTest::EngineCanvas host_{600, 300};
    std::unique_ptr<PN::WaveViewEngine> engine_;
    // Kept as a double so that At truncates once, after multiplying: with 1000.5 frames to a tick,
    // tick 2 is frame 2001, not 2000.
    double tick_ = 0;
};

// A step goes to the next tick in its direction and not by one tick's length: from 2.4, right
// gives 3 and not 3.4, left gives 2. At the document's two ends the cursor stays put.
TEST_F(WaveViewEngineKeys, ArrowsStepTheCursorByRulerTicks)
{
    struct Case {
        const char* name;
        double from; // ticks; -1 the document's end
        bool right;
        double to;
    } cases[] = {
        {"on a tick, right", 2, true, 3},   {"on a tick, left", 2, false, 1},
        {"between ticks, right", 2.4, true, 3}, {"between ticks, left", 2.4, false, 2},
        {"at the start, left", 0, false, 0}, {"at the end, right", -1, true, -1},
    };
    for (const Case& c : cases) {
        // A negative tick stands for kKeysFrames, since the end need not fall on a tick.
        const PN::SampleTime from = c.from < 0 ? kKeysFrames : At(c.from);
        const PN::SampleTime to = c.to < 0 ? kKeysFrames : At(c.to);
        engine_->SetCursorPosition(PN::CursorPosition(from, {0, 1}));
        if (c.right)
            engine_->RightArrow(true, 0);
        else
            engine_->LeftArrow(true, 0);
        EXPECT_EQ(engine_->GetCursorPosition(), PN::CursorPosition(to, {0, 1})) << c.name;
        // Without Shift the arrows must leave the selection empty.
        EXPECT_TRUE(engine_->GetSelection().Empty()) << c.name;
        // A release moves nothing.
        engine_->RightArrow(false, 0);
        EXPECT_EQ(engine_->GetCursorPosition().Position(), to) << c.name;
    }
    // Far out of view, the view follows the cursor.
    engine_->SetVisibleArea(PN::VisibleArea(PN::Range{0, At(40)}, kKeysFrames));
    // Frame 479000, while the visible area was just set to begin at 0 and end at tick 40. The
    // area's end has to pass this frame after the key press.
    engine_->SetCursorPosition(PN::CursorPosition(kKeysFrames - 1000, {0, 1}));
    engine_->RightArrow(true, 0);
    EXPECT_GT(engine_->GetVisibleArea().End(), double(kKeysFrames - 1000));
}

// The cursor picks the edge that moves. With ticks 2 to 6 selected, a cursor at 6.4 going right
// carries the end to 7, and one at 2 going left carries the beginning to 1. Without a selection
// the range runs between the old and the new cursor tick.
TEST_F(WaveViewEngineKeys, ShiftArrowsExtendTheSelection)
{
    struct Case {
        const char* name;
        std::vector<int> channels;
        PN::Range selected; // in ticks; empty: no selection
        double cursor;
        bool right;
        PN::Range expected; // in ticks
    } cases[] = {
        {"from no selection", {0, 1}, {0, 0}, 4, true, {4, 5}},
        {"from no selection, left", {1}, {0, 0}, 4, false, {3, 4}},
        {"cursor in the second half", {0, 1}, {2, 6}, 6.4, true, {2, 7}},
        {"cursor in the first half", {0}, {2, 6}, 2, false, {1, 6}},
    };
    for (const Case& c : cases) {
        PN::MCEnsemble selection(2);
        // The range {0, 0} marks a case without a selection, so nothing is added and both channels
        // stay empty.
        if (c.selected.end > c.selected.begin)
            for (int channel : {0, 1})
                selection.Channel(channel).Add(PN::Range{At(double(c.selected.begin)), At(double(c.selected.end))});
        engine_->SetSelection(selection);
        engine_->SetCursorPosition(PN::CursorPosition(At(c.cursor), c.channels));
        if (c.right)
            engine_->RightArrow(true, kShift);
        else
            engine_->LeftArrow(true, kShift);
        // The old selection covers both channels, but the expected one just the cursor's: with the
        // cursor on channel 0, ticks 1 to 6 are selected there and channel 1 ends up empty.
        PN::MCEnsemble expected(2);
        for (int channel : c.channels)
            expected.Channel(channel).Add(PN::Range{At(double(c.expected.begin)), At(double(c.expected.end))});
        EXPECT_EQ(engine_->GetSelection(), expected) << c.name;
    }
    // The loop runs before saving, and what is saved is the state the last case left: ticks 1 to 6
    // on channel 0.
    loop_->Settle(50);
    host_.Save("shift-arrow-selection");
}

TEST_F(WaveViewEngineKeys, CommandKeysReachTheScriptsOnPressOnly)
{
    using Key = void (PN::WaveViewEngine::*)(bool, int);
    // Shift changes the call for Space but not for BackSpace, while the command bit gives both
    // deleting keys their own call. The 40 in each call is the number SetUp opened the document
    // with.
    struct Case {
        const char* name;
        Key key;
        bool pressed;
        int modifiers;
        const char* call; // empty: none
    } cases[] = {
        {"space", &PN::WaveViewEngine::Space, true, 0, "space-pressed 40"},
        {"shift space", &PN::WaveViewEngine::Space, true, kShift, "shift-space-pressed 40"},
        {"space up", &PN::WaveViewEngine::Space, false, 0, ""},
        {"delete", &PN::WaveViewEngine::Suppr, true, 0, "suppr-or-backspace-pressed 40"},
        {"control delete", &PN::WaveViewEngine::Suppr, true, kCommand, "command-suppr-or-backspace-pressed 40"},
        {"delete up", &PN::WaveViewEngine::Suppr, false, kCommand, ""},
        {"backspace", &PN::WaveViewEngine::BackSpace, true, kShift, "suppr-or-backspace-pressed 40"},
        {"control backspace", &PN::WaveViewEngine::BackSpace, true, kCommand, "command-suppr-or-backspace-pressed 40"},
        {"backspace up", &PN::WaveViewEngine::BackSpace, false, 0, ""},
    };
    for (const Case& c : cases) {
        // The recorder is emptied before each key, so a call can't be credited to a later case.
        scheme_.Clear();
        (engine_.get()->*c.key)(c.pressed, c.modifiers);
        // Other calls the engine makes to the scripts are filtered out. Comparing the whole list
        // then also catches a key that reports twice.
        std::vector<std::string> calls;
        for (const std::string& call : scheme_.Calls())
            if (call.find("pressed") != std::string::npos)
                calls.push_back(call);
        EXPECT_EQ(calls, *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.name;
    }
}

TEST_F(WaveViewEngineKeys, HeldKeysZoomUntilReleased)
{
    // Set before the first key goes down, so that the zoom's time advances by the test's steps and
    // not by the machine's speed.
    PN::SetNowSecondsSource(&FakeKeysNow);
    using Key = void (PN::WaveViewEngine::*)(bool);
    struct Case {
        const char* name;
        Key key;
        bool zoomsIn;
    } cases[] = {
        {"keypad plus", &PN::WaveViewEngine::NumpadPlus, true},
        {"keypad minus", &PN::WaveViewEngine::NumpadMinus, false},
        {"up arrow", &PN::WaveViewEngine::UpArrow, false},
        {"down arrow", &PN::WaveViewEngine::DownArrow, true},
    };
    for (const Case& c : cases) {
        // Every case starts from 100000 visible frames with room on both sides, so zooming out
        // isn't stopped at once by the document's limits.
        engine_->SetVisibleArea(PN::VisibleArea(PN::Range{100000, 200000}, kKeysFrames));
        auto run = [&](int ticks) {
            // One step is 16 ms of fake time, a timer pass and a short run of the main loop. Ten
            // steps make 0.16 s with the key held.
            for (int i = 0; i < ticks; ++i) {
                gKeysNow += 0.016;
                engine_->RunTimers();
                loop_->Settle(5);
            }
        };
        (engine_.get()->*c.key)(true);
        run(10);
        const double held = engine_->GetVisibleArea().Length();
        EXPECT_EQ(held < 100000, c.zoomsIn) << c.name << ": " << held;
        // Needed beside the check above: a zoom-out key that did nothing would leave 100000, which
        // is not below 100000, and would pass there.
        EXPECT_NE(held, 100000) << c.name;
        (engine_.get()->*c.key)(false);
        // The zoom may run on a little after the release. It gets 60 steps, 0.96 s, to come to
        // rest; over 30 more the length must not change at all.
        run(60);
        const double released = engine_->GetVisibleArea().Length();
        run(30);
        EXPECT_EQ(engine_->GetVisibleArea().Length(), released) << c.name << " stops once released";
    }
}

TEST_F(WaveViewEngineKeys, OnlyTheZKeyIsTaken)
{
    PN::SetNowSecondsSource(&FakeKeysNow);
    // The result tells whether the engine took the key; false leaves it to the window.
    EXPECT_FALSE(engine_->OtherKey(L'a', true));
    EXPECT_FALSE(engine_->OtherKey(L'a', false));
    engine_->SetVisibleArea(PN::VisibleArea(PN::Range{100000, 200000}, kKeysFrames));
    // The pointer at the main view's middle, the cursor out of view and the
    // scripts not centring on the mouse: the zoom centres under the pointer.
    scheme_.SetReply("zoom-centered-on-mouse", "#f");
    // Frame 10 lies outside the visible 100000 to 200000, so the cursor can't serve as the centre
    // of the zoom.
    engine_->SetCursorPosition(PN::CursorPosition(10, {0, 1}));
    PN::WaveView& view = *engine_->Views().mainView;
    // The canvas keeps the pointer in unscaled units, while view positions are scaled. The
    // division drops a fraction, so the frame below is worked out from the stored value and not
    // from the exact middle.
    host_.mouseX = int((view.X() + view.Width() / 2) / engine_->ScaleFactor());
    const PN::SampleTime under = view.PositionAt(int(host_.mouseX * engine_->ScaleFactor()) - view.X());
    EXPECT_TRUE(engine_->OtherKey(L'z', true));
    for (int i = 0; i < 60; ++i) {
        gKeysNow += 0.016;
        engine_->RunTimers();
        loop_->Settle(5);
    }
    // Read while z is still down. The frame under the pointer has to remain inside the shorter
    // area; its exact place there is not checked.
    const PN::VisibleArea magnified = engine_->GetVisibleArea();
    EXPECT_LT(magnified.Length(), 100000);
    EXPECT_LE(magnified.Begin(), double(under));
    EXPECT_GE(magnified.End(), double(under));
    EXPECT_TRUE(engine_->OtherKey(L'z', false));
}

} // namespace
