#pragma once
// The model of the scripts' tables: a flat list whose rows live on the Scheme
// side. Every paint, edit and selection asks the scripts' procedures again;
// nothing of a row is kept here. Main thread only.

#include "Utils/GuileUtils/ProtectedSCM.h"

#include <wx/dataview.h>

#include <vector>

namespace PN {

// What a column shows, by the word of its description.
enum TableColumnKind : unsigned {
    kTextColumn = 0,
    kCheckboxColumn = 1,
    kButtonColumn = 2, // push and switch buttons
    kFileColumn = 3,
};

// The procedures a table is given, in the order "add-table-view" takes them.
struct TableProcedures {
    SCM rowCount;
    SCM cellValue;
    SCM cellSetter;
    SCM cellEnabled;
    SCM selection;
    SCM rowDrop;
    SCM deleteRows;
    SCM fileDrop;
};

class MyTableModel : public wxDataViewModel {
public:
    MyTableModel(wxDataViewCtrl* control, const TableProcedures& procedures);
    ~MyTableModel() override;

    void SetColumnKinds(std::vector<unsigned> kinds) { kinds_ = std::move(kinds); }
    const std::vector<unsigned>& ColumnKinds() const { return kinds_; }

    unsigned GetColumnCount() const override { return static_cast<unsigned>(kinds_.size()); }
    wxString GetColumnType(unsigned column) const override;
    wxDataViewItem GetParent(const wxDataViewItem& item) const override;
    bool IsContainer(const wxDataViewItem& item) const override;
    unsigned GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override;
    void GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned column) const override;
    bool SetValue(const wxVariant& variant, const wxDataViewItem& item, unsigned column) override;

    // The scripts' row count; 0 when the call fails or answers no integer.
    int RowCount() const;
    // Selects the row and opens its cell in that column for editing.
    void EditCell(int row, int column);
    // Exactly these rows become the selection (rows outside the table are left out).
    void SetSelectedRows(const std::vector<int>& rows);
    // The selected rows, in the control's order.
    std::vector<int> SelectedRows() const;

    void SetPressedCell(int row, int column) { pressedRow_ = row, pressedColumn_ = column; }
    int PressedRow() const { return pressedRow_; }
    int PressedColumn() const { return pressedColumn_; }

    static wxDataViewItem ItemOfRow(int row);
    static int RowOfItem(const wxDataViewItem& item); // -1 for the root

    const ProtectedSCM& Selection() const { return procedures_[4]; }
    const ProtectedSCM& RowDrop() const { return procedures_[5]; }
    const ProtectedSCM& DeleteRows() const { return procedures_[6]; }
    const ProtectedSCM& FileDrop() const { return procedures_[7]; }

    // The value a button cell hands its renderer: bit 0 on, bit 1 enabled,
    // the row from bit 2 up.
    static long PackButtonCell(int row, bool on, bool enabled)
    {
        return (static_cast<long>(row) << 2) | (enabled ? 2 : 0) | (on ? 1 : 0);
    }

private:
    wxDataViewCtrl* control_;
    std::vector<unsigned> kinds_;
    ProtectedSCM procedures_[8];
    int pressedRow_ = -1;
    int pressedColumn_ = 0;
};

} // namespace PN
