/*
 * Turns text dropped on a colour picker into its colour: OnData fetches the drop into the text
 * object created in the constructor, and ApplyColorText parses it, sets the picker and dispatches
 * the picker's event. ColorDragText writes the form that ApplyColorText reads.
 */
#include "Corvel/Windows/ColorDropTarget.h"

#include "Corvel/Dispatch.h"

#include <wx/clrpicker.h>
#include <wx/dataobj.h>
#include <wx/tokenzr.h>

#include <cstdlib>
#include <vector>

namespace PN {

ColorDropTarget::ColorDropTarget(wxColourPickerCtrl* picker) : wxDropTarget(new wxTextDataObject), picker_(picker)
{
}

wxDragResult ColorDropTarget::OnDragOver(wxCoord, wxCoord, wxDragResult)
{
    return wxDragCopy;
}

wxDragResult ColorDropTarget::OnData(wxCoord, wxCoord, wxDragResult)
{
    if (!GetData())
        return wxDragNone;
    ApplyColorText(picker_, static_cast<wxTextDataObject*>(GetDataObject())->GetText());
    return wxDragCopy;
}

bool ApplyColorText(wxColourPickerCtrl* picker, const wxString& text)
{
    std::vector<wxString> tokens;
    wxStringTokenizer tokenizer(text, ",");
    while (tokenizer.HasMoreTokens())
        tokens.push_back(tokenizer.GetNextToken());
    // Empty fields between commas count: "1,,3" passes with 0 in the middle.
    if (tokens.size() != 3)
        return false;
    unsigned char components[3];
    // Text that is no number gives 0, so "300,-1,x" becomes 44, 255, 0.
    for (int i = 0; i < 3; ++i)
        components[i] = static_cast<unsigned char>(std::strtol(tokens[i].utf8_str(), nullptr, 10) & 0xFF);
    picker->SetColour(wxColour(components[0], components[1], components[2]));
    DispatchViewEvent(picker);
    return true;
}

wxString ColorDragText(const wxColour& colour)
{
    return wxString::Format("%d,%d,%d", colour.Red(), colour.Green(), colour.Blue());
}

} // namespace PN
