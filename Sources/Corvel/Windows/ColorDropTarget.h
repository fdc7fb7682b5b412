#pragma once
// Takes a colour dropped as text "red,green,blue" on a colour well; any other
// text is accepted by the drop and changes nothing. Main thread only.

#include <wx/dnd.h>

class wxColourPickerCtrl;

namespace PN {

class ColorDropTarget : public wxDropTarget {
public:
    explicit ColorDropTarget(wxColourPickerCtrl* picker); // not owned
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

private:
    wxColourPickerCtrl* picker_;
};

// Exactly three comma-separated numbers, each taken modulo 256, set the
// picker's colour and dispatch its event; true when they did.
bool ApplyColorText(wxColourPickerCtrl* picker, const wxString& text);

// The text a colour is dragged as: "%d,%d,%d".
wxString ColorDragText(const wxColour& colour);

} // namespace PN
