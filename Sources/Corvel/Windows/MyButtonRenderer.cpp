/*
 * Draws button cells from a packed number and turns a press and its release into one value sent to
 * the model. SetValue unpacks the state for the cell at hand, Render paints it, and ActivateCell
 * starts a press that OnRelease finishes. The pressed cell is kept in the model, because one
 * renderer serves many rows and its own flags change with each SetValue.
 */
#include "Corvel/Windows/MyButtonRenderer.h"

#include "Corvel/Windows/MyTableModel.h"

#include <wx/dcclient.h>

namespace PN {

MyButtonRenderer::MyButtonRenderer(wxDataViewCtrl* control, MyTableModel* model, int column, const wxString& label,
                                   bool pushButton, double scale)
    : wxDataViewCustomRenderer("long", wxDATAVIEW_CELL_ACTIVATABLE), control_(control), model_(model),
      column_(column), pushButton_(pushButton), label_(label), scale_(scale)
{
}

MyButtonRenderer::~MyButtonRenderer()
{
    // A press may still be open, and its handler points to this object.
    if (tracking_ && pressWindow_)
        pressWindow_->Unbind(wxEVT_LEFT_UP, &MyButtonRenderer::OnRelease, this);
}

bool MyButtonRenderer::SetValue(const wxVariant& value)
{
    // Bit 0 is on, bit 1 enabled, the rest the row: 23 is row 5, enabled and on. Null reads as off
    // and disabled.
    const long packed = value.IsNull() ? 0 : value.GetLong();
    on_ = packed & 1;
    enabled_ = packed & 2;
    pressed_ = model_->PressedColumn() == column_ && model_->PressedRow() == (packed >> 2);
    return true;
}

bool MyButtonRenderer::GetValue(wxVariant&) const
{
    return false;
}

wxSize MyButtonRenderer::GetSize() const
{
    wxClientDC dc(control_);
    const wxSize text = dc.GetTextExtent(label_);
    return wxSize(static_cast<int>(text.x + 8 * scale_), static_cast<int>(text.y + 4 * scale_));
}

bool MyButtonRenderer::Render(wxRect cell, wxDC* dc, int)
{
    dc->SetPen(wxPen(wxColour(220, 220, 220), 1));
    dc->SetBrush(*wxTRANSPARENT_BRUSH);
    dc->DrawRectangle(cell);
    const wxRect inner = cell.Deflate(1);
    wxColour top, bottom;
    // The order sets the priority: disabled hides pressed, and pressed hides on.
    if (!enabled_)
        top = bottom = wxColour(246, 246, 246);
    else if (pressed_)
        top = wxColour(176, 176, 176), bottom = wxColour(186, 186, 186);
    else if (!on_ || pushButton_)
        top = wxColour(230, 230, 230), bottom = wxColour(246, 246, 246);
    else
        top = wxColour(189, 189, 189), bottom = wxColour(218, 218, 218);
    dc->GradientFillLinear(inner, top, bottom, wxDOWN);
    dc->SetTextForeground(enabled_ ? *wxBLACK : wxColour(192, 192, 192));
    const wxSize text = dc->GetTextExtent(label_);
    const wxPoint origin = inner.GetPosition() + wxPoint((inner.width - text.x) / 2, (inner.height - text.y) / 2);
    dc->DrawLabel(label_, wxRect(origin, text));
    return true;
}

bool MyButtonRenderer::ActivateCell(const wxRect&, wxDataViewModel*, const wxDataViewItem& item, unsigned,
                                    const wxMouseEvent* mouseEvent)
{
    // Activation without a mouse event sends nothing, and a second press is ignored until the
    // first is released.
    if (!mouseEvent || !enabled_ || tracking_)
        return true;
    model_->SetPressedCell(MyTableModel::RowOfItem(item), column_);
    tracking_ = true;
    auto* source = dynamic_cast<wxWindow*>(mouseEvent->GetEventObject());
    pressWindow_ = source ? source : control_->GetMainWindow();
    pressed_ = true;
    pressWindow_->Bind(wxEVT_LEFT_UP, &MyButtonRenderer::OnRelease, this);
    pressWindow_->Refresh();
    return true;
}

void MyButtonRenderer::OnRelease(wxMouseEvent& event)
{
    event.Skip();
    pressWindow_->Unbind(wxEVT_LEFT_UP, &MyButtonRenderer::OnRelease, this);
    tracking_ = false;
    // Read before the next line clears it.
    const int row = model_->PressedRow();
    model_->SetPressedCell(-1, column_);
    const wxDataViewItem item = MyTableModel::ItemOfRow(row);
    wxVariant current;
    // The state is fetched again for the pressed row, since on_ may by now belong to another cell.
    model_->GetValue(current, item, column_);
    const bool on = !current.IsNull() && (current.GetLong() & 1);
    model_->SetValue(wxVariant(pushButton_ ? true : !on), item, column_);
    pressed_ = false;
    pressWindow_->Refresh();
}

} // namespace PN
