// The scripts' pop-up and pull-down buttons ("add-pop-up-button",
// "view-set-menu") in a frame inside the running main loop: their labels,
// width, arrow bitmaps, a description that does not build, and a choice made
// with the keyboard in the real pop-up menu.

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/Menus/WinMenu.h"
#include "Corvel/Windows/MyPopUp.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/ToolkitPump.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <functional>
#include <string>

namespace {

using PN::CorvelTest::Eval;
using PN::CorvelTest::PumpUntil;

// Each test makes its button from Scheme and inspects it from C++. SetUp defines the-frame and at,
// which Add's Scheme text names, so it has to run first. Add leaves the new view in the Scheme
// variable b and unwraps it to the C++ button; a test can then read the label and menu directly,
// or change them with a script call on b.
class PopUpButtons : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN pop-up test", wxPoint(40, 40), wxSize(500, 300));
        PN::WithGuile([&] { scm_c_define("the-frame", PN::SchemeResult<PN::view>::Make(PN::view(frame_))); });
        // Definitions at Guile's top level outlast a test, so chosen is set back to the empty list
        // here.
        Eval("(define at (make-rect 10 20 200 30)) (define chosen '())");
    }
    void TearDown() override
    {
        // Destroy on a frame defers the deletion to the event loop, so the loop has to be pumped
        // before the frame is really gone.
        frame_->Destroy();
        EXPECT_TRUE(PN::CorvelTest::PumpUntilDestroyed(frame_));
    }

    // The button made by (add-pop-up-button the-frame <description> <pulls-down> at), or null.
    PN::MyPopUp* Add(const std::string& description, bool pullsDown)
    {
        // A second call rebinds b, while the earlier button stays a child of the frame until
        // TearDown.
        Eval("(define b (add-pop-up-button the-frame " + description + (pullsDown ? " #t" : " #f") + " at))");
        PN::MyPopUp* button = nullptr;
        PN::WithGuile([&] {
            // The dynamic cast gives null for a view around another kind of window, which the
            // callers' ASSERT_TRUE catches.
            button = dynamic_cast<PN::MyPopUp*>(PN::SchemeArg<PN::view*>::Convert(scm_c_eval_string("b"))->wx());
        });
        return button;
    }

    wxFrame* frame_ = nullptr;
};

std::string Label(const wxButton* button)
{
    // GetLabelText drops the mnemonic markup, so the result is what the user reads: a label of
    // "Salt && Pepper" comes back as "Salt & Pepper".
    return std::string(button->GetLabelText().utf8_str());
}

TEST_F(PopUpButtons, TheLabelFollowsTheDescription)
{
    // The items column counts what is left in the menu, not what was described. A pull-down gives
    // up its first item as the title: "Actions" and "x" are described, the label is "Actions" and
    // one item remains. A pop-up shows its checked item, or its first one when none is checked.
    const struct Case {
        const char* name;
        const char* description;
        bool pullsDown;
        const char* label;
        int items;
    } cases[] = {
        {"no items", "'(menu #:name \"Title\" #:items ())", false, "Title", 0},
        {"pull-down without items", "'(menu #:name \"Title\" #:items ())", true, "Pop-Up", 0},
        {"nothing checked", "'(menu #:name \"T\" #:items ((item #:name \"a\") (item #:name \"b\")))", false, "a", 2},
        {"checked item", "'(menu #:name \"T\" #:items ((item #:name \"a\") (item #:name \"b\" #:checked #t)))", false,
         "b", 2},
        {"pull-down title", "'(menu #:name \"T\" #:items ((item #:name \"Actions\") (item #:name \"x\")))", true,
         "Actions", 1},
        {"generated", "`(menu #:name \"T\" #:gen ,(lambda () '((item #:name \"g\" #:checked #t))))", false, "g", 1},
        {"ampersand shown", "'(menu #:name \"T\" #:items ((item #:name \"Salt && Pepper\")))", false,
         "Salt & Pepper", 1},
    };
    for (const Case& c : cases) {
        PN::MyPopUp* button = Add(c.description, c.pullsDown);
        ASSERT_TRUE(button) << c.name;
        EXPECT_EQ(Label(button), c.label) << c.name;
        // A menu object is demanded just where items are expected; the next line counts a null
        // menu as 0 items.
        ASSERT_TRUE(!c.items || button->Menu()) << c.name;
        EXPECT_EQ(button->Menu() ? static_cast<int>(button->Menu()->GetMenuItemCount()) : 0, c.items) << c.name;
        EXPECT_EQ(button->GetPosition(), frame_->FromDIP(wxPoint(10, 20))) << c.name;
    }
}

TEST_F(PopUpButtons, TheButtonIsAsWideAsItsWidestItem)
{
    PN::MyPopUp* button =
        Add("'(menu #:name \"T\" #:items ((item #:name \"a\") (item #:name \"A much longer entry\")))", false);
    ASSERT_TRUE(button);
    EXPECT_EQ(Label(button), "a");
    wxClientDC dc(button);
    // Measuring in the button's own font makes the text width comparable with the button's width.
    dc.SetFont(button->GetFont());
    EXPECT_GT(button->GetSize().GetWidth(), dc.GetTextExtent("A much longer entry").GetWidth());
}

