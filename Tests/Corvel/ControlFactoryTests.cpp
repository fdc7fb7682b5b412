// The scripts' control factories, called from Scheme: what each makes, where
// it lives, what it reports to the dispatcher, and the errors of a null
// parent and a bad item list.

#include "Corvel/ControlFactories.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/AutoWrapStaticText.h"
#include "Corvel/Windows/DraggableColorPicker.h"
#include "Corvel/Windows/DrawnViews.h"
#include "Corvel/Windows/LayoutContainers.h"
#include "Corvel/Windows/MyComboBox.h"
#include "Corvel/Windows/MyImageWell.h"
#include "Corvel/Windows/MyNotebook.h"
#include "Corvel/Windows/MyNullView.h"
#include "Corvel/Windows/MyTextCtrl.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/RunTool.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/slider.h>
#include <wx/splitter.h>
#include <wx/srchctrl.h>
#include <wx/statbox.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using PN::CorvelTest::Eval;
using PN::CorvelTest::PumpUntil;

// The control behind the view an expression returns.
wxWindow* Made(const std::string& code)
{
    // Stays null unless the lambda below assigns it. The Scheme work runs inside WithGuile, and
    // the plain pointer is carried out through the captured reference.
    wxWindow* made = nullptr;
    PN::WithGuile([&] {
        // The begin lets a caller pass several forms and get the view of the last one, as the
        // button press test does with a define followed by the defined name.
        SCM value = scm_c_eval_string(("(begin " + code + ")").c_str());
        made = PN::SchemeArg<PN::view*>::Convert(value)->wx();
    });
    return made;
}

// The controls the dispatcher was called for, oldest first.
std::vector<wxWindow*> Seen()
{
    // The recorder set in SetUp conses each view onto the front of the Scheme list, so the list is
    // newest first. scm_reverse builds a reversed copy and leaves the global as it was, so
    // repeated calls see the whole history of the test.
    std::vector<wxWindow*> seen;
    PN::WithGuile([&] {
        for (SCM l = scm_reverse(scm_c_eval_string("seen")); scm_is_pair(l); l = scm_cdr(l))
            seen.push_back(PN::SchemeArg<PN::view*>::Convert(scm_car(l))->wx());
    });
    return seen;
}

// Gives each test a hidden frame, known to Scheme as the-frame, a rectangle called at, and a
// dispatcher function that records the current view in seen. Made() and Seen() depend on these
// globals. SetUp defines them again for each test, so no reports carry over from the one before.
class Factories : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN factories test", wxPoint(40, 40), wxSize(500, 400));
        PN::WithGuile([&] { scm_c_define("the-frame", PN::SchemeResult<PN::view>::Make(PN::view(frame_))); });
        // The rectangle is x 10, y 20, width 200, height 100, the numbers the position and size
        // checks below rely on. The recorder asks for current-view at the moment it is called, so
        // it notes whichever control is then being reported.
        Eval("(define at (make-rect 10 20 200 100))"
             "(define seen '())"
             "(set-the-function (lambda () (set! seen (cons (current-view) seen))))");
    }
    void TearDown() override
    {
        // Swap the recorder for a function that does nothing before the frame goes, so that
        // reports made during destruction are not added to the list.
        Eval("(set-the-function (lambda () #t))");
        frame_->Destroy();
        // Destroying a top-level window is deferred in wxWidgets: the object is deleted later,
        // from the event loop. Events must be pumped here, or the frame would live on into the
        // next test.
        EXPECT_TRUE(PN::CorvelTest::PumpUntilDestroyed(frame_));
    }

    // Made in SetUp and ended with Destroy, not delete, as wxWidgets requires for windows.
    // Controls placed in it are its children and go with it.
    wxFrame* frame_ = nullptr;
};

