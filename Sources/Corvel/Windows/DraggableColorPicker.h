#pragma once
// The scripts' colour well: a colour picker whose colour can be dragged away
// as text "red,green,blue" (to another well, or anywhere text is taken) and
// which takes such a drop itself. A plain click opens the colour dialog.
// Main thread only.

#include <wx/clrpicker.h>
#include <wx/dnd.h>

#include <functional>

class wxMouseEvent;
class wxMouseCaptureLostEvent;

namespace PN {

class DraggableColorPicker : public wxColourPickerCtrl {
public:
    DraggableColorPicker(wxWindow* parent, const wxPoint& position);

private:
    void OnPress(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnRelease(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnButtonClick(wxCommandEvent& event);
    void RunDrag();

    wxPoint press_; // in the picker button's coordinates
    bool dragging_ = false;
    bool pressed_ = false; // a press whose release is still to come
};

// Runs a colour drag's drop source (by default its own modal drag loop,
// copy only). Replaceable, so that tests see the drag without a pointer; an
// empty function puts back the default.
using ColorDragRunner = std::function<wxDragResult(wxDropSource& source)>;
void SetColorDragRunner(ColorDragRunner runner);

// Opens the colour dialog of a picker's button, as a click on it does.
// Replaceable for the same reason.
using ColorDialogOpener = std::function<void(wxWindow* button)>;
void SetColorDialogOpener(ColorDialogOpener opener);

} // namespace PN
