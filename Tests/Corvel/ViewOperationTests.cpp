// The scripts' generic view procedures on real controls inside the running
// main loop: the numeric scales of sliders and gauges, colours both ways,
// combo boxes, kinds a procedure does not serve, tabs, visibility, key
// equivalents (pressed through the X server), the flash of a view, and the
// scripts' own controls (text fields, wells, notebook, table), which answer
// through their own methods.

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/LayoutPass.h"
#include "Corvel/Windows/CorvelFrame.h"
#include "Corvel/Windows/LayoutContainers.h"
#include "Corvel/Windows/DraggableColorPicker.h"
#include "Corvel/Windows/MyComboBox.h"
#include "Corvel/Windows/MyImageWell.h"
#include "Corvel/Windows/MyNotebook.h"
#include "Corvel/Windows/MyTableModel.h"
#include "Corvel/Windows/MyTextCtrl.h"
#include "Corvel/support/CorvelHarness.h"
#include "Corvel/support/ScriptHandles.h"
#include "Corvel/support/XServer.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Utils/Gui/ParseShortcut.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/Conversions.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dataview.h>
#include <wx/clrpicker.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using PN::CorvelTest::DefineView;
using PN::CorvelTest::Eval;
using PN::CorvelTest::PumpUntil;

// The error a form raises, as its message written, or "returned".
std::string Raised(const std::string& form)
{
    // Guile passes the handler the key, then the procedure's name, the message template and the
    // list of its arguments; the second and third of these are formatted into the final text. Eval
    // writes the result, so expected strings carry their own quotes.
    return Eval("(catch #t (lambda () " + form +
                " \"returned\") (lambda (key . args) (apply format #f (cadr args) (caddr args))))");
}

// Controls are made as children of the shown frame and bound to a script variable with DefineView.
// The scripts then act on them by that name while the test reads the native control.
class ViewOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN view operations", wxPoint(30, 30), wxSize(500, 400));
        frame_->Show();
    }
    void TearDown() override
    {
        frame_->Destroy();
        EXPECT_TRUE(PN::CorvelTest::PumpUntilDestroyed(frame_));
    }

    wxFrame* frame_ = nullptr;
};

TEST_F(ViewOperations, SlidersAndGaugesWorkInScaledPositions)
{
    // A slider has 10000 positions to the unit and a gauge 1000, so 0.25 is slider position 2500
    // and 0.5 is gauge position 500. Fractions of a position are cut off: 0.00019 is 1.9
    // positions, becomes 1 and reads back as 0.0001. The value read is a real even when an integer
    // was set.
    const struct Case {
        const char* name;
        bool gauge;
        const char* value;
        int position;
        const char* readBack;
    } cases[] = {
        {"slider, an integer", false, "3", 30000, "3.0"},
        {"slider, a real", false, "0.25", 2500, "0.25"},
        {"slider, a real truncated", false, "0.00019", 1, "1.0e-4"},
        {"gauge, a real", true, "0.5", 500, "0.5"},
    };
    for (const Case& c : cases) {
        // The native ranges must hold the scaled positions, since a control confines its value to
        // them: the slider reaches 10.0 in script units and the gauge 1.0.
        wxControl* control = c.gauge ? static_cast<wxControl*>(new wxGauge(frame_, wxID_ANY, 1000))
                                     : new wxSlider(frame_, wxID_ANY, 0, 0, 100000);
        DefineView("v", control);
        Eval(std::string("(view-set-value v ") + c.value + ")");
        const int position = c.gauge ? static_cast<wxGauge*>(control)->GetValue()
                                     : static_cast<wxSlider*>(control)->GetValue();
        EXPECT_EQ(position, c.position) << c.name;
        EXPECT_EQ(Eval("(view-get-value v)"), c.readBack) << c.name;
        control->Destroy();
    }
    auto* slider = new wxSlider(frame_, wxID_ANY, 0, 0, 100000);
    DefineView("v", slider);
    // The limits use the same scale as the values, so 0.1 and 2.5 become 1000 and 25000.
    Eval("(view-set-range v 0.1 2.5)");
    EXPECT_EQ(slider->GetMin(), 1000);
    EXPECT_EQ(slider->GetMax(), 25000);
}