// One row per factory call: the control must have the expected class, be registered, and sit under
// the right parent. A new factory belongs in this table, with parked set if its call names no
// parent.
TEST_F(Factories, EveryControlIsRegisteredAndReturnedAsAView)
{
    struct Case {
        const char* code;
        // True for controls made without a parent argument. They are expected under the shared
        // MyNullView instead of the frame.
        bool parked;
        // The lambdas return the result of a dynamic_cast, which converts to false when the
        // control is of another class.
        std::function<bool(wxWindow*)> isKind;
    } cases[] = {
        {"(add-label the-frame \"Name\" at #f)", false, [](wxWindow* w) { return dynamic_cast<PN::AutoWrapStaticText*>(w); }},
        {"(add-link)", true, [](wxWindow* w) { return dynamic_cast<wxHyperlinkCtrl*>(w); }},
        {"(add-text the-frame \"x\" 'int at)", false, [](wxWindow* w) { return dynamic_cast<PN::MyTextCtrl*>(w); }},
        {"(add-text-area the-frame #t \"x\" at)", false, [](wxWindow* w) { return dynamic_cast<wxTextCtrl*>(w); }},
        {"(add-button the-frame \"Go\" at)", false, [](wxWindow* w) { return dynamic_cast<wxButton*>(w); }},
        {"(add-help-button the-frame at)", false, [](wxWindow* w) { return dynamic_cast<wxBitmapButton*>(w); }},
        {"(add-checkbox the-frame \"Loud\" at)", false, [](wxWindow* w) { return dynamic_cast<wxCheckBox*>(w); }},
        {"(add-radio the-frame \"One\" at)", false, [](wxWindow* w) { return dynamic_cast<wxRadioButton*>(w); }},
        {"(add-slider the-frame 3 #f at)", false, [](wxWindow* w) { return dynamic_cast<wxSlider*>(w); }},
        {"(add-box the-frame \"Box\" at)", false, [](wxWindow* w) { return dynamic_cast<wxStaticBox*>(w); }},
        {"(add-tab the-frame '(\"A\") at #f)", false, [](wxWindow* w) { return dynamic_cast<PN::MyNotebook*>(w); }},
        {"(add-combo-box the-frame '(1) \"dB\" at)", false, [](wxWindow* w) { return dynamic_cast<PN::MyComboBox*>(w); }},
        {"(add-progress-indicator the-frame #t at)", false, [](wxWindow* w) { return dynamic_cast<wxGauge*>(w); }},
        {"(add-color-well-view the-frame at)", false, [](wxWindow* w) { return dynamic_cast<PN::DraggableColorPicker*>(w); }},
        {"(add-image-well-view the-frame at)", false, [](wxWindow* w) { return dynamic_cast<PN::MyImageWell*>(w); }},
        {"(add-scroll-view the-frame at)", false, [](wxWindow* w) { return dynamic_cast<wxScrolledWindow*>(w); }},
        {"(add-auto-layout-view #t)", true, [](wxWindow* w) { return dynamic_cast<PN::AutoLayoutWindow*>(w); }},
        {"(add-filler-view)", true, [](wxWindow* w) { return dynamic_cast<PN::FillerWindow*>(w); }},
        {"(add-split-view)", true, [](wxWindow* w) { return dynamic_cast<wxSplitterWindow*>(w); }},
        {"(add-yellow-bg)", true, [](wxWindow* w) { return dynamic_cast<PN::YellowBgView*>(w); }},
        {"(add-search-field)", true, [](wxWindow* w) { return dynamic_cast<wxSearchCtrl*>(w); }},
        {"(add-special-paste-view the-frame at)", false, [](wxWindow* w) { return dynamic_cast<PN::SpecialPasteView*>(w); }},
        {"(add-fade-curve-view the-frame at)", false, [](wxWindow* w) { return dynamic_cast<PN::FadeCurveView*>(w); }},
    };
    for (const Case& c : cases) {
        wxWindow* control = Made(c.code);
        ASSERT_NE(control, nullptr) << c.code;
        EXPECT_TRUE(c.isKind(control)) << c.code;
        EXPECT_TRUE(PN::IsCorvelWindowRegistered(control)) << c.code;
        EXPECT_EQ(control->GetParent(), c.parked ? static_cast<wxWindow*>(PN::MyNullView::Get()) : frame_) << c.code;
        // The position is compared for controls placed with the at rectangle, except the two drawn
        // views. The rectangle is in display-independent pixels: at 150% scaling the 10, 20 of at
        // becomes 15, 30.
        if (!c.parked && !dynamic_cast<PN::SpecialPasteView*>(control) && !dynamic_cast<PN::FadeCurveView*>(control)) {
            EXPECT_EQ(control->GetPosition(), frame_->FromDIP(wxPoint(10, 20))) << c.code;
        }
        // A parked control is not a child of the frame, so TearDown would not remove it from the
        // shared null view.
        if (c.parked)
            control->Destroy();
    }
    // The link factory takes no arguments, so both the text and the address must start out empty.
    auto* link = static_cast<wxHyperlinkCtrl*>(Made("(add-link)"));
    EXPECT_EQ(link->GetLabel(), "");
    EXPECT_EQ(link->GetURL(), "");
    link->Destroy();
    // Index 2 in each direction is the stretch flag, the same slot the create-window test reads
    // for a window resizable in one direction.
    const PN::WindowMetadata filler = PN::GetWindowMetadata(Made("(add-filler-view)"));
    EXPECT_TRUE(filler.horizontal[2] && filler.vertical[2]) << "a filler stretches both ways";
}

