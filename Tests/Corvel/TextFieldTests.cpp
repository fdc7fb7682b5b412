// The scripts' text fields: commits on Enter, focus loss or every change,
// Scheme validators that refuse or rewrite, the numeric kinds and the caret.

#include "Corvel/Windows/MyTextCtrl.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/frame.h>

#include <string>

namespace {

using PN::CorvelTest::Eval;
using PN::CorvelTest::PumpUntil;

// Gives the text the control displays, bypassing the validator and the numeric parsing that Read()
// goes through, so a test can tell what is shown from what a script receives.
std::string FieldText(const wxTextCtrl* field)
{
    return std::string(field->GetValue().utf8_str());
}

// Each test gets its own frame and a script-side counter of dispatches. Fields are children of the
// frame, so those a test does not destroy itself go away with it.
class TextField : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN text field test", wxPoint(40, 40), wxSize(420, 160));
        // Redefining the variable puts the counter back to 0 for each test. Whatever the scripts'
        // function is called for adds one, so the tests count commits without looking at the
        // event.
        Eval("(define dispatches 0) (set-the-function (lambda () (set! dispatches (+ dispatches 1))))");
    }
    void TearDown() override
    {
        // The counting function lives in the scripts and would outlast the fixture, so a neutral
        // one replaces it before the frame goes.
        Eval("(set-the-function (lambda () #t))");
        // Destroying a top-level window is deferred to the event loop, hence the pumping on the
        // next line; without it the frame would still be there when the following test starts.
        frame_->Destroy();
        EXPECT_TRUE(PN::CorvelTest::PumpUntilDestroyed(frame_));
    }

    PN::MyTextCtrl* Field(const std::string& kind = "string", int y = 10)
    {
        return new PN::MyTextCtrl(frame_, wxPoint(10, y), kind);
    }
    static void SetValidator(PN::MyTextCtrl* field, const std::string& procedure)
    {
        // The procedure is evaluated and handed over within one stay in Guile mode, as its value
        // is a Scheme object.
        PN::WithGuile([&] { field->SetSchemeValidator(PN::EvalSchemeString(procedure).Get()); });
    }
    static void Enter(PN::MyTextCtrl* field)
    {
        // Builds the event directly instead of pressing a key. ProcessEvent runs the handlers
        // before it returns, so the counter can be read straight after.
        wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
        enter.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(enter);
    }
    static std::string Read(PN::MyTextCtrl* field)
    {
        std::string text;
        PN::WithGuile([&] {
            // The value comes first as Scheme would write it, then a mark for exactness: 7 gives
            // "7 exact", 5.0 gives "5.0 -" and a string keeps its quotes. The number test must
            // precede scm_exact_p, which raises an error on anything but a number.
            SCM value = field->GetSCMValue();
            char* chars = scm_to_utf8_string(scm_simple_format(SCM_BOOL_F, scm_from_utf8_string("~s ~a"),
                                                               scm_list_2(value, scm_is_number(value) && scm_is_true(scm_exact_p(value))
                                                                                     ? scm_from_utf8_string("exact")
                                                                                     : scm_from_utf8_string("-"))));
            text = chars;
            // scm_to_utf8_string allocates with malloc and leaves the release to its caller.
            free(chars);
        });
        return text;
    }
    static int Dispatches() { return std::stoi(Eval("dispatches")); }

    wxFrame* frame_ = nullptr;
};

TEST_F(TextField, EnterSendsOnlyAChangedText)
{
    auto* field = Field();
    field->SetStringValue("abc");
    EXPECT_EQ(Dispatches(), 0) << "a value set from the scripts waits for the commit";
    // The counts are running totals over one field, so 1, 1, 1, 2 means that only the first and
    // last Enter send. In the third step "abc" becomes "abcx" and then "abc" again: the text is
    // compared with the last committed one, and having been edited does not count.
    struct Step {
        const char* name;
        void (*edit)(wxTextCtrl*);
        int dispatches;
    } steps[] = {
        {"first Enter", [](wxTextCtrl*) {}, 1},
        {"Enter on the unchanged text", [](wxTextCtrl*) {}, 1},
        {"a character typed and deleted", [](wxTextCtrl* f) { f->AppendText("x"); f->Remove(3, 4); }, 1},
        {"a character typed", [](wxTextCtrl* f) { f->AppendText("d"); }, 2},
    };
    for (const Step& s : steps) {
        s.edit(field);
        Enter(field);
        EXPECT_EQ(Dispatches(), s.dispatches) << s.name;
    }
    EXPECT_EQ(field->LastCommittedText(), "abcd");
}