TEST_F(ViewOperations, KindsAProcedureDoesNotServeAreLoggedAndLeftAlone)
{
    const struct Case {
        const char* form;
        const char* warning;
    } cases[] = {
        {"(view-set-value v #t)", "view::set_value(bool) not implemented for: wxButton"},
        {"(view-set-value v 7)", "view::set_value(int) not implemented for: wxButton"},
        {"(view-set-value v 0.5)", "view::set_value(double) not implemented for: wxButton"},
        {"(view-set-value v (make-color 1 0 0))", "view::set_value(color) not implemented for: wxButton"},
        {"(view-set-value v (new-image))", "view::set_value(image) not implemented for: wxButton"},
        {"(view-get-value v)", "view::get_value not implemented for: wxButton"},
        {"(view-set-validator v #f)", "view::set_validator() not implemented for: wxButton"},
        {"(view-set-continuous v #t)", "view::set_continuous() not implemented for: wxButton"},
        {"(view-set-menu v '())", "view::set_menu(SCM menu), this is not a MyPopUp"},
    };
    auto* button = new wxButton(frame_, wxID_ANY, "Keep");
    DefineView("v", button);
    for (const Case& c : cases) {
        // A fresh capture for each form keeps a warning of an earlier one from satisfying a later
        // case.
        PNTest::LogCapture log;
        Eval(c.form);
        bool found = false;
        // The warning must end the line, whatever stands before it. The length is tested first
        // because the subtraction would wrap around on a shorter line and make compare throw.
        for (const auto& [level, line] : log.Lines())
            found = found || (level == PN::LogLevel::Warn && line.size() >= strlen(c.warning) &&
                              line.compare(line.size() - strlen(c.warning), std::string::npos, c.warning) == 0);
        EXPECT_TRUE(found) << c.form;
    }
    EXPECT_EQ(button->GetLabel(), "Keep");
    // Besides the warning the script gets a number, so a form that goes on computing with the
    // answer does not stop.
    EXPECT_EQ(Eval("(view-get-value v)"), "0.0");
    auto* label = new wxStaticText(frame_, wxID_ANY, "old");
    DefineView("v", label);
    // One capture spans the label and the combo box below, so neither may log anything: the label
    // takes a string, and the combo box accepts the continuous setting silently.
    PNTest::LogCapture log;
    Eval("(view-set-value v \"Loud & clear\")");
    // GetLabelText strips mnemonic markers, so the ampersand survives only if it was escaped when
    // the label was set.
    EXPECT_EQ(label->GetLabelText(), "Loud & clear");
    // A symbol matches none of the value types, so the call fails in the generic function itself,
    // before any control is asked; that is an error and not a warning.
    EXPECT_EQ(Raised("(view-set-value v 'a-symbol)"), "\"No matching method for generic function `view_set_value'\"");
    auto* combo = new PN::MyComboBox(frame_, wxPoint(0, 0));
    DefineView("v", combo);
    Eval("(view-set-continuous v #t)");
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front().second;
}

TEST_F(ViewOperations, TheValueIsPickedByItsTypeInOrder)
{
    // A check box takes a boolean; an exact integer is an integer before it
    // is a real; a real is never taken for an integer.
    auto* box = new wxCheckBox(frame_, wxID_ANY, "On");
    DefineView("v", box);
    Eval("(view-set-value v #t)");
    EXPECT_TRUE(box->GetValue());
    EXPECT_EQ(Eval("(view-get-value v)"), "#t");
    PNTest::LogCapture log;
    Eval("(view-set-value v 1)");
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "view::set_value(int) not implemented for: wxCheckBox"));
    Eval("(view-set-value v 1.0)");
    EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "view::set_value(double) not implemented for: wxCheckBox"));
    // Neither number was turned into a boolean, so the tick set at the start is still there.
    EXPECT_TRUE(box->GetValue());
}