// A view with no window behind it is passed as the parent. The factory must raise pn-error with
// its own name, and must do so before it creates a control.
TEST_F(Factories, ANullParentIsAnErrorAndMakesNothing)
{
    const size_t children = frame_->GetChildren().size();
    for (const char* factory : {"add-button", "add-label", "add-text", "add-tab", "add-combo-box"}) {
        // The arguments after the parent differ by factory, so they are picked by name. For
        // add-tab the call becomes (add-tab (new-view) '("A") at #f). A factory added to the list
        // gets the plain text and rectangle unless it has a branch here.
        const std::string call = std::string("(") + factory + " (new-view) " +
                                 (std::string(factory) == "add-text"        ? "\"x\" 'string at"
                                  : std::string(factory) == "add-tab"       ? "'(\"A\") at #f"
                                  : std::string(factory) == "add-combo-box" ? "'(1) \"\" at"
                                  : std::string(factory) == "add-label"     ? "\"x\" at #f"
                                                                            : "\"x\" at") +
                                 ")";
        // Catching #t takes any kind of error, so a wrong kind shows up as a different key in the
        // comparison instead of escaping from Eval.
        EXPECT_EQ(Eval("(catch #t (lambda () " + call + ") (lambda (key who . rest) (list key who)))"),
                  std::string("(pn-error \"") + factory + "\")")
            << call;
    }
    EXPECT_EQ(frame_->GetChildren().size(), children);
}

// The ticks split the range 0 to 10000 into count + 1 equal parts, rounded down: a count of 3
// gives steps of 2500, and a count of 2 gives 3333 and 6666. Zero and -1 give no ticks, and -1
// matters because count + 1 is then zero.
TEST_F(Factories, SliderTicksAreSpreadEvenly)
{
    struct Case {
        int count;
        std::vector<int> ticks;
    } cases[] = {{3, {2500, 5000, 7500}}, {2, {3333, 6666}}, {1, {5000}}, {0, {}}, {-1, {}}};
    for (const Case& c : cases)
        EXPECT_EQ(PN::SliderTickPositions(c.count), c.ticks) << c.count;
    auto* slider = dynamic_cast<wxSlider*>(Made("(add-slider the-frame 3 'ignored at)"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetMin(), 0);
    EXPECT_EQ(slider->GetMax(), 10000);
    // The starting value does not come from the arguments. On a range of 10000, 50 is half a
    // percent from the left end.
    EXPECT_EQ(slider->GetValue(), 50);
}

TEST_F(Factories, ATextAreaIsEditableByItsFlagAndReportsNothing)
{
    for (bool editable : {false, true}) {
        auto* area = dynamic_cast<wxTextCtrl*>(Made(std::string("(add-text-area the-frame ") +
                                                    (editable ? "#t" : "#f") + " \"first\" at)"));
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->IsEditable(), editable);
        EXPECT_TRUE(area->IsMultiLine());
        EXPECT_EQ(area->GetValue(), "first");
        // SetValue sends a text event, unlike ChangeValue, so an empty list afterwards shows that
        // edits of a text area do not reach the dispatcher. The list is not cleared between the
        // two rounds, so the second check covers both.
        area->SetValue("second");
        EXPECT_TRUE(Seen().empty()) << "editable " << editable;
    }
}