TEST_F(TextField, ARewritingValidatorIsShownAndSeenOnce)
{
    for (bool continuous : {false, true}) {
        // Both passes share one fixture, so the total of the first must be cleared.
        Eval("(set! dispatches 0)");
        auto* field = Field();
        SetValidator(field, "(lambda (text) (string-upcase text))");
        field->SetContinuous(continuous);
        // ChangeValue emits no text event, so even the continuous field has sent nothing before
        // Enter. Writing "ABC" back into it must not count as another change, or the total would
        // be 2.
        field->ChangeValue("abc");
        Enter(field);
        EXPECT_EQ(FieldText(field), "ABC") << "continuous " << continuous;
        EXPECT_EQ(field->LastCommittedText(), "ABC") << "continuous " << continuous;
        EXPECT_EQ(Dispatches(), 1) << "continuous " << continuous;
        field->Destroy();
    }
}

TEST_F(TextField, ARefusedTextShowsEmptyAndIsNeverSent)
{
    struct Case {
        const char* name;
        const char* validator;
        bool logged; // the call protocol logged a call that did not complete
    } cases[] = {
        {"#f", "(lambda (text) #f)", false},
        {"an error, reported by the scripts' handler", "(lambda (text) (error \"refused\"))", false},
        {"neither #f nor a string", "(lambda (text) 5)", true},
    };
    for (const Case& c : cases) {
        auto* field = Field();
        field->ChangeValue("kept");
        SetValidator(field, c.validator);
        // Capturing starts after the validator is installed, so the log covers only the calls made
        // from here on.
        PNTest::LogCapture log;
        field->SetStringValue("typed");
        EXPECT_EQ(FieldText(field), "") << c.name;
        // This puts a text in behind the validator's back; reading the value and committing must
        // each refuse it anew.
        field->ChangeValue("again");
        EXPECT_EQ(Read(field), "\"\" -") << c.name;
        EXPECT_FALSE(field->Commit()) << c.name;
        EXPECT_EQ(Dispatches(), 0) << c.name;
        // Only the result 5 leaves this line in the log. A plain #f is an ordinary answer, and the
        // raised error is dealt with on the scripts' side.
        EXPECT_EQ(log.Has(PN::LogLevel::Error, "Got an unexpected exception calling"), c.logged) << c.name;
        field->Destroy();
    }
}

TEST_F(TextField, NumericKindsReadAndShowTheirNumbers)
{
    // A text that is not wholly a number falls back to the number set before: after 7, "12abc"
    // reads as 7 and not 12. The 64-bit limit must come back digit for digit, which a detour
    // through a double would lose. A float field shows the integer 5 as "5" yet reads it as 5.0.
    struct Case {
        const char* name;
        const char* kind;
        long long setInteger;
        const char* shown; // after the integer was set
        const char* typed;
        const char* read;
    } cases[] = {
        {"int with a broken text", "int", 7, "7", "12abc", "7 exact"},
        {"int", "int", 7, "7", "42", "42 exact"},
        {"int at the 64-bit limit", "int", 0, "0", "9223372036854775807", "9223372036854775807 exact"},
        {"an integer into a float field", "float", 5, "5", nullptr, "5.0 -"},
        {"float", "float", 5, "5", "2.5", "2.5 -"},
        {"float with a broken text", "float", 5, "5", "x", "5.0 -"},
        {"plain text", "string", 12, "12", "12abc", "\"12abc\" -"},
    };
    for (const Case& c : cases) {
        auto* field = Field(c.kind);
        field->SetIntegerValue(c.setInteger);
        EXPECT_EQ(FieldText(field), c.shown) << c.name;
        // Without a typed text the case reads back what SetIntegerValue left.
        if (c.typed)
            field->ChangeValue(wxString::FromUTF8(c.typed));
        EXPECT_EQ(Read(field), c.read) << c.name;
        field->Destroy();
    }
    auto* field = Field("float");
    field->SetDoubleValue(0.25);
    EXPECT_EQ(FieldText(field), "0.25");
}