TEST_F(ViewOperations, ColoursAreClampedAndReadBackOver256)
{
    auto* picker = new wxColourPickerCtrl(frame_, wxID_ANY, *wxBLACK);
    DefineView("v", picker);
    // Components are confined to 0 and 1, scaled by 255 and cut to whole numbers: 0.5 gives 127.5
    // and so 127, 1.2 gives 255 and -0.1 gives 0.
    Eval("(view-set-value v (make-color 0.5 1.2 -0.1))");
    EXPECT_EQ(picker->GetColour(), wxColour(127, 255, 0));
    picker->SetColour(*wxWHITE);
    // Reading divides by 256, not 255, so white comes back as 255 / 256 = 0.99609375 and a colour
    // does not survive the round trip exactly.
    EXPECT_EQ(Eval("(let ((c (view-get-value v))) (list (color-red-component c) (color-green-component c)"
                   " (color-blue-component c)))"),
              "(0.99609375 0.99609375 0.99609375)");

    auto* yellow = new PN::YellowBgView(frame_);
    auto* inner = new wxWindow(yellow, wxID_ANY);
    DefineView("v", yellow);
    Eval("(view-set-value v (make-color 0 0.5 1))");
    EXPECT_EQ(yellow->GetBackgroundColour(), wxColour(0, 127, 255));
    // Setting the colour changes only the view itself at once; the child is merely marked and
    // follows in the next layout pass.
    EXPECT_TRUE(PN::IsMarkedNeedsLayout(inner)) << "the descendants take the background over in the pass";
}

TEST_F(ViewOperations, ComboBoxesShowIntegersAndTheirOwnReals)
{
    auto* combo = new PN::MyComboBox(frame_, wxPoint(0, 0));
    DefineView("v", combo);
    Eval("(view-set-value v 7)");
    EXPECT_EQ(combo->GetValue(), "7");
    Eval("(view-set-value v 2.5)");
    // The expected text comes from the combo box's own formatting, so the test fixes that this
    // formatting is used and not how many digits it gives.
    EXPECT_EQ(combo->GetValue().utf8_string(), combo->NumberText(2.5));
    Eval("(view-set-value v \"words\")");
    EXPECT_EQ(combo->GetValue(), "words");
}

TEST_F(ViewOperations, TabsOfANotebook)
{
    auto* book = new wxNotebook(frame_, wxID_ANY, wxPoint(0, 0), wxSize(300, 200));
    DefineView("v", book);
    // Records failed assertions for the whole test. The list must still be empty after the
    // out-of-range calls and is then filled on purpose by the calls on unsuitable controls.
    PN::CorvelTest::AssertionRecorder asserts;
    {
        PNTest::LogCapture log;
        // An empty notebook has no selection, yet the scripts receive 0, the same answer as for
        // the first page; only the warning tells the two apart.
        EXPECT_EQ(Eval("(view-current-tab v)"), "0");
        EXPECT_TRUE(log.Has(PN::LogLevel::Warn, "view::current_tab(), couldn't find current page."));
    }
    book->AddPage(new wxPanel(book), "One");
    book->AddPage(new wxPanel(book), "Two");
    book->SetSelection(0);
    // With two pages the valid indexes are 0 and 1. The page count and -1 are both ignored without
    // an assertion, and the selection stays where it was.
    Eval("(view-select-tab v 2)");
    EXPECT_EQ(book->GetSelection(), 0) << "the page count is past the last page";
    Eval("(view-select-tab v -1)");
    EXPECT_EQ(book->GetSelection(), 0);
    Eval("(view-select-tab v 1)");
    EXPECT_EQ(book->GetSelection(), 1);
    EXPECT_EQ(Eval("(view-current-tab v)"), "1");
    // Asked without an index, a page's panel is its own content view, so the inner and outer
    // results must be the same view.
    EXPECT_EQ(Eval("(view-same-view (view-content-view v 1) (view-content-view (view-content-view v 1)))"), "#t");
    // An index past the last page still yields a view object, but one with no control behind it.
    EXPECT_EQ(Eval("(view-wx (view-content-view v 2))"), "()");
    EXPECT_TRUE(asserts.Texts().empty());

    auto* button = new wxButton(frame_, wxID_ANY, "Not a book");
    DefineView("b", button);
    EXPECT_EQ(Eval("(view-current-tab b)"), "0");
    // Each call meets a control it cannot serve and asserts once, in the order written. The
    // notebook is among them because hiding a tab needs the scripts' own notebook class, not the
    // plain wxNotebook.
    Eval("(view-select-tab b 0) (view-show-tab v 0 #f) (view-content-view b) (view-content-view b 0)");
    EXPECT_EQ(asserts.Texts(), (std::vector<std::string>{"false in int view::current_tab()",
                                                          "false in void view::select_tab(int)",
                                                          "false in void view::show_tab(int, bool)",
                                                          "false in view view::content_view()",
                                                          "false in view view::content_view(int)"}));
}