TEST_F(PopUpButtons, ADescriptionThatDoesNotBuildMakesNoButtonAndKeepsTheMenu)
{
    // Counted before the failing call, so that a half-built button left in the frame would show
    // up.
    const size_t children = frame_->GetChildren().size();
    // The handler returns the error's key, so "pn-error" proves the failure and "made" would mean
    // a button was built.
    EXPECT_EQ(Eval("(catch #t (lambda () (add-pop-up-button the-frame '(menu #:name \"T\" #:items ((item #:fun)))"
                   " #f at) 'made) (lambda (key . args) key))"),
              "pn-error");
    EXPECT_EQ(frame_->GetChildren().size(), children);

    PN::MyPopUp* button = Add("'(menu #:name \"T\" #:items ((item #:name \"a\")))", false);
    ASSERT_TRUE(button);
    // Keeping the pointer shows that a failed view-set-menu leaves the very same menu object in
    // place, not an equal copy.
    PN::WinMenu* menu = button->Menu();
    EXPECT_EQ(Eval("(catch #t (lambda () (view-set-menu b '(menu #:items ((item #:name 5)))) 'set)"
                   " (lambda (key . args) key))"),
              "wrong-type-arg");
    EXPECT_EQ(button->Menu(), menu);
    Eval("(view-set-menu b '(menu #:name \"T\" #:items ((item #:name \"x\") (item #:name \"y\" #:checked #t))))");
    EXPECT_EQ(Label(button), "y");
}

TEST_F(PopUpButtons, ArrowBitmapsAreDrawnOnceForAColour)
{
    const struct {
        wxSize bitmap, arrow;
    } sizes[] = {{{13, 9}, {9, 5}}, {{20, 14}, {13, 7}}, {{26, 18}, {19, 10}}};
    for (const auto& s : sizes) {
        const wxImage image = PN::MakePopUpArrowBitmap(s.bitmap, s.arrow, *wxBLACK).ConvertToImage();
        EXPECT_EQ(image.GetSize(), s.bitmap);
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(image.GetAlpha(0, 0), 0) << "a transparent corner";
        // Integer halves pick the pixel: a 13 by 9 bitmap is probed at (6, 4). The threshold of
        // 128 leaves room for softened edges.
        EXPECT_GT(image.GetAlpha(s.bitmap.x / 2, s.bitmap.y / 2), 128) << "the arrow's middle";
    }
    PN::MyPopUp* first = Add("'(menu #:name \"T\" #:items ())", false);
    // Read after the first button exists; earlier tests in this process may have raised the count
    // already, hence "at least 1" and a comparison with this value below.
    const int builds = PN::PopUpArrowBuilds();
    EXPECT_GE(builds, 1);
    Add("'(menu #:name \"U\" #:items ())", false);
    wxSysColourChangedEvent changed;
    changed.SetEventObject(first);
    // ProcessEvent runs the handlers before it returns, so the count read next already includes
    // their effect.
    first->GetEventHandler()->ProcessEvent(changed);
    EXPECT_EQ(PN::PopUpArrowBuilds(), builds) << "the text colour did not change";
}

using PNTest::FunctionTimer;

TEST_F(PopUpButtons, ChoosingAnItemMovesTheCheckMarkAndRunsItsAction)
{
    frame_->Show();
    PumpUntil([&] { return frame_->IsShownOnScreen(); });
    PN::MyPopUp* button = Add("`(menu #:name \"T\" #:items ("
                              "  (item #:name \"a\" #:checked #t #:fun ,(lambda () (set! chosen (cons 'a chosen))))"
                              "  (item #:name \"b\" #:fun ,(lambda () (set! chosen (cons 'b chosen))))))",
                              false);
    ASSERT_TRUE(button);
    ASSERT_TRUE(PN::CorvelTest::PumpUntilDrawn(frame_)) << "the button was never drawn";
    wxUIActionSimulator sim;
    // The keys come from a timer because the open pop-up menu runs a loop of its own; it is
    // started before the click, and its 500 ms give the menu time to open.
    FunctionTimer choose([&] {
        sim.Char(WXK_DOWN);
        sim.Char(WXK_DOWN);
        sim.Char(WXK_RETURN);
    });
    choose.StartOnce(500);
    sim.MouseMove(button->GetScreenRect().GetLeftTop() + wxPoint(5, 5));
    sim.MouseClick();
    EXPECT_TRUE(PumpUntil([] { return Eval("chosen") != "()"; }, std::chrono::seconds(5)));
    // Actions cons onto the list, so "(b)" also shows that b ran once and a did not: a second run
    // would give "(b b)".
    EXPECT_EQ(Eval("chosen"), "(b)");
    EXPECT_EQ(Label(button), "b");
    EXPECT_FALSE(button->Menu()->FindItemByPosition(0)->IsChecked());
    EXPECT_TRUE(button->Menu()->FindItemByPosition(1)->IsChecked());
}

} // namespace

int main(int argc, char** argv)
{
    PN::CorvelTest::RunInMainLoop(argc, argv);
}
