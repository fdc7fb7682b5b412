// CorvelFrame: its style, the delegate's part in activation and closing, the
// saved frames it restores and saves through the scripts, and its key
// equivalents; and a window built from the scripts, shown on the screen.

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/MyNullView.h"
#include "Corvel/Windows/CorvelFrame.h"
#include "Corvel/support/CorvelHarness.h"
#include "Corvel/support/PrintRect.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <cstdlib>

namespace {

using PN::CorvelTest::PumpUntil;

using PN::CorvelTest::Eval;

SCM Value(const char* name)
{
    // Fetches a Scheme global by name so it can be given to C++ code. The variable must already be
    // defined, or the lookup raises a Scheme error. The definition also keeps the value reachable
    // for the garbage collector.
    SCM value = nullptr;
    PN::WithGuile([&] { value = scm_variable_ref(scm_c_lookup(name)); });
    return value;
}

// Plays the part of the scripts for the frames under test. What a frame asks or tells them lands
// in one Scheme list, log, newest first, so the expected logs below read backwards in time. If
// answer is a procedure the delegate calls it, which lets a case raise an error from inside the
// delegate.
class Frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scripts' side: a delegate that notes each message and answers
        // `answer`, and saved frames kept in `saved-frame`.
        Eval("(define log '()) (define (note! x) (set! log (cons x log)))"
             "(define answer #t)"
             "(define (delegate message) (note! message) (if (procedure? answer) (answer) answer))"
             "(define saved-frame #f)"
             "(define (get-default-window-frame key) (note! (list 'get key)) saved-frame)"
             "(define (set-default-window-frame key . frame) (note! (cons* 'saved key frame)))");
    }

    // Makes a hidden frame at 100, 100 with a size of 300 by 200. Those numbers return in the
    // expected logs and as the unchanged rectangle of the restore test.
    PN::CorvelFrame* MakeFrame(bool resizable = true)
    {
        auto* frame = new PN::CorvelFrame("PN frame test", resizable, true, false, false, Value("delegate"));
        frame->SetSize(100, 100, 300, 200);
        frames_.push_back(frame);
        return frame;
    }

    void TearDown() override
    {
        // A test may have closed its frame already. The weak reference is then null and the frame
        // is skipped.
        for (wxWeakRef<PN::CorvelFrame>& frame : frames_)
            if (frame)
                frame->Destroy();
        EXPECT_TRUE(PumpUntil([&] {
            for (const wxWeakRef<PN::CorvelFrame>& frame : frames_)
                if (frame)
                    return false;
            return true;
        })) << "a destroyed frame was never deleted";
    }

    // Weak references, because a frame deletes itself after closing; plain pointers would dangle
    // by the time of TearDown.
    std::vector<wxWeakRef<PN::CorvelFrame>> frames_;
};