// In wxWidgets a single ampersand in a label marks a keyboard shortcut, and GetLabelText strips
// such marks. The full text comes back only if the factory escaped the ampersand, so these cases
// fail when a label is passed through raw.
TEST_F(Factories, LabelsShowAnAmpersandAsItself)
{
    struct Case {
        const char* code;
        const char* shown;
    } cases[] = {
        {"(add-checkbox the-frame \"Salt & pepper\" at)", "Salt & pepper"},
        {"(add-radio the-frame \"Rock & roll\" at)", "Rock & roll"},
        {"(add-button the-frame \"Save & go\" at)", "Save & go"},
        {"(add-box the-frame \"In & out\" at)", "In & out"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<wxControl*>(Made(c.code))->GetLabelText(), c.shown) << c.code;
}

// The button ignores the 200 by 100 of the rectangle and takes the best size of a button whose
// label is its own text plus MMM.
TEST_F(Factories, AButtonIsSizedForItsLabelAndThreeMs)
{
    auto* button = static_cast<wxControl*>(Made("(add-button the-frame \"OK\" at)"));
    const wxButton wider(frame_, wxID_ANY, "OKMMM");
    EXPECT_EQ(button->GetLabelText(), "OK");
    EXPECT_EQ(button->GetSize(), wider.GetBestSize());
    // Guards the comparison above: if both labels had the same best size, a button without the
    // extra room would pass it.
    EXPECT_GT(button->GetSize().x, wxButton(frame_, wxID_ANY, "OK").GetBestSize().x);
}

// Numbers are written with up to 17 significant digits, so 0.1 becomes 0.10000000000000001 while
// 2.5 stays short. The unit follows after a space, and an empty unit adds no space. Strings are
// kept as they are, even when a unit is given.
TEST_F(Factories, ComboBoxEntriesCarryTheUnitOnlyForNumbers)
{
    struct Case {
        const char* items;
        const char* unit;
        std::vector<std::string> entries;
        bool numeric;
    } cases[] = {
        {"'(1 2.5)", "dB", {"1 dB", "2.5 dB"}, true},
        {"'(1 2.5)", "", {"1", "2.5"}, true},
        {"'(0.1)", "%", {"0.10000000000000001 %"}, true},
        {"'(\"low\" \"high\")", "dB", {"low", "high"}, false},
    };
    for (const Case& c : cases) {
        auto* combo = dynamic_cast<PN::MyComboBox*>(
            Made(std::string("(add-combo-box the-frame ") + c.items + " \"" + c.unit + "\" at)"));
        ASSERT_NE(combo, nullptr) << c.items;
        std::vector<std::string> entries;
        for (const wxString& entry : combo->GetStrings())
            entries.push_back(std::string(entry.utf8_str()));
        EXPECT_EQ(entries, c.entries) << c.items << " " << c.unit;
        EXPECT_EQ(combo->IsNumeric(), c.numeric) << c.items;
    }
}

// The error is raised once the box already exists, so a failed call leaves an empty, registered
// combo box in the frame. Code that catches the error has to expect that extra child.
TEST_F(Factories, ABadItemListFailsAfterTheBoxWasMade)
{
    struct Case {
        const char* items;
        const char* key;
    } cases[] = {{"'()", "wrong-type-arg"}, {"'(1 \"two\")", "wrong-type-arg"}, {"5", "wrong-type-arg"}};
    for (const Case& c : cases) {
        // Counted again for each case, because the case before has left its box behind.
        const size_t children = frame_->GetChildren().size();
        EXPECT_EQ(Eval(std::string("(catch #t (lambda () (add-combo-box the-frame ") + c.items +
                       " \"\" at)) (lambda (key . rest) key))"),
                  c.key)
            << c.items;
        // Stops the test on a mismatch, since the next line takes the last child to be the box
        // just made.
        ASSERT_EQ(frame_->GetChildren().size(), children + 1) << c.items;
        wxWindow* left = frame_->GetChildren().back();
        EXPECT_TRUE(dynamic_cast<PN::MyComboBox*>(left) && PN::IsCorvelWindowRegistered(left)) << c.items;
        // Even for '(1 "two"), whose first item is good, no entry is present: a list that fails
        // part of the way adds nothing.
        EXPECT_EQ(static_cast<PN::MyComboBox*>(left)->GetCount(), 0u) << c.items;
    }
}

TEST_F(Factories, TabsAreRegisteredPagesInOrder)
{
    auto* notebook = dynamic_cast<PN::MyNotebook*>(Made("(add-tab the-frame '(\"One\" \"Two\" \"Three\") at 'x)"));
    ASSERT_NE(notebook, nullptr);
    ASSERT_EQ(notebook->GetPageCount(), 3u);
    const char* titles[] = {"One", "Two", "Three"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notebook->GetPageText(i), titles[i]);
        // Tab(i) and the page index must agree, so scripts and wxWidgets address the same page by
        // the same number.
        EXPECT_EQ(notebook->GetPage(i), notebook->Tab(i));
        EXPECT_TRUE(PN::IsCorvelWindowRegistered(notebook->GetPage(i))) << titles[i];
    }
    // Unlike a button, the notebook takes its size from the rectangle, scaled from
    // display-independent pixels.
    EXPECT_EQ(notebook->GetSize(), frame_->FromDIP(wxSize(200, 100)));
}

