/*
 * Builds the scripts' table control and connects it to the Scheme procedures that hold its rows.
 * The column descriptions are read into plain structs, turned into toolkit columns, and recorded
 * with the model by kind. The event handlers share one state object, which carries the control,
 * the model, the script callbacks and the last accepted selection. Selection, delete and row drop
 * each pass row numbers to a callback; after a delete or a drop the model is told to read
 * everything again.
 */
#include "Corvel/TableViewFactory.h"

#include "Corvel/ControlFactories.h"
#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/WindowRegistry.h"
#include "Corvel/Windows/DnDFile.h"
#include "Corvel/Windows/MyButtonRenderer.h"
#include "Corvel/Windows/MyTableModel.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <libguile.h>
#include <wx/dataobj.h>
#include <wx/dataview.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PN {
namespace {

// One column as the script describes it: a list of title, kind and, for the button kinds, the
// button's title.
struct ColumnDescription {
    std::string title;
    std::string kind;
    std::string buttonTitle;
};

// A word not listed here gives a text column, so an unknown kind raises no error.
unsigned KindCode(const std::string& word)
{
    if (word == "checkbox")
        return kCheckboxColumn;
    if (word == "button" || word == "switch-button")
        return kButtonColumn;
    if (word == "file")
        return kFileColumn;
    return kTextColumn;
}

// In Guile mode; a description of the wrong shape raises its Scheme error.
std::vector<ColumnDescription> ColumnDescriptions(SCM columns)
{
    std::vector<ColumnDescription> descriptions;
    for (SCM column : FromSCM<std::vector<SCM>>(columns, 3, "add-table-view")) {
        ColumnDescription d;
        d.title = FromSCM<std::string>(scm_car(column), 3, "add-table-view");
        d.kind = FromSCM<GuileSymbol>(scm_cadr(column), 3, "add-table-view").Name();
        // The third element is read just for the two button kinds; other columns may be described
        // by two elements.
        if (KindCode(d.kind) == kButtonColumn)
            d.buttonTitle = FromSCM<std::string>(scm_caddr(column), 3, "add-table-view");
        descriptions.push_back(std::move(d));
    }
    return descriptions;
}

// What the table's handlers share; owned by their functors, so by the control.
struct TableState {
    wxDataViewCtrl* control;
    MyTableModel* model;
    ProtectedSCM selection;
    // Null stands for a procedure the script gave as false. OnChar tests deleteRows for it; the
    // row drop handlers are not bound at all in that case.
    ProtectedSCM rowDrop;
    ProtectedSCM deleteRows;
    bool allowEmpty;
    // The last selection reported to the script, from which OnSelectionChanged restores when an
    // empty one is refused.
    std::vector<int> lastSelection;
    // One width per column, in column order, filled while the columns are appended; OnSize looks
    // fixed columns up here by index.
    std::vector<int> baseWidths;
    // Names the table's own drag data; the drop handlers leave any other format alone.
    wxDataFormat rowFormat{"row-drop-format"};
};

// Reports an accepted selection to the script, or undoes an empty one where that is not allowed.
// With a last selection of 2 and 5 and four rows left, row 2 is selected again; with just 5
// remembered, row 0 is taken instead. A table without rows stays unselected, and the script is not
// called on this path.
void OnSelectionChanged(TableState& t)
{
    const std::vector<int> rows = t.model->SelectedRows();
    if (!rows.empty() || t.allowEmpty) {
        t.lastSelection = rows;
        CallGuile(GuileCallSite(t.selection.Get(), "table selection"), rows);
        return;
    }
    // An empty selection is not allowed: the last one comes back, as far as it still exists.
    const int count = t.model->RowCount();
    std::vector<int> kept;
    for (int row : t.lastSelection)
        if (row < count)
            kept.push_back(row);
    if (kept.empty() && count >= 1)
        kept.push_back(0);
    if (!kept.empty())
        t.model->SetSelectedRows(kept);
}

void OnChar(TableState& t, wxKeyEvent& event)
{
    // Skipped before anything else, so the toolkit's own key handling, such as moving with the
    // arrows, goes on for each key.
    event.Skip();
    const int code = event.GetKeyCode();
    if (t.deleteRows.IsNull() || (code != WXK_DELETE && code != WXK_BACK))
        return;
    CallGuile(GuileCallSite(t.deleteRows.Get(), "table delete"), t.model->SelectedRows());
    // The callback may have changed the number of rows, so the model announces a complete reset
    // after it, not before.
    t.model->Cleared();
    t.control->Refresh();
}

// Fixed columns keep their widths; the first resizable one takes the rest.
void OnSize(TableState& t, wxSizeEvent& event)
{
    // The toolkit must still do its own layout for the new size, hence the skip.
    event.Skip();
    const unsigned columns = t.control->GetColumnCount();
    int sum = 0;
    for (unsigned i = 0; i < columns; ++i) {
        wxDataViewColumn* c = t.control->GetColumn(i);
        if (!(c->GetFlags() & wxDATAVIEW_COL_RESIZABLE) && i < t.baseWidths.size()) {
            c->SetWidth(t.baseWidths[i]);
            sum += t.baseWidths[i]; // the toolkit reports a new width only once it is laid out
        } else {
            sum += c->GetWidth() > 0 ? c->GetWidth() : t.baseWidths[i];
        }
    }
    for (unsigned i = 0; i < columns; ++i) {
        wxDataViewColumn* c = t.control->GetColumn(i);
        if (c->GetFlags() & wxDATAVIEW_COL_RESIZABLE) {
            // The sum includes this column's present width, which is therefore added back. With a
            // client width of 500, fixed columns of 50 and 80 and this one at 200, the sum is 330
            // and the new width 500 + 200 - 330 = 370.
            c->SetWidth(t.control->GetClientSize().x + c->GetWidth() - sum);
            // Further resizable columns keep their widths; they are already counted in the sum.
            break;
        }
    }
    t.control->Refresh();
}

// Packs the selected row numbers into a drag object as consecutive 32-bit integers, the layout
// OnDrop unpacks.
void OnBeginDrag(TableState& t, wxDataViewEvent& event)
{
    event.SetDragFlags(wxDrag_DefaultMove);
    const std::vector<int> rows = t.model->SelectedRows();
    if (rows.empty())
        return; // no data, no drag
    std::vector<int32_t> data(rows.begin(), rows.end());
    auto* object = new wxCustomDataObject(t.rowFormat);
    // The data object copies the bytes, so the local vector may go when the handler returns.
    object->SetData(data.size() * sizeof(int32_t), data.data());
    event.SetDataObject(object);
}

// Answers while the drag hovers: a negative index means there is no place between rows to insert
// at, and the drop is refused.
void OnDropPossible(TableState& t, wxDataViewEvent& event)
{
    if (event.GetDataFormat() != t.rowFormat)
        return;
    if (event.GetProposedDropIndex() < 0)
        event.Veto();
    else
        event.SetDropEffect(wxDragMove);
}

void OnDrop(TableState& t, wxDataViewEvent& event)
{
    if (event.GetDataFormat() != t.rowFormat)
        return;
    const size_t size = event.GetDataSize();
    PN_ASSERT(size % sizeof(int) == 0);
    // The byte count gives the number of rows: twelve bytes are three rows.
    std::vector<int> rows(size / sizeof(int32_t));
    if (!rows.empty() && event.GetDataBuffer())
        std::memcpy(rows.data(), event.GetDataBuffer(), rows.size() * sizeof(int32_t));
    const int target = event.GetProposedDropIndex();
    if (target < 0)
        return;
    // The target is counted with the dragged rows still in place; the script does the actual
    // moving, and the table then reads the result.
    CallGuile(GuileCallSite(t.rowDrop.Get(), "table row drop"), rows, target);
    t.model->Cleared();
    t.control->Refresh();
}

view add_table_view(view& parent, rect& frame, SCM columns, SCM rowCount, SCM cellValue, SCM cellSetter,
                    SCM cellEnabled, SCM selection, SCM rowDrop, SCM deleteRows, SCM editable, SCM fileDrop, bool,
                    bool showHeader, bool multiple, bool allowEmpty)
{
    wxWindow* p = PlacedParent(parent);
    auto* control = new wxDataViewCtrl(p, wxID_ANY, PlacedPosition(p, frame),
                                       wxDefaultSize, (multiple ? wxDV_MULTIPLE : 0) | (showHeader ? 0 : wxDV_NO_HEADER));
    RegisterCorvelWindow(control);
    // Made before the descriptions are read: a bad one leaves the control in its parent.
    const auto descriptions = CatchSchemeError([&] { return ColumnDescriptions(columns); });
    const auto editableFlags =
        CatchSchemeError([&] { return FromSCM<std::vector<bool>>(editable, 11, "add-table-view"); });

    auto* model = new MyTableModel(control, {rowCount, cellValue, cellSetter, cellEnabled, selection, rowDrop,
                                             deleteRows, fileDrop});
    control->AssociateModel(model);
    model->DecRef(); // the control holds it

    // Each handler bound below holds a copy of this pointer, so the state lives as long as any of
    // them does.
    auto state = std::make_shared<TableState>();
    state->control = control;
    state->model = model;
    state->selection = ProtectedSCM(selection);
    if (scm_is_true(rowDrop))
        state->rowDrop = ProtectedSCM(rowDrop);
    if (scm_is_true(deleteRows))
        state->deleteRows = ProtectedSCM(deleteRows);
    state->allowEmpty = allowEmpty;

    std::vector<unsigned> kinds;
    for (unsigned i = 0; i < descriptions.size(); ++i) {
        const ColumnDescription& d = descriptions[i];
        const unsigned kind = KindCode(d.kind);
        const wxString title = wxString::FromUTF8(d.title);
        wxDataViewColumn* column = nullptr;
        // As asked for: the toolkit reports 0 until the columns are laid out.
        int width = control->FromDIP(wxDVC_DEFAULT_WIDTH);
        if (kind == kCheckboxColumn) {
            width = control->FromDIP(50);
            column = control->AppendToggleColumn(title, i, wxDATAVIEW_CELL_ACTIVATABLE, width, wxALIGN_CENTER, 0);
        } else if (kind == kButtonColumn) {
            auto* renderer = new MyButtonRenderer(control, model, static_cast<int>(i),
                                                  wxString::FromUTF8(d.buttonTitle), d.kind == "button",
                                                  control->GetDPIScaleFactor());
            width = renderer->GetSize().x;
            column = new wxDataViewColumn(title, renderer, i, width, wxALIGN_CENTER, 0);
            control->AppendColumn(column);
        } else {
            // The list of editable flags may be shorter than the columns; those beyond its end
            // cannot be edited.
            const bool canEdit = i < editableFlags.size() && editableFlags[i];
            column = control->AppendTextColumn(title, i, canEdit ? wxDATAVIEW_CELL_EDITABLE : wxDATAVIEW_CELL_INERT,
                                               -1, static_cast<wxAlignment>(0), wxDATAVIEW_COL_RESIZABLE);
            width = column->GetWidth() > 0 ? column->GetWidth() : width;
        }
        kinds.push_back(kind);
        // A column not laid out yet reports 0, and the width asked for is remembered instead.
        state->baseWidths.push_back(column->GetWidth() > 0 ? column->GetWidth() : width);
    }
    // Each column was appended with its own index as model column, so position in this list and
    // model column agree.
    model->SetColumnKinds(std::move(kinds));

    // File drops take precedence: when both procedures are given, row dragging is not set up.
    if (scm_is_true(fileDrop)) {
        // A window owns its drop target and deletes it, which is why the rows' window below gets a
        // second object.
        control->SetDropTarget(new DnDFile(fileDrop, model));
        // Where the rows have a window of their own, it takes drops too.
        if (control->GetMainWindow() != control)
            control->GetMainWindow()->SetDropTarget(new DnDFile(fileDrop, model));
    } else if (scm_is_true(rowDrop)) {
        control->EnableDragSource(state->rowFormat);
        control->EnableDropTarget(state->rowFormat);
        control->Bind(wxEVT_DATAVIEW_ITEM_BEGIN_DRAG, [state](wxDataViewEvent& e) { OnBeginDrag(*state, e); });
        control->Bind(wxEVT_DATAVIEW_ITEM_DROP_POSSIBLE, [state](wxDataViewEvent& e) { OnDropPossible(*state, e); });
        control->Bind(wxEVT_DATAVIEW_ITEM_DROP, [state](wxDataViewEvent& e) { OnDrop(*state, e); });
    }
    control->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [state](wxDataViewEvent&) { OnSelectionChanged(*state); });
    control->Bind(wxEVT_CHAR, [state](wxKeyEvent& e) { OnChar(*state, e); });
    control->Bind(wxEVT_SIZE, [state](wxSizeEvent& e) { OnSize(*state, e); });

    // A table that must not be empty starts with its first row selected. This comes last, when the
    // columns and their kinds are known to the model.
    if (!allowEmpty && model->RowCount() >= 1)
        model->SetSelectedRows({0});
    return view(control);
}

} // namespace

void RegisterTableViewSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("add-table-view", add_table_view),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
