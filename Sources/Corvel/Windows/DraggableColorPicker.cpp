#include "Corvel/Windows/DraggableColorPicker.h"

#include "Corvel/Windows/ColorDropTarget.h"

#include <gtk/gtk.h>
#include <wx/dataobj.h>
#include <wx/dcmemory.h>
#include <wx/dragimag.h>
#include <wx/timer.h>

#include <cstdlib>
#include <memory>

namespace PN {
namespace {

ColorDragRunner& DragRunner()
{
    static ColorDragRunner runner; // main thread only
    return runner;
}

ColorDialogOpener& DialogOpener()
{
    static ColorDialogOpener opener; // main thread only
    return opener;
}

// The swatch that follows the pointer while a colour is dragged: the drop
// source's loop does not move a drag image, so a timer does.
class ColorDragImageHelper : public wxEvtHandler {
public:
    ColorDragImageHelper(wxWindow* window, const wxColour& colour) : window_(window), timer_(this)
    {
        wxBitmap swatch(48, 16);
        {
            wxMemoryDC dc(swatch);
            dc.SetBrush(wxBrush(colour));
            dc.SetPen(*wxBLACK_PEN);
            dc.DrawRectangle(0, 0, 48, 16);
        }
        image_ = std::make_unique<wxDragImage>(swatch);
        image_->BeginDrag(wxPoint(24, 8), window_, true);
        MoveToPointer();
        image_->Show();
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { MoveToPointer(); });
        timer_.Start(16);
    }
    ~ColorDragImageHelper() override
    {
        timer_.Stop();
        image_->EndDrag();
    }
    ColorDragImageHelper(const ColorDragImageHelper&) = delete;
    ColorDragImageHelper& operator=(const ColorDragImageHelper&) = delete;

private:
    void MoveToPointer() { image_->Move(window_->ScreenToClient(wxGetMousePosition())); }

    wxWindow* window_;
    std::unique_ptr<wxDragImage> image_;
    wxTimer timer_;
};

} // namespace

void SetColorDragRunner(ColorDragRunner runner)
{
    DragRunner() = std::move(runner);
}

void SetColorDialogOpener(ColorDialogOpener opener)
{
    DialogOpener() = std::move(opener);
}

DraggableColorPicker::DraggableColorPicker(wxWindow* parent, const wxPoint& position)
    : wxColourPickerCtrl(parent, wxID_ANY, *wxBLACK, position, wxDefaultSize, 0)
{
    SetDropTarget(new ColorDropTarget(this));
    wxWindow* button = GetPickerCtrl();
    button->Bind(wxEVT_LEFT_DOWN, &DraggableColorPicker::OnPress, this);
    button->Bind(wxEVT_MOTION, &DraggableColorPicker::OnMotion, this);
    button->Bind(wxEVT_LEFT_UP, &DraggableColorPicker::OnRelease, this);
    button->Bind(wxEVT_MOUSE_CAPTURE_LOST, &DraggableColorPicker::OnCaptureLost, this);
    button->Bind(wxEVT_BUTTON, &DraggableColorPicker::OnButtonClick, this);
}

void DraggableColorPicker::OnPress(wxMouseEvent& event)
{
    // Not skipped: the press and release decide between a drag and a click.
    // No toolkit capture: on GTK a captured native button gets neither the
    // motion nor the release, while the pointer grab X gives the pressed
    // window already sends it every pointer event until the release.
    press_ = event.GetPosition();
    dragging_ = false;
    pressed_ = true;
}

void DraggableColorPicker::OnMotion(wxMouseEvent& event)
{
    if (!event.LeftIsDown() || !pressed_ || dragging_)
        return;
    const wxPoint moved = event.GetPosition() - press_;
    if (std::abs(moved.x) <= 3 && std::abs(moved.y) <= 3)
        return;
    dragging_ = true;
    pressed_ = false;
    RunDrag();
}

void DraggableColorPicker::RunDrag()
{
    const wxColour colour = GetColour();
    wxTextDataObject data(ColorDragText(colour));
    ColorDragImageHelper swatch(this, colour);
    wxDropSource source(data, this);
    const ColorDragRunner runner = DragRunner();
    if (runner)
        runner(source);
    else
        source.DoDragDrop(wxDrag_CopyOnly);
}

void DraggableColorPicker::OnRelease(wxMouseEvent&)
{
    wxWindow* button = GetPickerCtrl();
    const bool pressed = pressed_;
    pressed_ = false;
    if (pressed && !dragging_) {
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    dragging_ = false;
}

void DraggableColorPicker::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    dragging_ = false;
    pressed_ = false;
}

void DraggableColorPicker::OnButtonClick(wxCommandEvent&)
{
    wxWindow* button = GetPickerCtrl();
    const ColorDialogOpener opener = DialogOpener();
    if (opener) {
        opener(button);
        return;
    }
    // The native colour button opens its dialog on its own "clicked" signal,
    // which the press handler kept from it.
    if (GtkWidget* widget = button->GetHandle(); widget && GTK_IS_BUTTON(widget))
        gtk_button_clicked(GTK_BUTTON(widget));
}

} // namespace PN