TEST_F(TextField, AFieldIsNamedAfterItsKind)
{
    // The last kind has a letter outside ASCII, to show that the name is converted as UTF-8.
    for (const char* kind : {"int", "float", "multiline-string", "string", "päth"}) {
        auto* field = Field(kind);
        EXPECT_EQ(std::string(field->GetName().utf8_str()), kind);
        field->Destroy();
    }
}

TEST_F(TextField, TheCaretKeepsItsDistanceFromTheEnd)
{
    // The expected position is the new length minus the old distance from the end, never below 0.
    // Caret 8 of 10 is 2 from the end, so "abc" gives 3 - 2 = 1; caret 2 of 10 is 8 from the end,
    // which "abc" cannot hold, so 0.
    struct Case {
        const char* before;
        long caret;
        const char* after;
        long expected;
    } cases[] = {
        {"0123456789", 8, "abc", 1},
        {"0123456789", 2, "abc", 0},
        {"ab", 2, "abcdef", 6},
        {"abc", 0, "abcdefgh", 5},
    };
    auto* field = Field();
    for (const Case& c : cases) {
        field->ChangeValue(c.before);
        field->SetInsertionPoint(c.caret);
        field->SetStringValue(c.after);
        EXPECT_EQ(field->GetInsertionPoint(), c.expected) << c.before << " → " << c.after;
    }
}

TEST_F(TextField, AContinuousFieldSendsEveryChange)
{
    for (bool continuous : {false, true}) {
        Eval("(set! dispatches 0)");
        auto* field = Field();
        field->SetContinuous(continuous);
        // SetValue, unlike ChangeValue, emits a text event each time. Three different texts
        // therefore make three dispatches in a continuous field and none in one that waits for a
        // commit.
        for (const char* text : {"a", "ab", "abc"})
            field->SetValue(text);
        EXPECT_EQ(Dispatches(), continuous ? 3 : 0) << "continuous " << continuous;
        field->Destroy();
    }
}

TEST_F(TextField, ARefusedTextKeepsTheFocus)
{
    ASSERT_TRUE(PNTest::HaveTool("xdotool"));
    auto* first = Field("string", 10);
    auto* second = Field("string", 60);
    // Returns #f for "bad" and any other text unchanged.
    SetValidator(first, "(lambda (text) (and (not (string=? text \"bad\")) text))");
    frame_->Show();
    std::string window;
    // The window manager may take a while to map the frame, so the search is repeated until it
    // prints an id.
    ASSERT_TRUE(PumpUntil(
        [&] {
            window = PNTest::RunTool({"xdotool", "search", "--onlyvisible", "--name", "^PN text field test$"}).out;
            return !window.empty();
        },
        std::chrono::seconds(10)));
    // The search prints one id per line; the first is enough.
    ASSERT_EQ(PNTest::RunTool({"xdotool", "windowfocus", "--sync", window.substr(0, window.find('\n'))}).exitCode, 0);
    // Focus changes inside the window are reported only once it is active.
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsActive(); }, std::chrono::seconds(10)));
    struct Case {
        const char* text;
        wxWindow* focusAfter;
        int dispatches;
    } cases[] = {
        {"bad", first, 0},
        {"good", second, 1},
    };
    // The order matters, as the dispatches add up: the refused text must leave 0 before the
    // accepted one makes it 1.
    for (const Case& c : cases) {
        first->SetFocus();
        ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == first; }, std::chrono::seconds(10))) << c.text;
        first->ChangeValue(c.text);
        second->SetFocus();
        // In the refused case the first field may still hold the focus before anything has
        // happened, so waiting for that condition could end at once and prove nothing. The loop is
        // left to settle instead. The other wait ignores its result because the checks below
        // report a timeout.
        if (c.focusAfter == first)
            ASSERT_TRUE(PN::CorvelTest::PumpUntilSettled()) << c.text;
        else
            PumpUntil([&] { return wxWindow::FindFocus() == c.focusAfter && Dispatches() == c.dispatches; });
        EXPECT_EQ(wxWindow::FindFocus(), c.focusAfter) << c.text;
        EXPECT_EQ(Dispatches(), c.dispatches) << c.text;
    }
}

} // namespace