// The flags act independently. Against the first row, titled adds 0x20000000, resizable adds
// 0x640, and parented takes away 0x20 and adds 0x8. The last row is all three together:
// 0x20401E48.
TEST_F(Frames, TheStylePerFlagSet)
{
    const struct Case {
        bool resizable, titled, parented;
        long style;
    } cases[] = {
        {false, false, false, 0x401820},
        {false, false, true, 0x401808},
        {true, false, false, 0x401E60},
        {false, true, false, 0x20401820},
        {true, true, true, 0x20401E48},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PN::CorvelFrame::StyleFor(c.resizable, c.titled, c.parented), c.style)
            << c.resizable << c.titled << c.parented;
    EXPECT_TRUE(MakeFrame(true)->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(MakeFrame(false)->HasFlag(wxRESIZE_BORDER));
}

// The window is made resizable in one direction alone. The frame still needs a resize border,
// while the stretch flag, index 2, is set horizontally and not vertically.
TEST_F(Frames, CreateWindowSetsTheStretchGravityFromItsFlags)
{
    Eval("(define w (create-window \"Made\" #t #f #t #f #f delegate 'ignored))");
    wxWindow* made = nullptr;
    PN::WithGuile([&] { made = static_cast<wxWindow*>(PN::PointerAddress(scm_c_eval_string("(window-wx w)"))); });
    ASSERT_NE(dynamic_cast<PN::CorvelFrame*>(made), nullptr);
    // Created by the script and not by MakeFrame, so it has to be added here for TearDown to
    // destroy it.
    frames_.push_back(dynamic_cast<PN::CorvelFrame*>(made));
    EXPECT_TRUE(made->HasFlag(wxRESIZE_BORDER)) << "resizable when either direction is";
    EXPECT_FALSE(made->IsShown());
    const PN::WindowMetadata rules = PN::GetWindowMetadata(made);
    EXPECT_EQ(rules.horizontal, (std::array<bool, 3>{false, false, true}));
    EXPECT_EQ(rules.vertical, (std::array<bool, 3>{false, false, false}));
}

// A plain close asks the delegate first, and only #f or a failed call keeps the window open. The
// empty list is not false in Scheme, so it lets the close go on. The frame is then saved under its
// key before closed is sent.
TEST_F(Frames, TheDelegateDecidesAClose)
{
    const struct Case {
        const char* name;
        const char* answer;
        bool force;
        bool closes;
        const char* log; // newest first
    } cases[] = {
        {"#f keeps it open", "#f", false, false, "(should-close)"},
        {"the empty list closes it", "'()", false, true, "(closed (saved \"Key\" 100 100 300 200) should-close)"},
        {"a forced close asks nothing", "#f", true, true, "(closed (saved \"Key\" 100 100 300 200))"},
        {"a call that fails keeps it open", "(lambda () (error \"should-close fails\"))", false, false, "(should-close)"},
    };
    for (const Case& c : cases) {
        PN::CorvelFrame* frame = MakeFrame();
        // Tells whether the frame still exists without touching it; the plain pointer must not be
        // dereferenced once the close has gone through.
        wxWeakRef<PN::CorvelFrame> alive(frame);
        frame->SetFrameKey("Key");
        // The log is cleared after SetFrameKey, which itself notes a lookup of the saved frame.
        Eval(std::string("(set! answer ") + c.answer + ") (set! log '())");
        PNTest::LogCapture capture;
        frame->Close(c.force);
        // Deletion comes later from the event loop. A closing frame is awaited, while one that
        // should stay gets time to settle, so that a late deletion would still be noticed.
        if (c.closes)
            PumpUntil([&] { return !alive; });
        else
            ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled()) << c.name;
        EXPECT_EQ(bool(alive) == false, c.closes) << c.name;
        EXPECT_EQ(Eval("log"), c.log) << c.name;
        if (c.closes) {
            EXPECT_FALSE(PN::IsCorvelWindowRegistered(frame)) << c.name;
        }
        if (std::string(c.answer).find("fails") != std::string::npos) {
            // The error raised in the delegate must not vanish: it has to appear in the error log
            // as well as keep the window open.
            EXPECT_TRUE(capture.Has(PN::LogLevel::Error, "should-close fails")) << c.name;
        }
    }
}

// The same close as above, but SetFrameKey was never called, so there is no saved entry between
// should-close and closed.
TEST_F(Frames, WithoutAKeyNothingIsSaved)
{
    PN::CorvelFrame* frame = MakeFrame();
    Eval("(set! answer #t)");
    frame->Close(false);
    EXPECT_EQ(Eval("log"), "(closed should-close)");
}

