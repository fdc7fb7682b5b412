// Modal runs, sheets and screenshots of the scripts' windows inside the
// running main loop. The modal loops are answered by calls posted to the main
// run loop, and once by keys pressed through the X server.

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/Windows/CorvelFrame.h"
#include "Corvel/support/CorvelHarness.h"
#include "Corvel/support/ScriptHandles.h"
#include "Corvel/support/XServer.h"
#include "Support/RunTool.h"
#include "Utils/FileUtils.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

using PN::CorvelTest::AnswerByPostedCall;
using PN::CorvelTest::DefineWindow;
using PN::CorvelTest::Eval;
using PN::CorvelTest::PumpUntil;

// A frame whose delegate notes its messages in `messages` and answers
// should-close with `allowClose`.
PN::CorvelFrame* NewFrame(const char* title, bool allowClose)
{
    Eval("(define messages '())");
    PN::CorvelFrame* frame = nullptr;
    PN::WithGuile([&] {
        const std::string delegate = std::string("(lambda (m) (set! messages (cons m messages)) ") +
                                     (allowClose ? "#t" : "(not (eq? m 'should-close))") + ")";
        frame = new PN::CorvelFrame(title, false, true, false, false, scm_c_eval_string(delegate.c_str()));
    });
    return frame;
}

bool IsAlive(const wxWeakRef<wxWindow>& ref)
{
    return ref.get() != nullptr;
}

// Neither has a dialog to run, and both runs end at once with #t. A window
// already gone is no fault; a live one that is no dialog is reported.
TEST(ModalRuns, AGoneOrNonDialogWindowEndsTheRunAtOnce)
{
    PN::CorvelFrame* gone = NewFrame("PN gone", true);
    DefineWindow("gone", gone);
    gone->Destroy();
    ASSERT_TRUE(PN::CorvelTest::PumpUntilDestroyed(gone)) << "the destroyed frame was never deleted";
    auto* plain = new wxFrame(nullptr, wxID_ANY, "PN plain frame");
    DefineWindow("plain", plain);

    const struct {
        const char* name;
        std::vector<std::string> reports;
    } modalRunCases[] = {
        {"gone", {}},
        {"plain", {"dlg in bool window::run_modal()", "dlg in void window::end_modal()"}},
    };
    for (const auto& c : modalRunCases) {
        PN::CorvelTest::AssertionRecorder asserts;
        EXPECT_EQ(Eval(std::string("(list (window-run-modal ") + c.name + ") (window-end-modal " + c.name + "))"),
                  "(#t #<unspecified>)")
            << c.name;
        EXPECT_EQ(asserts.Texts(), c.reports) << c.name;
    }
    plain->Destroy();
}

// The loop runs with the main thread outside Guile mode, so a worker can
// enter it (and collect) meanwhile; "window-end-modal" ends the loop whatever
// the delegate answers to the close that follows.
TEST(ModalRuns, EndModalEndsTheLoopEvenWhenTheCloseIsRefused)
{
    for (bool allowClose : {false, true}) {
        PN::CorvelFrame* frame = NewFrame("PN modal", allowClose);
        const wxWeakRef<wxWindow> ref(frame);
        DefineWindow("w", frame);
        std::atomic<bool> mainInGuile{true}, workerRan{false};
        AnswerByPostedCall([&] {
            // Mapped first: a show the toolkit still defers would come back later.
            if (!frame->IsModal() || !PN::CorvelTest::IsMapped(frame))
                return false;
            mainInGuile = PN::IsInGuileMode();
            std::thread([&] { PN::WithGuile([&] { scm_gc(); workerRan = true; }); }).join();
            Eval("(window-end-modal w)");
            return true;
        });
        EXPECT_EQ(Eval("(window-run-modal w)"), "#t");
        EXPECT_FALSE(mainInGuile) << allowClose;
        EXPECT_TRUE(PN::IsInGuileMode() == false) << "back as the caller left it";
        EXPECT_TRUE(workerRan) << allowClose;
        ASSERT_TRUE(PumpUntil([] { return Eval("(memq 'should-close messages)") != "#f"; })) << allowClose;
        if (allowClose)
            PumpUntil([&] { return !IsAlive(ref); });
        else
            ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled()) << allowClose;
        EXPECT_EQ(IsAlive(ref), !allowClose) << allowClose;
        if (IsAlive(ref)) {
            // On the server: the toolkit's own flag may be set again by a
            // late map event.
            EXPECT_FALSE(PN::CorvelTest::IsMapped(frame)) << "hidden, not destroyed";
            frame->Destroy();
        }
    }
}

