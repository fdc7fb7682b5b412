/*
 * Translates between the toolkit's item-based data view and script procedures that know only row
 * and column numbers. The control fetches its items through GetChildren, then reads each cell
 * through GetValue, which converts the script's answer by the column's entry in kinds_. Edits
 * return through SetValue, which hands them to the setter procedure and, in a text column, queues
 * EditCell for the row below. The column kinds have to be set first, since a column without one is
 * neither read nor written.
 */
#include "Corvel/Windows/MyTableModel.h"

#include "Corvel/ControlText.h"
#include "Utils/DelayedCall.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Logging.h"

#include <libguile.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace PN {
namespace {

std::string Written(SCM value)
{
    std::string text;
    WithGuile([&] {
        // Guile allocates this buffer with malloc and the caller owns it, hence the free after the
        // copy.
        char* chars = scm_to_utf8_string(scm_object_to_string(value, SCM_UNDEFINED));
        text = chars;
        free(chars);
    });
    return text;
}

} // namespace

// The order of procedures_ is fixed: the calls below use indices 0 to 3 and the header's accessors
// 4 to 7.
MyTableModel::MyTableModel(wxDataViewCtrl* control, const TableProcedures& p)
    : control_(control),
      procedures_{ProtectedSCM(p.rowCount), ProtectedSCM(p.cellValue), ProtectedSCM(p.cellSetter),
                  ProtectedSCM(p.cellEnabled), ProtectedSCM(p.selection), ProtectedSCM(p.rowDrop),
                  ProtectedSCM(p.deleteRows), ProtectedSCM(p.fileDrop)}
{
}

MyTableModel::~MyTableModel() = default;

wxDataViewItem MyTableModel::ItemOfRow(int row)
{
    // One is added because a null ID means the invisible root: row 0 is stored as 1, row 4 as 5.
    return wxDataViewItem(reinterpret_cast<void*>(static_cast<uintptr_t>(row) + 1));
}

int MyTableModel::RowOfItem(const wxDataViewItem& item)
{
    return static_cast<int>(reinterpret_cast<uintptr_t>(item.GetID())) - 1;
}

wxString MyTableModel::GetColumnType(unsigned) const
{
    std::puts("placeholder MyTableModel::GetColumnType()");
    return wxVariant(wxString()).GetType();
}

wxDataViewItem MyTableModel::GetParent(const wxDataViewItem&) const
{
    return wxDataViewItem();
}

bool MyTableModel::IsContainer(const wxDataViewItem& item) const
{
    return !item.IsOk();
}

int MyTableModel::RowCount() const
{
    // A negative answer counts as an empty table, so GetChildren's cast to unsigned cannot wrap.
    return std::max(0, CallGuile<int>(GuileCallSite(procedures_[0].Get(), "table row count")));
}

unsigned MyTableModel::GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const
{
    if (item.IsOk())
        return 0;
    // Asked once, so that the items added and the number returned agree.
    const int count = RowCount();
    for (int row = 0; row < count; ++row)
        children.push_back(ItemOfRow(row));
    return static_cast<unsigned>(count);
}

// A value of the wrong type is logged and shows as an empty cell: raising a
// Scheme error here would leave through the toolkit's paint callback.
void MyTableModel::GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned column) const
{
    if (!item.IsOk() || column >= kinds_.size())
        return;
    const int row = RowOfItem(item);
    // Protected while it is looked at: this thread leaves Guile mode between calls.
    const auto value = CallGuile<ProtectedSCM>(GuileCallSite(procedures_[1].Get(), "table cell value"), row, column);
    // A null handle is replaced by a real Scheme value, as the type tests below need one to look
    // at.
    const SCM v = value.IsNull() ? SCM_UNSPECIFIED : value.Get();
    switch (kinds_[column]) {
    case kTextColumn:
        // #f is the accepted way to leave a text cell empty: nothing is assigned and nothing
        // logged.
        if (scm_is_string(v)) {
            WithGuile([&] { variant = wxString::FromUTF8(FromSCM<std::string>(v, 0, "table cell value")); });
        } else if (!scm_is_false(v)) {
            PN_LOG_ERROR << "Table cell (" << row << " " << column << ") of a text column is not a string or #f: "
                         << Written(v);
        }
        break;
    case kCheckboxColumn:
        // Scheme truth applies: everything but #f is checked, even 0 or an empty string.
        variant = !scm_is_false(v);
        break;
    case kButtonColumn: {
        const bool enabled = CallGuile<bool>(GuileCallSite(procedures_[3].Get(), "table cell enabled"), row, column);
        // Row 5, on and enabled, packs to 20 + 2 + 1 = 23.
        variant = PackButtonCell(row, !scm_is_false(v), enabled);
        break;
    }
    case kFileColumn:
        // Both halves must be strings, but only the second is displayed.
        if (scm_is_pair(v) && scm_is_string(scm_car(v)) && scm_is_string(scm_cdr(v))) {
            WithGuile([&] { variant = wxString::FromUTF8(FromSCM<std::string>(scm_cdr(v), 0, "table cell value")); });
        } else {
            PN_LOG_ERROR << "Table cell (" << row << " " << column << ") of a file column is not a pair of strings: "
                         << Written(v);
        }
        break;
    }
}

bool MyTableModel::SetValue(const wxVariant& variant, const wxDataViewItem& item, unsigned column)
{
    if (!item.IsOk() || column >= kinds_.size())
        return false;
    const int row = RowOfItem(item);
    const GuileCallSite setter(procedures_[2].Get(), "table cell setter");
    switch (kinds_[column]) {
    case kCheckboxColumn:
    case kButtonColumn:
        CallGuile(setter, row, column, variant.GetBool());
        return true;
    case kTextColumn: {
        CallGuile(setter, row, column, ControlTextUTF8(variant.GetString()));
        // Counted after the setter has run, so a row it appends can be edited next. In a table of
        // three, editing row 2 gives 3 < 3 and stops there.
        if (row + 1 < RowCount()) {
            // After the control has finished this edit; it may be gone by then.
            wxWeakRef<wxDataViewCtrl> control(control_);
            const int next = row + 1;
            const int col = static_cast<int>(column);
            // The model is looked up through the control when the call runs, so the lambda holds
            // no pointer to this model.
            MainThreadCaller().Call([control, next, col] {
                if (control)
                    if (auto* model = dynamic_cast<MyTableModel*>(control->GetModel()))
                        model->EditCell(next, col);
            });
        }
        return true;
    }
    default:
        // A file column's edit is not passed on, and so not stored.
        std::puts("placeholder MyTableModel::SetValue valFile");
        return false;
    }
}

void MyTableModel::EditCell(int row, int column)
{
    const wxDataViewItem item = ItemOfRow(row);
    control_->Select(item);
    // If the control has no such column, the row stays selected and no editor opens.
    if (wxDataViewColumn* c = control_->GetColumn(static_cast<unsigned>(column)))
        control_->EditItem(item, c);
}

void MyTableModel::SetSelectedRows(const std::vector<int>& rows)
{
    wxDataViewItemArray items;
    const int count = RowCount();
    for (int row : rows)
        if (row >= 0 && row < count)
            items.push_back(ItemOfRow(row));
    // When no row qualifies, the empty array clears the selection.
    control_->SetSelections(items);
}

std::vector<int> MyTableModel::SelectedRows() const
{
    wxDataViewItemArray items;
    control_->GetSelections(items);
    std::vector<int> rows;
    for (const wxDataViewItem& item : items)
        rows.push_back(RowOfItem(item));
    return rows;
}

} // namespace PN