TEST_F(Frames, BroughtToTheFrontItsTitleBecomesItsFrameKey)
{
    // The title decomposed ("e" and a combining acute accent): the key is composed.
    Eval("(define w (create-window \"Cafe\u0301\" #t #t #t #f #f delegate #f))"
         "(window-make-key-and-order-front w)");
    // The title has five code points and the key four, so the length shows the composition even
    // where both print alike. The lookup is the newest entry in the log once the window is in
    // front.
    EXPECT_EQ(Eval("(list (window-is-visible w) (car log) (string-length (cadar log)))"),
              "(#t (get \"Caf\u00e9\") 4)");
    Eval("(window-close-win w)");
    // Closing saves under the same composed key, or the frame could not be found again the next
    // time. The newest entry is closed, and the one before it holds saved and the key.
    EXPECT_EQ(Eval("(list (car log) (caadr log) (cadadr log))"), "(closed saved \"Caf\u00e9\")");
}

TEST_F(Frames, ActivationReachesTheDelegateOnlyWhileShown)
{
    PN::CorvelFrame* frame = MakeFrame();
    // Sends the event straight to the frame, so the result does not depend on the window manager
    // giving it the focus.
    auto activate = [&](bool active) {
        wxActivateEvent event(wxEVT_ACTIVATE, active, frame->GetId());
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
    };
    activate(true);
    activate(false);
    EXPECT_EQ(Eval("log"), "()");
    frame->Show();
    // Showing the frame may bring real activation messages, so the log is emptied before the two
    // sent by hand.
    Eval("(set! log '())");
    activate(true);
    activate(false);
    EXPECT_EQ(Eval("log"), "(resign-key become-key)");
}

// SetFrameKey looks up the saved frame and applies it. A size is held between the minimum and
// maximum, where -1 means no limit: a width of 200 becomes 350, and 900 becomes 500. A value that
// is not a list of four integers leaves the frame as it was.
TEST_F(Frames, SavedFramesAreRestored)
{
    const wxRect display = wxDisplay(0u).GetGeometry();
    const wxRect unchanged(100, 100, 300, 200);
    // A 1280 by 1024 display puts the 400 by 300 frame at 440, 362. The case that uses it starts
    // at x 1200 and ends at 1600, so it needs a first display narrower than that.
    const wxRect centred((display.width - 400) / 2, (display.height - 300) / 2, 400, 300);
    const struct Case {
        const char* name;
        const char* saved;
        bool resizable;
        wxSize minSize, maxSize;
        wxRect expected;
    } cases[] = {
        {"nothing saved", "#f", true, {-1, -1}, {-1, -1}, unchanged},
        {"position and size", "'(10 20 400 300)", true, {-1, -1}, {-1, -1}, {10, 20, 400, 300}},
        {"only the position when not resizable", "'(10 20 400 300)", false, {-1, -1}, {-1, -1}, {10, 20, 300, 200}},
        {"raised to the minimum", "'(10 20 200 300)", true, {350, -1}, {500, -1}, {10, 20, 350, 300}},
        {"lowered to the maximum", "'(10 20 900 300)", true, {350, -1}, {500, -1}, {10, 20, 500, 300}},
        {"partly off the display", "'(1200 20 400 300)", true, {-1, -1}, {-1, -1}, centred},
        {"larger than the display", "'(0 0 5000 300)", true, {-1, -1}, {-1, -1}, unchanged},
        {"three numbers", "'(10 20 400)", true, {-1, -1}, {-1, -1}, unchanged},
        {"five numbers", "'(10 20 400 300 1)", true, {-1, -1}, {-1, -1}, unchanged},
        {"not an integer", "'(10 20 400.5 300)", true, {-1, -1}, {-1, -1}, unchanged},
        {"not a list", "42", true, {-1, -1}, {-1, -1}, unchanged},
    };
    for (const Case& c : cases) {
        PN::CorvelFrame* frame = MakeFrame(c.resizable);
        // The limits and the saved value must be in place before SetFrameKey, which restores at
        // once.
        frame->SetMinSize(c.minSize);
        frame->SetMaxSize(c.maxSize);
        Eval(std::string("(set! saved-frame ") + c.saved + ") (set! log '())");
        frame->SetFrameKey("Saved");
        EXPECT_EQ(frame->GetRect(), c.expected) << c.name;
        EXPECT_EQ(Eval("(car log)"), "(get \"Saved\")") << c.name;
        frame->Destroy();
    }
}

