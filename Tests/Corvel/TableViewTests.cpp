// The scripts' tables, built with "add-table-view" over rows kept in Scheme:
// which rows are asked for, edits moving down a column, button cells, file
// drops, the selection rules, row drag and drop, Delete, resizing, and cell
// values of the wrong type.

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/Windows/DnDFile.h"
#include "Corvel/Windows/MyButtonRenderer.h"
#include "Corvel/Windows/MyTableModel.h"
#include "Corvel/support/CorvelHarness.h"
#include "Support/LogCapture.h"
#include "Support/RunTool.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <gtest/gtest.h>
#include <libguile.h>
#include <wx/dataview.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using PN::CorvelTest::Eval;
using PN::CorvelTest::PumpUntil;
using PN::CorvelTest::PumpUntilDestroyed;
using PN::CorvelTest::PumpUntilDrawn;
using PN::CorvelTest::PumpUntilSettled;
using PN::MyTableModel;

// Rows as (text checked switch file) lists; every call the table makes is noted.
const char* kScripts = R"(
(define data '())
(define calls '())
(define (note! . call) (set! calls (cons call calls)))
(define (calls-of name) (reverse (filter (lambda (c) (eq? (car c) name)) calls)))
(define drop-answer 0)
(define (row-count) (note! 'count) (length data))
(define (cell-value row column) (note! 'value row column) (list-ref (list-ref data row) column))
(define (cell-setter row column value) (note! 'set row column value))
(define (cell-enabled row column) (not (eq? (list-ref (list-ref data row) column) 'disabled)))
(define (on-select rows) (note! 'select rows))
(define (on-drop rows target) (note! 'drop rows target))
(define (on-delete rows) (note! 'delete rows))
(define (on-files paths n) (note! 'files paths n) drop-answer)
)";

// Each test starts with a fresh frame and freshly defined Scheme globals. Make() builds the table
// in that frame, the test acts on the control or its model, and the calls list, read back as text
// through Eval(), shows what reached the scripts.
class Tables : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "PN table test", wxPoint(40, 40), wxSize(600, 400));
        // Make() names the-frame in the expression it evaluates, so the definition has to come
        // first.
        PN::WithGuile([&] { scm_c_define("the-frame", PN::SchemeResult<PN::view>::Make(PN::view(frame_))); });
        Eval(kScripts);
        // Five cells a row, one for each of Make()'s default columns. The 'disabled in column 3 of
        // row 1 is the one cell for which cell-enabled answers #f.
        Eval("(set! data (list (list \"a\" #f #f #t (cons \"/x/a\" \"a\"))"
             "                 (list \"b\" #t #t 'disabled (cons \"/x/b\" \"b\"))"
             "                 (list \"c\" #f #f #f (cons \"/x/c\" \"c\"))))");
    }
    void TearDown() override
    {
        // Destroy() only queues a frame for deletion. The loop runs until it is gone, so that no
        // table of this test calls the Scheme procedures while the next test defines them anew.
        frame_->Destroy();
        EXPECT_TRUE(PumpUntilDestroyed(frame_));
    }

    // columns: the description; options: arguments 8 to 16 after the selection procedure.
    wxDataViewCtrl* Make(const std::string& columns =
                             "'((\"Name\" text) (\"On\" checkbox) (\"Go\" button \"Go\") (\"Sw\" switch-button \"Switch\")"
                             "  (\"File\" file))",
                         const std::string& options = "on-drop on-delete '(#t) #f #f #t #t #f")
    {
        wxDataViewCtrl* control = nullptr;
        PN::WithGuile([&] {
            // Both parameters are pasted in as Scheme source, so lists in them need their own
            // quote. Among the options, the tests vary the third (which columns can be edited),
            // the fourth (the file-drop procedure, or #f) and the last (#t allows an empty
            // selection).
            SCM v = scm_c_eval_string(("(add-table-view the-frame (make-rect 10 10 0 0) " + columns +
                                       " row-count cell-value cell-setter cell-enabled on-select " + options + ")")
                                          .c_str());
            control = dynamic_cast<wxDataViewCtrl*>(PN::SchemeArg<PN::view*>::Convert(v)->wx());
        });
        EXPECT_NE(control, nullptr);
        // Drops the calls made while the table was being built, so a test sees just those it
        // causes itself.
        Eval("(set! calls '())");
        return control;
    }
    static MyTableModel* Model(wxDataViewCtrl* control) { return static_cast<MyTableModel*>(control->GetModel()); }
    // Hands the event straight to the control's handlers, which have run by the time this returns.
    // No pointer, focus or pumping is needed.
    static void Send(wxDataViewCtrl* control, wxEvent& event)
    {
        event.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(event);
    }
    // The tests change the selection in code, then call this in place of the notice a user's click
    // would bring. The event carries no item.
    static void SelectionChanged(wxDataViewCtrl* control)
    {
        wxDataViewEvent event(wxEVT_DATAVIEW_SELECTION_CHANGED, control, wxDataViewItem());
        Send(control, event);
    }

    wxFrame* frame_ = nullptr;
};

TEST_F(Tables, OnlyTheCountedRowsAreAskedFor)
{
    wxDataViewCtrl* control = Make();
    control->SetSize(control->FromDIP(wxSize(500, 200)));
    frame_->Show();
    // Waits for the first request, then for a finished drawing, so that the requests of a whole
    // paint are in the list before it is read.
    ASSERT_TRUE(PumpUntil([] { return Eval("(length (calls-of 'value))") != "0"; }));
    ASSERT_TRUE(PumpUntilDrawn(frame_)) << "the table was never drawn";
    // The cadr of a call (value row column) is its row. A cell may be asked for many times, so
    // duplicates go first: rows 0 0 2 1 0 become (0 1 2). A request past the end would add a 3.
    EXPECT_EQ(Eval("(use-modules (srfi srfi-1)) (sort (delete-duplicates (map cadr (calls-of 'value))) <)"), "(0 1 2)");
    if (const char* folder = std::getenv("PN_SCREENSHOT_DIR"))
        PNTest::RunTool({"import", "-window", "root", std::string(folder) + "/corvel-table.png"});
    wxDataViewItemArray children;
    // The invalid item stands for the root of the list. The second count follows the emptied data
    // without the model being told of the change, so the number comes from the script at the time
    // of asking.
    EXPECT_EQ(Model(control)->GetChildren(wxDataViewItem(), children), 3u);
    Eval("(set! data '())");
    children.clear();
    EXPECT_EQ(Model(control)->GetChildren(wxDataViewItem(), children), 0u);
}

TEST_F(Tables, AnEditMovesDownTheColumnButNotPastTheLastRow)
{
    wxDataViewCtrl* control = Make();
    frame_->Show();
    struct Case {
        int row;
        int selectedAfter;
    } cases[] = {{0, 1}, {1, 2}, {2, -1}};
    for (const Case& c : cases) {
        // Clears the row selected by the case before, which could otherwise pass for this one's
        // result.
        control->UnselectAll();
        EXPECT_TRUE(Model(control)->SetValue(wxVariant(wxString("new")), MyTableModel::ItemOfRow(c.row), 0));
        // No selection reads as -1, the same value the table of cases uses for the last row, so
        // one comparison serves every case.
        const auto selectedRow = [&] {
            const wxDataViewItem selected = control->GetSelection();
            return selected.IsOk() ? MyTableModel::RowOfItem(selected) : -1;
        };
        // After the last row nothing should happen, and there is no condition to wait for. The
        // loop runs until it settles, and only then does an empty selection prove anything. In the
        // other cases a timeout shows up in the comparison below.
        if (c.selectedAfter < 0)
            ASSERT_TRUE(PumpUntilSettled()) << "row " << c.row;
        else
            PumpUntil([&] { return selectedRow() == c.selectedAfter; });
        EXPECT_EQ(selectedRow(), c.selectedAfter) << "row " << c.row;
    }
    // The last row's edit is stored like the others; it just has no row to move on to. cell-setter
    // notes the call and leaves the data as it was.
    EXPECT_EQ(Eval("(calls-of 'set)"), "((set 0 0 \"new\") (set 1 0 \"new\") (set 2 0 \"new\"))");
    EXPECT_FALSE(Model(control)->SetValue(wxVariant(wxString("f")), MyTableModel::ItemOfRow(0), 4))
        << "a file column's edit is not stored";
}

TEST_F(Tables, ButtonCellsSendOnRelease)
{
    wxDataViewCtrl* control = Make();
    frame_->Show();
    // A switch sends the opposite of its state: row 0 holds #t and sends #f. A push button sends
    // #t whatever its cell holds, #f in row 0 and #t in row 1.
    struct Case {
        const char* name;
        int row;
        int column;
        const char* sent; // the cell setter's calls
    } cases[] = {
        {"a switch that is on", 0, 3, "((set 0 3 #f))"},
        {"a switch that is off", 2, 3, "((set 2 3 #t))"},
        {"a push button, off", 0, 2, "((set 0 2 #t))"},
        {"a push button, on", 1, 2, "((set 1 2 #t))"},
        {"a disabled switch", 1, 3, "()"},
    };
    for (const Case& c : cases) {
        Eval("(set! calls '())");
        auto* renderer = dynamic_cast<PN::MyButtonRenderer*>(control->GetColumn(c.column)->GetRenderer());
        ASSERT_NE(renderer, nullptr);
        const wxDataViewItem item = MyTableModel::ItemOfRow(c.row);
        // One renderer serves all rows of its column and works on the value it was last given, so
        // the row's value is loaded before the press, as the control does before it uses a cell.
        wxVariant value;
        Model(control)->GetValue(value, item, c.column);
        renderer->SetValue(value);
        wxMouseEvent press(wxEVT_LEFT_DOWN);
        press.SetEventObject(control);
        renderer->ActivateCell(wxRect(0, 0, 60, 20), Model(control), item, c.column, &press);
        EXPECT_EQ(Eval("(calls-of 'set)"), "()") << c.name << ": nothing before the release";
        // Released far outside the cell: still a click.
        wxMouseEvent release(wxEVT_LEFT_UP);
        release.SetPosition(wxPoint(590, 390));
        Send(control, release);
        EXPECT_EQ(Eval("(calls-of 'set)"), c.sent) << c.name;
        // -1 means that no press is pending. It must hold after the disabled switch too, or a
        // later release would be taken for its click.
        EXPECT_EQ(Model(control)->PressedRow(), -1) << c.name;
    }
    Eval("(set! calls '())");
    wxMouseEvent release(wxEVT_LEFT_UP);
    Send(control, release);
    EXPECT_EQ(Eval("(calls-of 'set)"), "()") << "a release without a press";
}

TEST_F(Tables, AButtonCellIsClickedWithThePointer)
{
    ASSERT_TRUE(PNTest::HaveTool("xdotool"));
    wxDataViewCtrl* control = Make();
    frame_->Show();
    std::string window;
    // xdotool finds the window by its title through the display server, so the frame has to be
    // mapped there first. The anchors keep longer titles from matching.
    ASSERT_TRUE(PumpUntil([&] {
        window = PNTest::RunTool({"xdotool", "search", "--onlyvisible", "--name", "^PN table test$"}).out;
        return !window.empty();
    }));
    ASSERT_TRUE(PumpUntilDrawn(frame_)) << "the table was never drawn";
    // The cell's rectangle is relative to the control while xdotool wants screen coordinates,
    // hence the conversion of its centre.
    const wxRect cell = control->GetItemRect(MyTableModel::ItemOfRow(0), control->GetColumn(2));
    ASSERT_FALSE(cell.IsEmpty());
    const wxPoint centre = control->ClientToScreen(cell.GetPosition() + cell.GetSize() / 2);
    // With --sync the pointer has arrived before the click is sent. The click itself comes in
    // through the event loop, so its effect has to be waited for after the tool has ended.
    ASSERT_EQ(PNTest::RunTool({"xdotool", "mousemove", "--sync", std::to_string(centre.x), std::to_string(centre.y),
                               "click", "1"})
                  .exitCode,
              0);
    EXPECT_TRUE(PumpUntil([] { return Eval("(calls-of 'set)") != "()"; }, std::chrono::seconds(10)));
    EXPECT_EQ(Eval("(calls-of 'set)"), "((set 0 2 #t))");
}

// The darkest pixel of the label's middle row, and the fill at the top left.
struct DrawnButton {
    wxColour fill;
    int darkest;
};

// Paints one cell into a bitmap off screen and reads the pixels back, so the look can be checked
// without showing the frame.
DrawnButton DrawButton(PN::MyButtonRenderer* renderer, long packed)
{
    wxBitmap bitmap(80, 24, 24);
    {
        // The inner block ends the DC before the bitmap is converted, since a bitmap should not be
        // read while a DC still has it selected.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        renderer->SetValue(wxVariant(packed));
        renderer->Render(wxRect(0, 0, 80, 24), &dc, 0);
    }
    const wxImage image = bitmap.ConvertToImage();
    int darkest = 255;
    // Row 12 is the middle of the 24 pixels, and two pixels at either end are left out to keep
    // clear of the border. Red alone will do for grey tones: a label pixel of 90 on a fill of 230
    // gives 90.
    for (int x = 2; x < 78; ++x)
        darkest = std::min(darkest, static_cast<int>(image.GetRed(x, 12)));
    return {wxColour(image.GetRed(2, 2), image.GetGreen(2, 2), image.GetBlue(2, 2)), darkest};
}

TEST_F(Tables, ADisabledButtonDrawsFlatWithAGreyLabel)
{
    wxDataViewCtrl* control = Make();
    auto* renderer = dynamic_cast<PN::MyButtonRenderer*>(control->GetColumn(3)->GetRenderer());
    ASSERT_NE(renderer, nullptr);
    // The two flags are on and enabled. This button is on as well as disabled, so the flat fill
    // has to win over the look of a switch that is on.
    const DrawnButton disabled = DrawButton(renderer, MyTableModel::PackButtonCell(5, true, false));
    EXPECT_EQ(disabled.fill, wxColour(246, 246, 246));
    // Limits instead of exact values, because smoothed text seldom reaches its full colour on a
    // given row of pixels.
    EXPECT_GE(disabled.darkest, 150) << "a light-grey label";
    const DrawnButton enabled = DrawButton(renderer, MyTableModel::PackButtonCell(5, false, true));
    EXPECT_LE(enabled.darkest, 100) << "a black label";
    EXPECT_NEAR(enabled.fill.Red(), 230, 2) << "off: the light gradient starts at 230";
}

TEST_F(Tables, DroppedFilesGoToTheScriptsInOneCall)
{
    wxDataViewCtrl* control = Make(
        "'((\"Name\" text))", "on-drop on-delete '(#t) on-files #f #t #t #f");
    auto* target = dynamic_cast<PN::DnDFile*>(control->GetDropTarget());
    ASSERT_NE(target, nullptr);
    // The script's answer decides about a reload: 0 leaves the table as it is, 1 makes it read its
    // rows again, which shows as a call to row-count.
    for (int answer : {0, 1}) {
        Eval("(set! calls '()) (set! drop-answer " + std::to_string(answer) + ")");
        wxArrayString files;
        files.Add("/tmp/one.wav");
        files.Add("/tmp/two.wav");
        EXPECT_TRUE(target->OnDropFiles(1, 1, files));
        EXPECT_EQ(Eval("(calls-of 'files)"), "((files (\"/tmp/one.wav\" \"/tmp/two.wav\") 0))");
        if (answer)
            PumpUntil([] { return Eval("(null? (calls-of 'count))") == "#f"; });
        else
            ASSERT_TRUE(PumpUntilSettled()) << "answer " << answer;
        EXPECT_EQ(Eval("(null? (calls-of 'count))"), answer ? "#f" : "#t") << "answer " << answer << " reloads";
    }
    // With a file-drop procedure, rows cannot be dragged.
    wxDataViewEvent begin(wxEVT_DATAVIEW_ITEM_BEGIN_DRAG, control, MyTableModel::ItemOfRow(0));
    // Row 0 is selected, so there is something to drag; a missing data object on the event means
    // that no drag starts.
    control->Select(MyTableModel::ItemOfRow(0));
    Send(control, begin);
    EXPECT_EQ(begin.GetDataObject(), nullptr);
}

TEST_F(Tables, AnEmptySelectionIsRefusedUnlessAllowed)
{
    wxDataViewCtrl* control = Make("'((\"Name\" text))", "on-drop on-delete '(#t) #f #f #t #t #f");
    EXPECT_EQ(Model(control)->SelectedRows(), std::vector<int>{0}) << "row 0 at the start";
    // Row 0 was selected at the start, so it takes both steps to leave row 2 alone. The single
    // event after them gives the single report (2).
    control->Select(MyTableModel::ItemOfRow(2));
    control->Unselect(MyTableModel::ItemOfRow(0));
    SelectionChanged(control);
    EXPECT_EQ(Eval("(calls-of 'select)"), "((select (2)))");
    control->UnselectAll();
    SelectionChanged(control);
    EXPECT_EQ(Model(control)->SelectedRows(), std::vector<int>{2}) << "the previous selection comes back";
    // The remembered selection is row 2, and two rows leave just 0 and 1, so it cannot be restored
    // and row 0 takes its place.
    Eval("(set! data (list-head data 2))");
    Model(control)->Cleared();
    control->UnselectAll();
    SelectionChanged(control);
    EXPECT_EQ(Model(control)->SelectedRows(), std::vector<int>{0}) << "row 0 once the previous row is gone";
    EXPECT_EQ(Eval("(length (calls-of 'select))"), "1") << "restoring reports nothing";

    // Make() empties the call list, so the report expected below comes from this second table.
    wxDataViewCtrl* allowing = Make("'((\"Name\" text))", "on-drop on-delete '(#t) #f #f #t #t #t");
    EXPECT_TRUE(Model(allowing)->SelectedRows().empty());
    allowing->UnselectAll();
    SelectionChanged(allowing);
    EXPECT_EQ(Eval("(calls-of 'select)"), "((select ()))");
}

TEST_F(Tables, DraggedRowsAreDroppedWhereTheControlProposes)
{
    wxDataViewCtrl* control = Make("'((\"Name\" text))", "on-drop on-delete '(#t) #f #f #t #t #f");
    Eval("(set! data (append data data))"); // six rows
    Model(control)->Cleared();
    // The drag starts on row 1 but must carry the whole selection, row 3 included.
    Model(control)->SetSelectedRows({1, 3});
    wxDataViewEvent begin(wxEVT_DATAVIEW_ITEM_BEGIN_DRAG, control, MyTableModel::ItemOfRow(1));
    Send(control, begin);
    auto* data = dynamic_cast<wxCustomDataObject*>(begin.GetDataObject());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(begin.GetDragFlags(), wxDrag_DefaultMove);
    // The dragged data is one 32-bit row number after another: rows 1 and 3 take 8 bytes, which
    // makes 2 entries.
    std::vector<int32_t> dragged(data->GetSize() / 4);
    std::memcpy(dragged.data(), data->GetData(), data->GetSize());
    EXPECT_EQ(dragged, (std::vector<int32_t>{1, 3}));

    // A proposed index of -1 means that the control found no place for the drop.
    struct Case {
        int proposed;
        bool vetoed;
        const char* dropped;
    } cases[] = {{0, false, "((drop (1 3) 0))"}, {-1, true, "()"}};
    for (const Case& c : cases) {
        Eval("(set! calls '())");
        wxDataViewEvent possible(wxEVT_DATAVIEW_ITEM_DROP_POSSIBLE, control, wxDataViewItem());
        possible.SetDataFormat(data->GetFormat());
        possible.SetProposedDropIndex(c.proposed);
        Send(control, possible);
        EXPECT_EQ(!possible.IsAllowed(), c.vetoed) << c.proposed;
        // Sent even when the step before was vetoed, to show that the drop handler refuses a bad
        // index by itself, calling no script and reloading nothing.
        wxDataViewEvent drop(wxEVT_DATAVIEW_ITEM_DROP, control, wxDataViewItem());
        drop.SetDataFormat(data->GetFormat());
        drop.SetDataSize(data->GetSize());
        // The event gets a pointer to this vector's memory, so the vector has to outlive the
        // Send() below.
        drop.SetDataBuffer(dragged.data());
        drop.SetProposedDropIndex(c.proposed);
        Send(control, drop);
        EXPECT_EQ(Eval("(calls-of 'drop)"), c.dropped) << c.proposed;
        EXPECT_EQ(Eval("(null? (calls-of 'count))"), c.vetoed ? "#t" : "#f") << c.proposed << ": reloaded";
    }
    // No real drag took over the data object from the event, so the test has to free it.
    delete data;
}

TEST_F(Tables, DeleteAndBackspaceCallTheDeleteProcedure)
{
    // The last option allows an empty selection. Without it the first case could not rely on
    // having no rows selected.
    wxDataViewCtrl* control = Make("'((\"Name\" text))", "on-drop on-delete '(#t) #f #f #t #t #t");
    struct Case {
        int key;
        std::vector<int> selected;
        const char* called;
    } cases[] = {
        {WXK_DELETE, {}, "((delete ()))"},
        {WXK_BACK, {0, 2}, "((delete (0 2)))"},
        {'x', {1}, "()"},
    };
    for (const Case& c : cases) {
        Eval("(set! calls '())");
        Model(control)->SetSelectedRows(c.selected);
        wxKeyEvent key(wxEVT_CHAR);
        key.m_keyCode = c.key;
        Send(control, key);
        EXPECT_EQ(Eval("(calls-of 'delete)"), c.called) << c.key;
    }
}

TEST_F(Tables, WideningGrowsOnlyTheTextColumn)
{
    wxDataViewCtrl* control = Make("'((\"Name\" text) (\"On\" checkbox) (\"Go\" button \"Go\"))");
    frame_->Show();
    control->SetSize(wxSize(400, 200));
    // The columns get their widths when the table is laid out, so they are read after a drawing.
    ASSERT_TRUE(PumpUntilDrawn(frame_)) << "the table was never drawn";
    std::vector<int> before;
    for (unsigned i = 0; i < 3; ++i)
        before.push_back(control->GetColumn(i)->GetWidth());
    // Both sizes are in plain pixels, not scaled by FromDIP(), so the text column must grow by
    // exactly 500 - 400 = 100 on any display.
    control->SetSize(wxSize(500, 200));
    PumpUntil([&] { return control->GetColumn(0)->GetWidth() == before[0] + 100; });
    ASSERT_TRUE(PumpUntilDrawn(frame_));
    EXPECT_EQ(control->GetColumn(0)->GetWidth(), before[0] + 100);
    EXPECT_EQ(control->GetColumn(1)->GetWidth(), before[1]);
    EXPECT_EQ(control->GetColumn(2)->GetWidth(), before[2]);
    EXPECT_EQ(before[1], control->FromDIP(50));
}

TEST_F(Tables, AShortEditableListLeavesTheRestReadOnly)
{
    wxDataViewCtrl* control =
        Make("'((\"A\" text) (\"B\" text) (\"C\" file))", "on-drop on-delete '(#t) #f #f #t #t #f");
    // '(#t) has one entry for three columns. It covers A; B has no entry and counts as not
    // editable, although it is a text column too.
    const wxDataViewCellMode modes[] = {wxDATAVIEW_CELL_EDITABLE, wxDATAVIEW_CELL_INERT, wxDATAVIEW_CELL_INERT};
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(control->GetColumn(i)->GetRenderer()->GetMode(), modes[i]) << i;
}

TEST_F(Tables, AWrongTypedCellShowsEmptyAndTheProgramGoesOn)
{
    // Row 0 has a number where text belongs and a symbol where the file column wants a pair. Row 1
    // is well formed, to show that its neighbour does no harm.
    Eval("(set! data (list (list 42 #f #f #f 'not-a-pair) (list \"b\" #t #t #t '(\"b\" . \"b\"))))");
    PNTest::LogCapture log;
    wxDataViewCtrl* control = Make();
    for (unsigned column : {0u, 4u}) {
        // A new variant is null, so it stays null if the model rejects the cell and stores nothing
        // in it.
        wxVariant value;
        Model(control)->GetValue(value, MyTableModel::ItemOfRow(0), column);
        EXPECT_TRUE(value.IsNull()) << column;
    }
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "is not a string or #f"));
    EXPECT_TRUE(log.Has(PN::LogLevel::Error, "is not a pair of strings"));
    frame_->Show();
    control->SetSize(wxSize(500, 200));
    ASSERT_TRUE(PumpUntilDrawn(frame_)) << "never painted, with the bad cells empty";
    // Read after the painting, so the errors of row 0 have not stopped the model from serving row
    // 1.
    wxVariant good;
    Model(control)->GetValue(good, MyTableModel::ItemOfRow(1), 0);
    EXPECT_EQ(good.GetString(), "b");
}

} // namespace