TEST_F(ViewOperations, ShowingAViewMarksTheStructureOnlyWhenItChanges)
{
    auto* panel = new wxPanel(frame_);
    DefineView("v", panel);
    // Clears what building the panel may have left, so the flag reflects only the calls that
    // follow. The panel counts as shown from its construction, which makes the first call a change
    // of nothing.
    PN::ClearStructureChanged();
    Eval("(view-show-view v #t)");
    EXPECT_FALSE(PN::StructureChanged()) << "already shown";
    Eval("(view-show-view v #f)");
    EXPECT_TRUE(PN::StructureChanged());
    EXPECT_FALSE(panel->IsShown());
}

TEST_F(ViewOperations, TextsResizeTheControlToItsBestSize)
{
    // Starts out 40 wide, too narrow for the later label, so growth can only come from the resize
    // to the best size.
    auto* button = new wxButton(frame_, wxID_ANY, "A", wxPoint(20, 30), wxSize(40, 30));
    DefineView("v", button);
    Eval("(view-set-text v \"A much longer label & more\")");
    EXPECT_EQ(button->GetLabelText(), "A much longer label & more");
    // Only the size may change; the top left corner stays where it was placed.
    EXPECT_EQ(button->GetPosition(), wxPoint(20, 30));
    EXPECT_GT(button->GetSize().x, 40);
    EXPECT_TRUE(PN::IsMarkedNeedsLayout(button));
}

TEST_F(ViewOperations, AFlashedViewIsRestoredUnlessItIsGone)
{
    auto* kept = new wxPanel(frame_, wxID_ANY, wxPoint(0, 0), wxSize(50, 50));
    auto* gone = new wxPanel(frame_, wxID_ANY, wxPoint(60, 0), wxSize(50, 50));
    DefineView("kept", kept);
    DefineView("gone", gone);
    // Both flashes start before the loop runs again, so both restores are still pending when the
    // second panel is destroyed.
    Eval("(view-flash-view kept) (view-flash-view gone)");
    EXPECT_EQ(kept->GetBackgroundColour(), *wxRED);
    // A child window is deleted at once, unlike a frame, so this panel is gone before its restore
    // comes up.
    gone->Destroy();
    EXPECT_TRUE(PumpUntil([&] { return kept->GetBackgroundColour() != *wxRED; }));
    // The gone view's restore, posted with the kept one's, must find it gone.
    EXPECT_TRUE(PN::CorvelTest::PumpUntilSettled());
}

// A control's key equivalent lives in its frame's accelerator table and,
// pressed, reaches the scripts' dispatcher as an event of that control.
TEST_F(ViewOperations, AKeyEquivalentOfALineFeedIsReturn)
{
    PN::CorvelFrame* frame = nullptr;
    PN::WithGuile([&] {
        // The constructor is given a Scheme procedure, so it runs in Guile mode with that
        // procedure evaluated in place.
        frame = new PN::CorvelFrame("PN key equivalent", false, true, false, false,
                                scm_c_eval_string("(lambda (message) #t)"));
    });
    frame->SetSize(200, 120, 300, 200);
    auto* field = new wxTextCtrl(frame, wxID_ANY, "", wxPoint(10, 10), wxSize(150, 30));
    auto* target = new wxCheckBox(frame, wxID_ANY, "Target", wxPoint(10, 60));
    DefineView("v", target);
    // The C++ escape puts a real line feed into the Scheme string, and it is registered as the
    // Return key with no modifier. The command is the control's own id, which ties the key press
    // back to the control.
    Eval("(view-set-key-equivalent v \"\n\")");
    ASSERT_EQ(frame->Accelerators().size(), 1u);
    EXPECT_EQ(frame->Accelerators()[0].GetKeyCode(), WXK_RETURN);
    EXPECT_EQ(frame->Accelerators()[0].GetFlags(), wxACCEL_NORMAL);
    EXPECT_EQ(frame->Accelerators()[0].GetCommand(), target->GetId());
    Eval("(view-set-key-equivalent v \"Ctrl-Return\")");
    // A second equivalent is added to the first and does not replace it, so plain Return still
    // works below.
    EXPECT_EQ(frame->Accelerators().size(), 2u);

    // Each dispatch notes whether the current view is the check box. The final "(#t)" therefore
    // proves both that the event was attributed to it and that exactly one was sent.
    Eval("(define pressed '()) (set-the-function (lambda () (set! pressed (cons (view-same-view (current-view) v)"
         " pressed))))");
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return PN::CorvelTest::IsMapped(frame); }));
    // The focus goes to another control on purpose: Return must reach the check box through the
    // frame's table and not because the box itself has the focus.
    field->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == field; })) << "the field never took the focus";
    ASSERT_TRUE(PN::CorvelTest::PressKeysIn(frame, {"Return"}));
    EXPECT_TRUE(PumpUntil([] { return Eval("pressed") != "()"; }, std::chrono::seconds(10)));
    EXPECT_EQ(Eval("pressed"), "(#t)");
    // The installed function refers to the check box through v, so it is replaced before the frame
    // and its controls are destroyed.
    Eval("(set-the-function (lambda () #t))");
    frame->Destroy();
}

