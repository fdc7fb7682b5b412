#pragma once
// The cells of a table's button columns: push buttons that send #t on every
// click and switch buttons that send the negation of their state. A click
// counts when the button is released, wherever the pointer is by then.
// Main thread only.

#include <wx/dataview.h>

namespace PN {

class MyTableModel;

class MyButtonRenderer : public wxDataViewCustomRenderer {
public:
    MyButtonRenderer(wxDataViewCtrl* control, MyTableModel* model, int column, const wxString& label,
                     bool pushButton, double scale);
    ~MyButtonRenderer() override;

    bool SetValue(const wxVariant& value) override;
    bool GetValue(wxVariant& value) const override;
    wxSize GetSize() const override;
    bool Render(wxRect cell, wxDC* dc, int state) override;
    bool ActivateCell(const wxRect& cell, wxDataViewModel* model, const wxDataViewItem& item, unsigned column,
                      const wxMouseEvent* mouseEvent) override;

private:
    void OnRelease(wxMouseEvent& event);

    wxDataViewCtrl* control_;
    MyTableModel* model_;
    int column_;
    bool pushButton_;
    bool pressed_ = false;
    bool on_ = false;
    bool enabled_ = true;
    bool tracking_ = false;
    wxWindow* pressWindow_ = nullptr;
    wxString label_;
    double scale_;
};

} // namespace PN
