// The one dispatcher through which control events reach the scripts: the
// current view and window while it runs, nested dispatches, failures, and
// events before any dispatcher exists.

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/Dispatch.h"
#include "Corvel/Windows/MyNullView.h"
#include "Corvel/support/CorvelHarness.h"
#include "Corvel/support/ScriptHandles.h"
#include "Support/LogCapture.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <mutex>

namespace {

using PN::CorvelTest::DefineView;

// Lets a script start a dispatch of its own, which is how the nested case gets its inner event.
void dispatch_view(const PN::view& v)
{
    PN::DispatchViewEvent(v.wx());
}

bool focus_is_current_view()
{
    // The first test matters: with no focus and no dispatch both sides are null and would count as
    // equal.
    return wxWindow::FindFocus() && wxWindow::FindFocus() == PN::CurrentDispatchView();
}

// Evaluates the code in the current module, so definitions made by one call are there for the
// next, and returns the last value as write would print it.
std::string DispatchEval(const std::string& code)
{
    std::string text;
    PN::WithGuile([&] {
        static std::once_flag once;
        // The module is shared by all tests of the process, so it is defined at the first call and
        // simply used after that.
        std::call_once(once, [] {
            static const PN::SchemeProcedure procedures[] = {
                PN_SCHEME_PROCEDURE("dispatch-view", dispatch_view),
                PN_SCHEME_PROCEDURE("focus-is-current-view", focus_is_current_view),
            };
            PN::DefineSchemeModule("pn dispatch-test", procedures);
        });
        SCM value = scm_eval_string_in_module(PN::ToSCM("(begin (use-modules (pn dispatch-test)) " + code + ")"),
                                              scm_current_module());
        text = PN::FromSCM<std::string>(scm_simple_format(SCM_BOOL_F, scm_from_utf8_string("~s"), scm_list_1(value)));
    });
    return text;
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN dispatch test", wxPoint(40, 40), wxSize(400, 200));
        field_ = new wxTextCtrl(frame_, wxID_ANY, "", wxPoint(10, 10), wxSize(200, 30));
        button_ = new wxButton(frame_, wxID_ANY, "Go", wxPoint(10, 50), wxSize(80, 30));
        check_ = new wxCheckBox(frame_, wxID_ANY, "Loud", wxPoint(10, 90), wxSize(80, 30));
        DefineView("the-field", field_);
        DefineView("the-button", button_);
        DefineView("the-check", check_);
        // The list outlives the fixture, so it is emptied for each test. New notes go to the
        // front, which means the results read from the newest to the oldest.
        DispatchEval("(define seen '()) (define (note! x) (set! seen (cons x seen)))");
    }
    void TearDown() override
    {
        frame_->Destroy();
        EXPECT_TRUE(PN::CorvelTest::PumpUntilDestroyed(frame_));
    }

    wxFrame* frame_ = nullptr;
    wxTextCtrl* field_ = nullptr;
    wxButton* button_ = nullptr;
    wxCheckBox* check_ = nullptr;
};

TEST_F(Dispatch, BeforeADispatcherIsSetNothingIsCalled)
{
    // Holds only in a process where no dispatcher has been set yet. The error text looked for is
    // the one logged when a call into Scheme fails.
    PNTest::LogCapture log;
    PN::DispatchViewEvent(button_);
    EXPECT_FALSE(log.Has(PN::LogLevel::Error, "Got an unexpected exception calling"));
    EXPECT_EQ(PN::CurrentDispatchView(), nullptr);
}

TEST_F(Dispatch, TheCurrentViewAndWindowDuringADispatch)
{
    DispatchEval("(set-the-function (lambda () (note! (list (view-same-view (current-view) the-check)"
                 " (has-current-window)  (window-same-window (current-window) (view-view-window the-check))))))");
    PN::DispatchViewEvent(check_);
    EXPECT_EQ(DispatchEval("seen"), "((#t #t #t))");
    // Once the dispatch is over, the current view is a null view again, whose wx pointer prints as
    // ().
    EXPECT_EQ(DispatchEval("(list (has-current-window) (view-wx (current-view)))"), "(#f ())");
}