TEST(ModalRuns, AKeyPressedThroughTheXServerEndsTheLoop)
{
    PN::CorvelFrame* frame = NewFrame("PN modal keys", true);
    frame->SetSize(300, 300, 300, 150);
    auto* box = new wxCheckBox(frame, wxID_ANY, "Done", wxPoint(10, 10));
    DefineWindow("w", frame);
    PN::CorvelTest::DefineView("done", box);
    Eval("(view-set-key-equivalent done \"Return\")"
         "(set-the-function (lambda () (when (view-same-view (current-view) done) (window-end-modal w))))");
    bool pressed = false;
    AnswerByPostedCall([&] {
        if (!frame->IsModal() || !PN::CorvelTest::IsMapped(frame))
            return false;
        box->SetFocus(); // a modal window may have no focused control
        pressed = PN::CorvelTest::PressKeysIn(frame, {"Return"});
        return true;
    });
    EXPECT_EQ(Eval("(window-run-modal w)"), "#t");
    EXPECT_TRUE(pressed);
    Eval("(set-the-function (lambda () #t))");
}

TEST(Sheets, ASheetIsCentredOverItsDisabledParent)
{
    PN::CorvelFrame* parent = NewFrame("PN parent", true);
    parent->SetSize(100, 80, 501, 300);
    parent->Show();
    PN::CorvelFrame* sheet = NewFrame("PN sheet", true);
    sheet->SetSize(0, 0, 200, 100);
    const wxWeakRef<wxWindow> sheetRef(sheet);
    DefineWindow("parent", parent);
    DefineWindow("sheet", sheet);
    const wxRect over = parent->GetRect();
    ASSERT_EQ(over.x, 100);
    ASSERT_EQ(over.width, 501);
    Eval("(window-run-modal-sheet parent sheet)");
    EXPECT_EQ(sheet->GetPosition(), wxPoint(250, over.y + (over.height - 100) / 2));
    EXPECT_TRUE(sheet->IsShown());
    EXPECT_TRUE(sheet->IsSheet());
    EXPECT_EQ(sheet->GetParent(), parent);
    EXPECT_EQ(sheet->GetWindowStyleFlag() & (wxCLOSE_BOX | wxSYSTEM_MENU), 0);
    EXPECT_FALSE(parent->IsEnabled());
    Eval("(window-end-modal-sheet sheet)");
    EXPECT_TRUE(parent->IsEnabled());
    EXPECT_TRUE(PumpUntil([&] { return !IsAlive(sheetRef); }));
    parent->Destroy();
}

// The oracle reads the same rectangle of the X server's screen.
TEST(Screenshots, AShownWindowsPictureIsWhatTheScreenShows)
{
    ASSERT_TRUE(PNTest::HaveTool("ffmpeg") && PNTest::HaveTool("compare"));
    PNTest::ScratchFolder scratch;
    PN::CorvelFrame* frame = NewFrame("PN screenshot", true);
    frame->SetSize(60, 50, 320, 200);
    auto* red = new wxPanel(frame, wxID_ANY, wxPoint(10, 10), wxSize(100, 60));
    red->SetBackgroundColour(wxColour(200, 30, 40));
    auto* blue = new wxPanel(frame, wxID_ANY, wxPoint(150, 90), wxSize(120, 70));
    blue->SetBackgroundColour(wxColour(20, 60, 220));
    DefineWindow("w", frame);

    const std::string hiddenPath = scratch / "hidden.png";
    EXPECT_EQ(Eval("(window-save-screenshot w \"" + hiddenPath + "\")"), "#f");
    EXPECT_FALSE(PN::PathExists(hiddenPath));

    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return PN::CorvelTest::IsMapped(frame); }));
    ASSERT_TRUE(PN::CorvelTest::PumpUntilDrawn(frame)) << "the window was never drawn";
    const std::string shot = scratch / "shot.png";
    ASSERT_EQ(Eval("(window-save-screenshot w \"" + shot + "\")"), "#t");
    const wxRect area = frame->GetRect();
    EXPECT_EQ(PNTest::RunTool({"identify", "-format", "%w %h", shot}).out,
              std::to_string(area.width) + " " + std::to_string(area.height));

    const std::string grab = scratch / "grab.png";
    const std::string input = std::string(std::getenv("DISPLAY")) + "+" + std::to_string(area.x) + "," +
                              std::to_string(area.y);
    ASSERT_EQ(PNTest::MakeFixture({"ffmpeg", "-v", "error", "-f", "x11grab", "-video_size",
                                   std::to_string(area.width) + "x" + std::to_string(area.height), "-i", input,
                                   "-frames:v", "1", "-y", grab}),
              "");
    const PNTest::ToolResult differing =
        PNTest::RunToolWith({"compare", "-metric", "AE", shot, grab, "null:"}, PNTest::OutputTo(scratch / "ae"));
    EXPECT_EQ(PNTest::ReadFile(scratch / "ae"), "0") << "pixels differing from the screen";
    EXPECT_EQ(differing.exitCode, 0);
    frame->Destroy();
}

} // namespace
