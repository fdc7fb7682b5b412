// The undo button's history pop-up driven by the mouse through the X server
// (wxUIActionSimulator): a click, a hold that opens the list, releases over
// rows, below, above and beside it, scrolling a long list, its widths, and a
// lost capture.

#include "Corvel/support/CorvelHarness.h"
#include "WinInterface/UndoRedoToolbarButton.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/popupwin.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

namespace {

using PN::CorvelTest::Eval;
using PN::CorvelTest::PumpFor;
using PN::CorvelTest::PumpUntil;
using PN::CorvelTest::PumpUntilDestroyed;
using PN::CorvelTest::PumpUntilDrawn;
using PN::CorvelTest::PumpUntilHandled;
using PN::CorvelTest::PumpUntilSettled;
using namespace std::chrono_literals;

// Fixture for driving the button with a simulated pointer. The Scheme procedures the button
// reaches are replaced by recorders, so a test presses, moves and releases, then compares the
// recorded calls as text. Events travel through the X server, so each simulated action is followed
// by pumping the event loop before anything is checked.
class UndoHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // note! takes its arguments as one list and conses it onto calls, so the newest call is at
        // the front; Calls() reverses it into the order of events.
        Eval("(define calls '())"
             "(define (note! . x) (set! calls (cons x calls)))"
             "(define undo-items '(\"Fade In\" \"Normalize\" \"Cut\"))"
             "(define (toolbar-undo-redo-items doc item) (note! 'items doc item) undo-items)"
             "(define (toolbar-perform-undo-redo doc item n) (note! 'perform doc item n))");
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN undo test", wxPoint(0, 0), wxSize(600, 200));
        // A panel fills the frame; the button keeps its own size on it.
        auto* panel = new wxPanel(frame_);
        // The 3 passed here comes back as the document in the recorded calls, as in (items 3
        // undo). The callback records a plain click.
        button_ = new PN::UndoRedoToolbarButton(panel, 3, "undo", "Undo", [] { Eval("(note! 'click)"); });
        button_->Move(100, 10);
        frame_->Show();
        PumpUntil([&] { return frame_->IsShownOnScreen(); });
        ASSERT_TRUE(PumpUntilDrawn(frame_)) << "the button was never drawn";
        // Showing and drawing the button must not count, so the record starts empty for the test
        // body.
        Eval("(set! calls '())");
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion may leave the mouse button down, and that state
        // belongs to the X server, not to the frame. Letting go here keeps it out of the next
        // test.
        sim_.MouseUp();
        EXPECT_TRUE(PumpUntilSettled());
        frame_->Destroy();
        EXPECT_TRUE(PumpUntilDestroyed(frame_));
    }

    static std::string Calls() { return Eval("(reverse calls)"); }

    void MoveTo(const wxPoint& screen)
    {
        // A fatal assertion leaves only the function it stands in, so after a failure here the
        // calling test still goes on.
        sim_.MouseMove(screen);
        ASSERT_TRUE(PumpUntilHandled()) << "the move was never handled";
    }
    void PressOnButton()
    {
        MoveTo(button_->GetScreenRect().GetLeftTop() + wxPoint(4, 4));
        sim_.MouseDown();
        ASSERT_TRUE(PumpUntilHandled()) << "the press was never handled";
    }
    void HoldUntilOpen()
    {
        PressOnButton();
        // A timeout is not reported here. The table-driven tests assert that the list is shown
        // themselves, so the failure carries the name of the case.
        PumpUntil([&] { return button_->Popup().IsShown(); }, 3s);
        if (button_->Popup().IsShown())
            ASSERT_TRUE(PumpUntilDrawn(button_->Popup().Window())) << "the list was never drawn";
    }
    void Release()
    {
        sim_.MouseUp();
        ASSERT_TRUE(PumpUntilSettled()) << "the release was never handled";
    }
    // PointAt takes where - Row0 as the row index, so the three rows must stay consecutive and in
    // this order.
    enum Where { Row0, Row1, Row2, Below, Above, Beside, OnButton };
    wxPoint PointAt(Where where) const
    {
        // The geometry is read before the switch, so the list must exist whichever place is asked
        // for: call this only after HoldUntilOpen.
        PN::UndoRedoHistoryListView* list = button_->Popup().List();
        const wxRect rect = list->GetScreenRect();
        const int top = list->Top(), row = list->RowHeight();
        switch (where) {
        case Row0:
        case Row1:
        case Row2:
            // The vertical middle of a row: with rows 22 high, Row1 gives top + 22 + 11, which is
            // halfway down the second row.
            return list->ClientToScreen(wxPoint(20, top + (where - Row0) * row + row / 2));
        case Below:
            return wxPoint(rect.x + 20, rect.GetBottom() + 30);
        case Above:
            // Half of the top margin: still inside the list's window, but over no row.
            return list->ClientToScreen(wxPoint(20, top / 2));
        case Beside:
            // Level with the rows, so only the distance to the right puts this point outside.
            return wxPoint(rect.GetRight() + 40, rect.y + top + row);
        case OnButton:
            return button_->GetScreenRect().GetLeftTop() + wxPoint(4, 4);
        }
        return {};
    }

    wxUIActionSimulator sim_;
    wxFrame* frame_ = nullptr;
    PN::UndoRedoToolbarButton* button_ = nullptr;
};