// Each step must add exactly one report, and the field itself must be the view reported. The steps
// run in order and share one growing list.
TEST_F(Factories, ASearchFieldReportsKeystrokesSearchesAndFocusLoss)
{
    auto* search = dynamic_cast<wxSearchCtrl*>(Made("(add-search-field)"));
    ASSERT_NE(search, nullptr);
    struct Step {
        const char* name;
        std::function<void()> act;
    } steps[] = {
        {"a keystroke", [&] { search->SetValue("a"); }},
        {"another", [&] { search->SetValue("ab"); }},
        {"the search", [&] {
             // The event is handed straight to the handlers, which run before ProcessEvent
             // returns, so the report can be read at once without pumping.
             wxCommandEvent event(wxEVT_SEARCH, search->GetId());
             event.SetEventObject(search);
             search->GetEventHandler()->ProcessEvent(event);
         }},
        {"the loss of focus", [&] {
             wxFocusEvent event(wxEVT_KILL_FOCUS, search->GetId());
             event.SetEventObject(search);
             search->GetEventHandler()->ProcessEvent(event);
         }},
    };
    size_t expected = 0;
    for (const Step& s : steps) {
        s.act();
        const auto seen = Seen();
        // The running count catches a missing report as well as a double one, and stopping here
        // keeps back() from being called on an empty list.
        ASSERT_EQ(seen.size(), ++expected) << s.name;
        EXPECT_EQ(seen.back(), search) << s.name;
    }
    search->Destroy();
}