TEST_F(Dispatch, AButtonTakesTheFocusFirst)
{
    DispatchEval("(set-the-function (lambda () (note! (focus-is-current-view))))");
    // The text field gets the focus first, so the check box's dispatch has a focus elsewhere to
    // report and notes #f. The button's dispatch comes second, hence its #t at the front.
    field_->SetFocus();
    PN::DispatchViewEvent(check_);
    PN::DispatchViewEvent(button_);
    EXPECT_EQ(DispatchEval("seen"), "(#t #f)") << "only the button takes the focus";
}

TEST_F(Dispatch, ANestedDispatchKeepsTheOuterCurrentView)
{
    // The button's call dispatches for the check box before it makes its own note. In that inner
    // call outer is the check box, so the condition fails and the nesting stops at one level. Back
    // in the outer call, the current view must be the button again.
    DispatchEval("(set-the-function (lambda ()"
                 "  (let ((outer (current-view)))"
                 "    (when (view-same-view outer the-button) (dispatch-view the-check))"
                 "    (note! (list (view-same-view (current-view) outer) (has-current-window))))))");
    PN::DispatchViewEvent(button_);
    EXPECT_EQ(DispatchEval("seen"), "((#t #t) (#t #t))") << "inner first, then the outer after its return";
    EXPECT_EQ(PN::CurrentDispatchView(), nullptr);
}

TEST_F(Dispatch, AFailingDispatcherLeavesNothingSet)
{
    DispatchEval("(set-the-function (lambda () (error \"the dispatcher fails\")))");
    PN::DispatchViewEvent(check_);
    // The error must not get past the dispatch, and the view and window must be cleared on this
    // way out as well as on the normal one.
    EXPECT_EQ(PN::CurrentDispatchView(), nullptr);
    EXPECT_EQ(PN::CurrentDispatchWindow(), nullptr);
    DispatchEval("(set-the-function (lambda () (note! (view-same-view (current-view) the-check))))");
    PN::DispatchViewEvent(check_);
    EXPECT_EQ(DispatchEval("seen"), "(#t)");
}

TEST_F(Dispatch, AReplacedDispatcherTakesOverAtTheNextEvent)
{
    // The running procedure replaces itself and still finishes, noting 1. The second event reaches
    // the new one, which notes 2.
    DispatchEval("(define (second) (note! 2))"
                 "(set-the-function (lambda () (set-the-function second) (note! 1)))");
    PN::DispatchViewEvent(check_);
    PN::DispatchViewEvent(check_);
    EXPECT_EQ(DispatchEval("seen"), "(2 1)");
}

TEST_F(Dispatch, AParkedControlsWindowIsTheParkingDialog)
{
    auto* parked = new wxCheckBox(PN::MyNullView::Get(), wxID_ANY, "Parked");
    DefineView("the-parked", parked);
    DispatchEval("(set-the-function (lambda () (note! (view-same-view (window-content-view (current-window))"
                 "                                                  (make-null-view)))))");
    PN::DispatchViewEvent(parked);
    EXPECT_EQ(DispatchEval("seen"), "(#t)");
    // The parked box is not in the frame's tree, so TearDown would leave it behind.
    parked->Destroy();
}

TEST_F(Dispatch, ControlEventsDispatchForTheirSourceWindow)
{
    DispatchEval("(set-the-function (lambda () (note! (view-same-view (current-view) the-check))))");
    // All three events carry the check box's id, so the id cannot be what selects the view. The
    // event object does: one without an object and one whose object is no window are dropped,
    // leaving a single note.
    wxCommandEvent fromCheck(wxEVT_CHECKBOX, check_->GetId());
    fromCheck.SetEventObject(check_);
    PN::DispatchControlEvent(fromCheck);
    wxCommandEvent fromNothing(wxEVT_CHECKBOX, check_->GetId());
    PN::DispatchControlEvent(fromNothing);
    wxCommandEvent fromNotAWindow(wxEVT_CHECKBOX, check_->GetId());
    wxObject notAWindow;
    fromNotAWindow.SetEventObject(&notAWindow);
    PN::DispatchControlEvent(fromNotAWindow);
    EXPECT_EQ(DispatchEval("seen"), "(#t)");
}

} // namespace