TEST_F(UndoHistory, AQuickReleaseIsAClick)
{
    PressOnButton();
    Release();
    EXPECT_EQ(Calls(), "((click))") << "no entries are asked for";
    Eval("(set! undo-items '()) (set! calls '())");
    PressOnButton();
    // Held until the button asks for the entries, as it does to open the list.
    ASSERT_TRUE(PumpUntil([] { return Calls() == "((items 3 undo))"; }, 3s)) << Calls();
    // Gives a list the time to appear, so that finding none afterwards means something.
    ASSERT_TRUE(PumpUntilSettled());
    EXPECT_FALSE(button_->Popup().IsShown()) << "an empty list opens nothing";
    Release();
    EXPECT_EQ(Calls(), "((items 3 undo) (click))");
}

TEST_F(UndoHistory, ReleasingPerformsTheRowsDownToTheOneChosen)
{
    // highlight is a row index from zero, -1 for none, while perform gets a number of steps.
    // Releasing on index 1 therefore performs 2: that row and the one above it. Leaving downwards
    // keeps the last row, but only if a row was touched first; the simulated move jumps straight
    // to its target, so the path {Below} crosses none.
    const struct Case {
        const char* name;
        std::vector<Where> path;
        const char* calls;
        int highlight; // before the release
    } cases[] = {
        {"on row 2", {Row1}, "((items 3 undo) (perform 3 undo 2))", 1},
        {"below after the rows", {Row0, Row2, Below}, "((items 3 undo) (perform 3 undo 3))", 2},
        {"below without touching a row", {Below}, "((items 3 undo))", -1},
        {"above the rows", {Row1, Above}, "((items 3 undo))", -1},
        {"beside the list", {Row1, Beside}, "((items 3 undo))", -1},
    };
    for (const Case& c : cases) {
        Eval("(set! calls '())");
        HoldUntilOpen();
        ASSERT_TRUE(button_->Popup().IsShown()) << c.name;
        for (Where where : c.path)
            MoveTo(PointAt(where));
        // Read while the button is still held, because the release closes the list.
        EXPECT_EQ(button_->Popup().List()->Highlight(), c.highlight) << c.name;
        Release();
        EXPECT_FALSE(button_->Popup().IsShown()) << c.name;
        EXPECT_EQ(Calls(), c.calls) << c.name;
    }
}

TEST_F(UndoHistory, ALongListShows32RowsAndScrollsBelow)
{
    Eval("(set! undo-items (map (lambda (i) (string-append \"Step \" (number->string i))) (iota 50)))");
    HoldUntilOpen();
    PN::UndoRedoHistoryListView* list = button_->Popup().List();
    ASSERT_TRUE(list);
    // The height stops at 32 rows of 22 plus 20 for the margins, 724 DIP, although there are 50
    // entries.
    EXPECT_EQ(list->GetClientSize().GetHeight(), button_->FromDIP(20 + 32 * 22));
    EXPECT_EQ(list->VisibleRow(1), 32) << "row 32 shows in the lower margin";
    // A row has to be touched first, or a release below the list would choose nothing.
    MoveTo(PointAt(Row0));
    MoveTo(PointAt(Below));
    // One row every 40 ms: 18 rows more in well under three seconds.
    EXPECT_TRUE(PumpUntil([&] { return list->VisibleRow(1) == 49; }, 3s));
    EXPECT_EQ(list->Highlight(), 49) << "the highlight follows the last visible row";
    Release();
    // calls is read unreversed here, newest first: car is the perform and cadr the request for
    // entries before it. Index 49 makes 50 steps.
    EXPECT_EQ(Eval("(cadr calls)"), "(items 3 undo)");
    EXPECT_EQ(Eval("(car calls)"), "(perform 3 undo 50)");
}

TEST_F(UndoHistory, ThePopUpIsBetween180And420DIPWide)
{
    // One short entry shows the lower limit, and 300 wide letters the upper one. The items are
    // spliced into a Scheme expression, so they carry their own quote or list call.
    const struct {
        const char* items;
        int width;
    } cases[] = {{"'(\"Cut\")", 180}, {"(list (make-string 300 #\\M))", 420}};
    for (const auto& c : cases) {
        Eval(std::string("(set! undo-items ") + c.items + ")");
        HoldUntilOpen();
        ASSERT_TRUE(button_->Popup().IsShown()) << c.items;
        EXPECT_EQ(button_->Popup().Window()->GetClientSize().GetWidth(), button_->FromDIP(c.width)) << c.items;
        // Releasing above the rows closes the list without performing anything, ready for the next
        // case.
        MoveTo(PointAt(Above));
        Release();
    }
}

TEST_F(UndoHistory, LosingTheCapturePerformsNothing)
{
    HoldUntilOpen();
    MoveTo(PointAt(Row1));
    wxMouseCaptureLostEvent lost;
    // The event is made by hand and handled before ProcessEvent returns, while the simulated
    // button is still down. The later release must then add neither a click nor a perform.
    button_->GetEventHandler()->ProcessEvent(lost);
    EXPECT_FALSE(button_->Popup().IsShown());
    Release();
    EXPECT_EQ(Calls(), "((items 3 undo))");
}

// Run by hand to look at the list (xvfb-run with PN_TEST_SHARED_DISPLAY set).
TEST_F(UndoHistory, DISABLED_StaysOpenToBeLookedAt)
{
    // The DISABLED_ prefix keeps this out of normal runs; GoogleTest runs it only when asked to
    // include disabled tests.
    HoldUntilOpen();
    MoveTo(PointAt(Row1));
    PumpFor(std::chrono::seconds(3));
    MoveTo(PointAt(Above));
    Release();
}

} // namespace

int main(int argc, char** argv)
{
    PN::CorvelTest::RunInMainLoop(argc, argv);
}