// What a control of the scripts' own shows, read natively.
std::string Shown(wxWindow* w)
{
    if (auto* field = dynamic_cast<PN::MyTextCtrl*>(w))
        return field->GetValue().utf8_string() + (field->IsContinuous() ? " continuous" : "");
    if (auto* well = dynamic_cast<PN::MyImageWell*>(w)) {
        const wxImage& picture = well->GetImage();
        if (!picture.IsOk())
            return "empty";
        // The size and the top left pixel are enough to identify a picture of a single colour.
        return wxString::Format("%dx%d %d,%d,%d", picture.GetWidth(), picture.GetHeight(), picture.GetRed(0, 0),
                                picture.GetGreen(0, 0), picture.GetBlue(0, 0))
            .utf8_string();
    }
    if (auto* book = dynamic_cast<PN::MyNotebook*>(w)) {
        std::string titles;
        // A hidden tab is no longer a page of the control, so only the visible titles appear, in
        // their current order.
        for (size_t i = 0; i < book->GetPageCount(); ++i)
            titles += (i ? "," : "") + book->GetPageText(i).utf8_string();
        return titles;
    }
    if (auto* picker = dynamic_cast<wxColourPickerCtrl*>(w))
        return picker->GetColour().GetAsString(wxC2S_CSS_SYNTAX).utf8_string();
    if (auto* table = dynamic_cast<wxDataViewCtrl*>(w)) {
        std::string rows;
        // The cast relies on the tables here being made by the scripts, which gives them this
        // model. The selection has to be read before SelectAll below overwrites it, so calling
        // this function changes the table and a second call would report every row.
        for (int row : static_cast<PN::MyTableModel*>(table->GetModel())->SelectedRows())
            rows += (rows.empty() ? "" : ",") + std::to_string(row);
        // The rows the control knows of.
        table->SelectAll();
        return rows + " of " + std::to_string(table->GetSelectedItemsCount());
    }
    return "?";
}

