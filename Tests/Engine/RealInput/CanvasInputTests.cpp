// A key press and a click that come through the X server (xdotool, XTEST) on
// a document canvas in a real top-level window reach the engine and do what
// the same press or click does when handed to the engine directly: the
// window's coordinates are flipped to the canvas's bottom-left origin and
// the modifiers travel with them.

#include "Engine/Gui/support/EngineCanvas.h"
#include "Engine/WaveViewEngine.h"
#include "OpenGL/WaveView.h"
#include "Support/RunTool.h"
#include "Support/TestMainLoop.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr PN::SampleTime kFrames = 480000;
// Bits of the engine's modifier mask, so they combine: shift and control held together give 8 | 1
// = 9.
constexpr int kShift = 8;
constexpr int kCommand = 1;

// Mouse and key events both derive from wxKeyboardState, so one function serves clicks and arrow
// keys. Alt and the other modifiers are dropped.
int Modifiers(const wxKeyboardState& state)
{
    return (state.ControlDown() ? kCommand : 0) | (state.ShiftDown() ? kShift : 0);
}

// Hands the canvas window's own events to the engine, as a document window
// does: positions in device pixels from the bottom-left corner.
class CanvasEvents : public wxEventFilter {
public:
    // The filter list belongs to the whole application and holds a plain pointer to this object,
    // so the destructor has to take it out again. The canvas and the engine are borrowed and must
    // outlive the filter.
    CanvasEvents(wxWindow* canvas, PN::WaveViewEngine& engine) : canvas_(canvas), engine_(engine)
    {
        wxEvtHandler::AddFilter(this);
    }
    ~CanvasEvents() override { wxEvtHandler::RemoveFilter(this); }

    // Returns Event_Skip on each path, so the toolkit goes on to handle the event as if no filter
    // were there; the engine only gets a copy of the input.
    int FilterEvent(wxEvent& event) override
    {
        // An application-wide filter also sees events of the frame and of other objects. Without
        // this test they would reach the engine with positions relative to the wrong window.
        if (event.GetEventObject() != canvas_)
            return Event_Skip;
        const wxEventType type = event.GetEventType();
        if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_UP) {
            auto& mouse = static_cast<wxMouseEvent&>(event);
            const double scale = canvas_->GetContentScaleFactor();
            const int x = int(mouse.GetX() * scale);
            // Row 0 is at the top for the toolkit and at the bottom for the engine. In a canvas
            // 300 high at scale 1, row 29 becomes 300 - 1 - 29 = 270, and the last row, 299,
            // becomes 0.
            const int y = int((canvas_->GetClientSize().y - 1 - mouse.GetY()) * scale);
            if (type == wxEVT_LEFT_DOWN)
                engine_.MouseDown(x, y, Modifiers(mouse));
            else
                engine_.MouseUp(x, y, Modifiers(mouse));
            // Counted after the engine's call has returned, so a test that sees the new count
            // knows the engine has handled the event. A click adds two, one for the press and one
            // for the release.
            ++mouseEvents;
        } else if (type == wxEVT_KEY_DOWN || type == wxEVT_KEY_UP) {
            auto& key = static_cast<wxKeyEvent&>(event);
            const bool pressed = type == wxEVT_KEY_DOWN;
            // Only the two arrows have engine calls of their own. Any other key, Shift itself
            // included, is passed on as the modifier state the event carries.
            if (key.GetKeyCode() == WXK_RIGHT)
                engine_.RightArrow(pressed, Modifiers(key));
            else if (key.GetKeyCode() == WXK_LEFT)
                engine_.LeftArrow(pressed, Modifiers(key));
            else
                engine_.ModifiersChanged(Modifiers(key));
            ++keyEvents;
        }
        return Event_Skip;
    }

    int mouseEvents = 0;
    int keyEvents = 0;

private:
    wxWindow* canvas_;
    PN::WaveViewEngine& engine_;
};

class CanvasInput : public ::testing::Test {
protected:
    // Each step relies on the one before: the engine must be shown before its canvas can be found,
    // and the window must be visible before it can take the focus. A failed assertion leaves the
    // later members null, which TearDown has to allow for.
    void SetUp() override
    {
        ASSERT_TRUE(PNTest::HaveTool("xdotool"));
        PNTest::PrepareEngineTest(scheme_);
        PNTest::MakeToneWav(scratch_ / "tone.wav", kFrames);
        engine_ = PNTest::OpenProcessed(70, scratch_ / "tone.wav", kFrames);
        PNTest::Show(*engine_, host_);
        // The test canvas lives in the frame the host made, titled "Canvas".
        for (wxWindow* window : wxTopLevelWindows)
            if (window->GetLabel() == "Canvas" && !window->GetChildren().empty())
                canvas_ = window->GetChildren().front();
        ASSERT_TRUE(canvas_);
        std::string found;
        // A window shown by the toolkit becomes visible on the server some time later, so the
        // search is repeated while events are being served.
        ASSERT_TRUE(PumpUntil([&] {
            found = PNTest::RunTool({"xdotool", "search", "--onlyvisible", "--name", "^Canvas$"}).out;
            return !found.empty();
        }));
        // xdotool prints one window id per line and the first is taken: "12\n34\n" gives "12".
        window_ = found.substr(0, found.find('\n'));
        // Keys sent through XTEST go to whichever window has the server's focus, so the frame must
        // have it; the toolkit then passes them to its own focused window, which must be the
        // canvas. Both are set, and both are waited for.
        ASSERT_EQ(PNTest::RunTool({"xdotool", "windowfocus", "--sync", window_}).exitCode, 0);
        canvas_->SetFocus();
        ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == canvas_; }));
        // Installed last, so that events caused by showing and focusing the window are neither
        // counted nor handed to the engine.
        events_ = std::make_unique<CanvasEvents>(canvas_, *engine_);
    }

    // Google Test runs this even when SetUp failed, hence the check for a null engine. The filter
    // goes first because it holds a reference to the engine.
    void TearDown() override
    {
        events_.reset();
        if (engine_)
            engine_->SetWindow(nullptr);
    }

    // Runs the toolkit's and the engine's queues until `done` or ten seconds.
    bool PumpUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested before the clock, so one that already holds returns without
        // serving any events, and one met during the last round still counts.
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            // With true, a call made while another yield is in progress returns quietly instead of
            // raising an assertion.
            wxTheApp->Yield(true);
            loop_->Settle(20);
            wxMilliSleep(2);
        }
        return true;
    }

    // Gives the direct run and the real-input run of a case the same start, so a difference in the
    // result comes from the path the input took.
    void Reset(const PN::CursorPosition& cursor)
    {
        engine_->SetSelection(PN::MCEnsemble(2));
        engine_->SetCursorPosition(cursor);
    }

    // Destruction runs from the bottom up: the filter goes before the engine, and the engine
    // before the host canvas it was shown in.
    PNTest::TestMainLoopScope loop_;
    PNTest::SchemeRecorder scheme_;
    PNTest::ScratchFolder scratch_;
    PNTest::EngineCanvas host_{600, 300};
    std::unique_ptr<PN::WaveViewEngine> engine_;
    wxWindow* canvas_ = nullptr;
    std::string window_;
    std::unique_ptr<CanvasEvents> events_;
};