// An entry is replaced when both the modifier and the key match. The old one is removed and the
// new one goes to the end: command 10 drops out, 11 moves up to the front, and 12 follows it.
TEST_F(Frames, AnAcceleratorOnTheSameKeyReplacesTheFirst)
{
    PN::CorvelFrame* frame = MakeFrame();
    frame->AddAccelerator(wxAcceleratorEntry(wxACCEL_CTRL, 'A', 10));
    frame->AddAccelerator(wxAcceleratorEntry(wxACCEL_ALT, 'A', 11));
    frame->AddAccelerator(wxAcceleratorEntry(wxACCEL_CTRL, 'A', 12));
    const auto& entries = frame->Accelerators();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].GetCommand(), 11);
    EXPECT_EQ(entries[1].GetCommand(), 12);
}

// Built by the scripts: a window with three views placed by bottom-left
// frames and gravity, then grown. The screenshot (PN_SCREENSHOT_DIR) shows it.
TEST_F(Frames, AWindowBuiltFromTheScripts)
{
    // The panels start under the null view, registered and bound to Scheme names, until the script
    // moves them into the content view.
    for (const char* name : {"left-view", "right-view", "wide-view"}) {
        auto* panel = new wxPanel(PN::MyNullView::Get());
        PN::RegisterCorvelWindow(panel);
        PN::WithGuile([&] { scm_c_define(name, PN::SchemeResult<PN::view>::Make(PN::view(panel))); });
    }
    Eval("(define w (create-window \"Built from the scripts\" #t #t #t #f #f delegate #f))"
         "(window-set-content-size w (make-size 400 300))");
    // Let the 400 by 300 layout finish first, since the frames set next are meant relative to that
    // size.
    ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled());
    Eval("(define content (window-content-view w))"
         "(view-add-subview content left-view)"
         "(view-add-subview content right-view)"
         "(view-add-subview content wide-view)"
         "(view-set-frame left-view (make-rect 20 20 100 60))"    // bottom-left corner
         "(view-set-gravity left-view #f #f #f #f #t #f)"         // follows the bottom edge
         "(view-set-frame right-view (make-rect 280 220 100 60))" // top-right corner
         "(view-set-gravity right-view #f #t #f #f #f #f)"        // follows the right edge
         "(view-set-frame wide-view (make-rect 20 100 360 100))"
         "(view-set-gravity wide-view #f #f #t #f #f #t)"         // stretches both ways
         "(window-make-key-and-order-front w)"
         "(window-randomize-backgrounds-recursive w)");
    ASSERT_EQ(Eval("(window-is-visible w)"), "#t");
    // Grows the content by 100 in width and 50 in height, which is what the gravity of the three
    // views is measured by.
    Eval("(window-set-content-size w (make-size 500 350))");
    const auto frames = [] {
        return Eval("(map (lambda (v) (let ((f (view-frame v))) (list (rect-x f) (rect-y f) (rect-width f) (rect-height f))))"
                    "     (list left-view right-view wide-view))");
    };
    // Heights count from the bottom. The left view stays at 20, 20; the right one moves by 100 and
    // 50 to 380, 270, keeping its distance from the top right corner; the wide one keeps its
    // origin and grows from 360 by 100 to 460 by 150.
    const std::string grown = "((20 20 100 60) (380 270 100 60) (20 100 460 150))";
    // The result of the wait is not used: after a timeout the comparison below fails and prints
    // the frames as they are.
    PumpUntil([&] { return frames() == grown; });
    EXPECT_EQ(frames(), grown);
    if (const char* folder = std::getenv("PN_SCREENSHOT_DIR"))
        PNTest::RunTool({"import", "-window", "root", std::string(folder) + "/corvel-window.png"});
    // The output is not compared; the call shows that the dump runs through on a window with
    // nested views.
    Eval("(window-dump-content w)");
    Eval("(window-close-win w)");
}

} // namespace