TEST_F(ViewOperations, TheScriptsOwnControlsAnswerThroughTheirOwnMethods)
{
    // A 5x3 orange GIF: a format the well's own file reading never takes.
    const PNTest::ToolResult gif = PNTest::RunTool({"convert", "-size", "5x3", "xc:#ff8000", "gif:-"});
    ASSERT_EQ(gif.exitCode, 0);
    // The picture is binary, so it is passed on as bytes and not as text; the cases refer to it by
    // this name.
    PN::WithGuile([&] { scm_c_define("gif", PN::BytesToSCM(gif.out)); });
    DefineView("the-frame", frame_);
    // The row count is a variable behind a procedure, so a case can change it under a living table
    // and check when the control notices.
    Eval("(define rows 3) (define (row-count) rows) (define (cell-value row column) \"r\")"
         " (define (ignore . args) #f)");

    enum Kind { kIntField, kFloatField, kPlainField, kImageWell, kColourWell, kNotebook, kTable };
    const struct Case {
        const char* name;
        Kind kind;
        // The expressions run in order on a fresh control, and the value of the last one is
        // compared with the expected result.
        const char* form; // v is the control
        const char* result; // the form's value as written; null: not checked
        const char* shown;
    } cases[] = {
        {"int field, an integer", kIntField, "(view-set-value v 42) (view-get-value v)", "42", "42"},
        {"float field, a real", kFloatField, "(view-set-value v 2.5) (view-get-value v)", "2.5", "2.5"},
        {"float field, an integer", kFloatField, "(view-set-value v 3) (view-get-value v)", "3.0", "3"},
        {"validator rewrites", kPlainField,
         "(view-set-validator v (lambda (t) (string-upcase t))) (view-set-value v \"quiet\") (view-get-value v)",
         "\"QUIET\"", "QUIET"},
        {"validator refuses", kPlainField, "(view-set-validator v (lambda (t) #f)) (view-set-value v \"no\")",
         nullptr, ""},
        {"validator removed", kPlainField,
         "(view-set-validator v (lambda (t) #f)) (view-set-validator v #f) (view-set-value v \"yes\")", nullptr,
         "yes"},
        {"continuous", kPlainField, "(view-set-continuous v #t)", nullptr, " continuous"},
        {"well, a picture's bytes", kImageWell, "(view-set-scm-value v (cons \"name\" gif))", nullptr,
         "5x3 255,128,0"},
        {"well, read out and emptied", kImageWell,
         "(view-set-scm-value v (cons \"name\" gif)) (define kept (view-get-value v))"
         " (view-set-value v (new-image)) (image-image-empty kept)",
         "#f", "empty"},
        {"well, a script image back", kImageWell,
         "(view-set-scm-value v (cons \"name\" gif)) (define kept (view-get-value v))"
         " (view-set-value v (new-image)) (view-set-value v kept)",
         nullptr, "5x3 255,128,0"},
        {"well, not a pair", kImageWell, "(view-set-scm-value v (cons \"name\" gif)) (view-set-scm-value v gif)",
         nullptr, "5x3 255,128,0"},
        {"well, undecodable bytes", kImageWell,
         "(view-set-scm-value v (cons \"name\" gif)) (view-set-scm-value v (cons \"name\" \"not a picture\"))",
         nullptr, "empty"},
        {"colour well", kColourWell, "(view-set-value v (make-color 0 0.5 1))", nullptr, "rgb(0, 127, 255)"},
        {"tab hidden", kNotebook, "(view-show-tab v 1 #f)", nullptr, "One,Three"},
        {"tab back in place", kNotebook, "(view-show-tab v 1 #f) (view-show-tab v 0 #f) (view-show-tab v 1 #t)",
         nullptr, "Two,Three"},
        {"table selection", kTable, "(view-set-table-selection v '(2 0))", nullptr, "0,2 of 3"},
        {"table selection past the rows", kTable, "(view-set-table-selection v '(1 9))", nullptr, "1 of 3"},
        {"table selection of no integers", kTable,
         "(view-set-table-selection v '(2))"
         " (catch #t (lambda () (view-set-table-selection v '(0 \"x\"))) (lambda (key . args) key))",
         "wrong-type-arg", "2 of 3"},
        {"table rows grown", kTable, "(set! rows 5)", nullptr, "0 of 3"},
        {"table reloaded", kTable, "(set! rows 5) (view-refresh-table v)", nullptr, " of 5"},
    };
    // Each case builds its control anew, so no validator, picture, hidden tab or selection carries
    // over to the next.
    for (const Case& c : cases) {
        wxWindow* control = nullptr;
        switch (c.kind) {
        // The kind string decides what the same class reads back: a float field given 3 displays
        // "3" but returns 3.0. For the plain fields, a validator also applies to values set by
        // scripts, and passing #f in its place removes it.
        case kIntField:
        case kFloatField:
        case kPlainField:
            control = new PN::MyTextCtrl(frame_, wxPoint(0, 0),
                                         c.kind == kIntField ? "int" : c.kind == kFloatField ? "float" : "string");
            break;
        // A value that is not a pair leaves the old picture alone, while a pair whose bytes cannot
        // be decoded empties the well. An image read out earlier stays intact when the well is
        // emptied, and can be put back.
        case kImageWell:
            control = new PN::MyImageWell(frame_, wxPoint(0, 0));
            break;
        case kColourWell:
            control = new PN::DraggableColorPicker(frame_, wxPoint(0, 0));
            break;
        // Tab numbers keep counting hidden tabs. After hiding 1 and 0 only "Three" is left;
        // showing 1 brings "Two" back in front of it, which gives "Two,Three".
        case kNotebook: {
            auto* book = new PN::MyNotebook(frame_, wxPoint(0, 0), wxSize(300, 200));
            for (const char* title : {"One", "Two", "Three"})
                book->AddTab(new wxPanel(book), title);
            control = book;
            break;
        }
        // A new table has row 0 selected. Selecting (1 9) keeps 1 and drops 9, which lies past the
        // three rows. In (0 "x") the string raises an error before anything is applied, so the
        // earlier selection of row 2 stands. Raising the count to 5 shows only after a refresh,
        // which also clears the selection.
        case kTable:
            // Two cases set the count to 5, so it goes back to 3 before every table is built.
            Eval("(set! rows 3) (define v (add-table-view the-frame (make-rect 0 0 200 100) '((\"Name\" text))"
                 " row-count cell-value ignore ignore ignore #f #f '(#t) #f #f #t #t #f))");
            // The script creates this control itself, so the native pointer has to be taken out of
            // the view object it returned.
            PN::WithGuile([&] { control = PN::SchemeArg<PN::view*>::Convert(scm_c_eval_string("v"))->wx(); });
            break;
        }
        ASSERT_NE(control, nullptr) << c.name;
        DefineView("v", control);
        // Recording starts once the control exists, so only the form and the reading of its result
        // are judged.
        PN::CorvelTest::AssertionRecorder asserts;
        PNTest::LogCapture log;
        const std::string result = Eval(c.form);
        if (c.result) {
            EXPECT_EQ(result, c.result) << c.name;
        }
        EXPECT_EQ(Shown(control), c.shown) << c.name;
        // The absence of this warning shows that the control answered by its own methods. Other
        // log lines do not fail a case.
        for (const auto& [level, line] : log.Lines())
            EXPECT_EQ(line.find("not implemented"), std::string::npos) << c.name << ": " << line;
        EXPECT_TRUE(asserts.Texts().empty()) << c.name;
        control->Destroy();
    }
}