// A dialog of the placed kinds, shown; the screenshot (PN_SCREENSHOT_DIR) shows it.
TEST_F(Factories, PlacedControlsShowWhereTheScriptsPutThem)
{
    // Larger than the 500 by 400 of SetUp, because the notebook reaches from x 300 to 600 and the
    // box to 500.
    frame_->SetSize(frame_->FromDIP(wxSize(640, 480)));
    const char* codes[] = {
        "(add-label the-frame \"A label\" (make-rect 10 10 0 0) #f)",
        "(add-text the-frame \"3.5\" 'float (make-rect 10 40 0 0))",
        "(add-button the-frame \"Apply\" (make-rect 10 80 0 0))",
        "(add-help-button the-frame (make-rect 120 80 0 0))",
        "(add-checkbox the-frame \"Salt & pepper\" (make-rect 10 120 0 0))",
        "(add-radio the-frame \"Rock & roll\" (make-rect 10 150 0 0))",
        "(add-slider the-frame 3 #f (make-rect 10 180 0 0))",
        "(add-combo-box the-frame '(1 2.5) \"dB\" (make-rect 10 220 0 0))",
        "(add-progress-indicator the-frame #t (make-rect 10 260 0 0))",
        "(add-color-well-view the-frame (make-rect 10 290 0 0))",
        "(add-image-well-view the-frame (make-rect 10 330 0 0))",
        "(add-text-area the-frame #f \"Read only\\nsecond line\" (make-rect 300 10 0 0))",
        "(add-box the-frame \"A box\" (make-rect 300 120 200 80))",
        "(add-tab the-frame '(\"One\" \"Two\" \"Three\") (make-rect 300 220 300 120) #f)",
    };
    std::vector<wxWindow*> made;
    for (const char* code : codes)
        made.push_back(Made(code));
    // The indexes into made follow the order of codes: 8 is the progress indicator and 10 the
    // image well. Inserting a line above them shifts both, and the static_casts would not notice.
    static_cast<wxGauge*>(made[8])->SetValue(400);
    made[10]->SetSize(made[10]->FromDIP(wxSize(80, 50)));
    wxImage picture(40, 20);
    picture.SetRGB(wxRect(0, 0, 40, 20), 200, 40, 40);
    static_cast<PN::MyImageWell*>(made[10])->SetImage(picture); // scaled into the well, keeping its size
    frame_->Show();
    // The screenshot is of the screen itself, so the window must have been painted before it is
    // taken.
    ASSERT_TRUE(PN::CorvelTest::PumpUntilDrawn(frame_)) << "the window was never drawn";
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_TRUE(made[i]->IsShownOnScreen()) << codes[i];
    // Taken only when the folder is set. The result of the tool is not checked, so a failed
    // screenshot does not fail the test.
    if (const char* folder = std::getenv("PN_SCREENSHOT_DIR"))
        PNTest::RunTool({"import", "-window", "root", std::string(folder) + "/corvel-factories.png"});
}

// A real mouse click is used so that the toolkit itself moves the focus. The field is reported
// when it loses the focus, and that must come before the report of the button, or a script would
// act on the old text.
TEST_F(Factories, AButtonPressedWhileAFieldIsEditedComesAfterTheField)
{
    ASSERT_TRUE(PNTest::HaveTool("xdotool"));
    wxWindow* field = Made("(define field (add-text the-frame \"\" 'string (make-rect 10 10 0 0))) field");
    wxWindow* button = Made("(add-button the-frame \"Apply\" (make-rect 10 60 0 0))");
    frame_->Show();
    std::string window;
    ASSERT_TRUE(PumpUntil([&] {
        window = PNTest::RunTool({"xdotool", "search", "--onlyvisible", "--name", "^PN factories test$"}).out;
        return !window.empty();
    }));
    // The search may print several window ids, one per line; the first is used. Without a newline
    // find gives npos and the whole text is taken.
    ASSERT_EQ(PNTest::RunTool({"xdotool", "windowfocus", "--sync", window.substr(0, window.find('\n'))}).exitCode, 0);
    ASSERT_TRUE(PumpUntil([&] { return frame_->IsActive(); }));
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == field; }));
    // ChangeValue sends no text event, so the change itself adds no report and the one expected
    // from the field comes from leaving it.
    static_cast<wxTextCtrl*>(field)->ChangeValue("edited");
    // The tool works in screen coordinates. A button at 50, 160 with a size of 80 by 30 is clicked
    // at 90, 175.
    const wxPoint centre = button->GetScreenRect().GetPosition() + button->GetSize() / 2;
    ASSERT_EQ(PNTest::RunTool({"xdotool", "mousemove", "--sync", std::to_string(centre.x), std::to_string(centre.y),
                               "click", "1"})
                  .exitCode,
              0);
    ASSERT_TRUE(PumpUntil([&] { return Seen().size() >= 2; }));
    // Compares the whole list, so the wrong order or an extra report already present fails too.
    EXPECT_EQ(Seen(), (std::vector<wxWindow*>{field, button}));
}

} // namespace