TEST_F(CanvasInput, KeysFromTheServerMoveTheCursorAsTheEngineDoes)
{
    // Frame 160000 of 480000 leaves room for the cursor to move either way.
    const PN::CursorPosition start(kFrames / 3, {0, 1});
    struct Case {
        const char* keys;
        int modifiers;
    } cases[] = {
        {"Right", 0},
        {"Left", 0},
        {"shift+Right", kShift},
    };
    for (const Case& c : cases) {
        Reset(start);
        const bool right = std::string(c.keys).find("Right") != std::string::npos;
        if (right) {
            engine_->RightArrow(true, c.modifiers);
            engine_->RightArrow(false, c.modifiers);
        } else {
            engine_->LeftArrow(true, c.modifiers);
            engine_->LeftArrow(false, c.modifiers);
        }
        const PN::CursorPosition cursor = engine_->GetCursorPosition();
        const PN::MCEnsemble selection = engine_->GetSelection();
        // If the direct key left the cursor at the start, the wait below would succeed at once
        // without any key having arrived.
        ASSERT_NE(cursor, start) << c.keys << ": the key moves the cursor";

        Reset(start);
        const int before = events_->keyEvents;
        // --clearmodifiers lifts modifiers that are already held down, so only those named in the
        // case accompany the key.
        ASSERT_EQ(PNTest::RunTool({"xdotool", "key", "--clearmodifiers", c.keys}).exitCode, 0) << c.keys;
        EXPECT_TRUE(PumpUntil([&] { return engine_->GetCursorPosition() == cursor; })) << c.keys;
        EXPECT_EQ(engine_->GetCursorPosition(), cursor) << c.keys;
        EXPECT_EQ(engine_->GetSelection(), selection) << c.keys;
        EXPECT_GT(events_->keyEvents, before) << c.keys;
    }
}

TEST_F(CanvasInput, AClickFromTheServerPutsTheCursorUnderThePointer)
{
    const PN::WaveView& view = *engine_->Views().mainView;
    const int height = canvas_->GetClientSize().y;
    // Window rows count from the top, the engine's from the bottom.
    struct Case {
        const char* name;
        int x;           // in the window
        int yFromBottom; // in the canvas's device pixels
        std::vector<int> channels;
    } cases[] = {
        {"top channel", view.X() + view.Width() / 3, view.Y() + 9 * view.Height() / 10, {0}},
        {"bottom channel", view.X() + 2 * view.Width() / 3, view.Y() + view.Height() / 10, {1}},
    };
    const PN::CursorPosition start(10, {0, 1});
    // All clicks are first made directly and their results kept by index; the second loop repeats
    // them through the server and compares.
    std::vector<PN::CursorPosition> expected;
    for (const Case& c : cases) {
        Reset(start);
        engine_->MouseDown(c.x, c.yFromBottom, 0);
        engine_->MouseUp(c.x, c.yFromBottom, 0);
        expected.push_back(engine_->GetCursorPosition());
        ASSERT_NE(expected.back().Position(), start.Position()) << c.name;
        // The channel tells a click that was not flipped.
        ASSERT_EQ(expected.back().Channels(), c.channels) << c.name;
    }

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Reset(start);
        // Undoes the filter's flip: at height 300 and scale 1, 270 from the bottom is window row
        // 29, which the filter turns back into 270. Screen coordinates are needed because xdotool
        // moves the pointer relative to the screen.
        const wxPoint at = canvas_->ClientToScreen(wxPoint(c.x, height - 1 - c.yFromBottom));
        const int before = events_->mouseEvents;
        ASSERT_EQ(PNTest::RunTool({"xdotool", "mousemove", "--sync", std::to_string(at.x), std::to_string(at.y),
                                   "click", "1"})
                      .exitCode,
                  0)
            << c.name;
        // Waits for press and release together; comparing after the press alone would look at an
        // unfinished click.
        EXPECT_TRUE(PumpUntil([&] { return events_->mouseEvents >= before + 2; })) << c.name;
        EXPECT_EQ(engine_->GetCursorPosition(), expected[i]) << c.name;
    }
}

} // namespace