TEST(ParseShortcut, TheScriptsNotation)
{
    // Cmd counts as Ctrl, and modifiers may come in any order. Letters keep their case. Only the
    // hyphen separates: in "Ctrl+Space" the key name is not split off, so the code is the last
    // character, 'e', whereas "Ctrl-Space" gives a blank. An unknown word such as "control" sets
    // no flag. Enter is the keypad's key and Return the main one.
    const struct Case {
        const char* text;
        int flags;
        int code;
    } cases[] = {
        {"Ctrl-S", wxACCEL_CTRL, 'S'},
        {"Ctrl-s", wxACCEL_CTRL, 's'},
        {"Shift-Cmd-Z", wxACCEL_CTRL | wxACCEL_SHIFT, 'Z'},
        {"Alt-F4", wxACCEL_ALT, WXK_F4},
        {"F10", 0, WXK_F10},
        {"Ctrl--", wxACCEL_CTRL, '-'},
        {"Ctrl+Space", wxACCEL_CTRL, 'e'},
        {"Ctrl-Space", wxACCEL_CTRL, ' '},
        {"Enter", 0, WXK_NUMPAD_ENTER},
        {"Return", 0, WXK_RETURN},
        {"Suppr", 0, WXK_DELETE},
        {"control-x", 0, 'x'},
        {"Cmd-Alt-Shift-PgDn", wxACCEL_CTRL | wxACCEL_ALT | wxACCEL_SHIFT, WXK_PAGEDOWN},
        {"Ctrl-\xc3\xa9", wxACCEL_CTRL, -87}, // the last byte, as a signed char
    };
    for (const Case& c : cases) {
        // The 42 is an arbitrary command id that must come back unchanged for every notation,
        // including those whose key name is not recognised.
        const wxAcceleratorEntry entry = PN::ParseShortcut(c.text, 42);
        EXPECT_EQ(entry.GetFlags(), c.flags) << c.text;
        EXPECT_EQ(entry.GetKeyCode(), c.code) << c.text;
        EXPECT_EQ(entry.GetCommand(), 42) << c.text;
    }
}

} // namespace
