#pragma once
// What the toolkit's customisation of its GTK file chooser leaves out: the
// real controls behind the custom ones (to relabel a button) and a
// notification when the chooser's file type changes. Main thread only.

#include <functional>
#include <string>

class wxButton;
class wxChoice;
class wxFileDialog;
class wxString;
class wxWindow;

namespace PN {

// The custom button of the dialog labelled `label` now, or null.
wxButton* FindChooserButton(wxWindow* dialog, const wxString& label);
// The dialog's first custom choice, or null.
wxChoice* FindChooserChoice(wxWindow* dialog);

// The chooser's selected file (the first of several), read from the chooser
// itself: the toolkit's copy follows only the selections a preview reports.
std::string ChooserSelectedFile(wxFileDialog* dialog);

// The name typed in a save chooser's name field (UTF-8), and a new one for
// it; empty and nothing for a chooser that has no such field.
std::string ChooserCurrentName(wxFileDialog* dialog);
void SetChooserCurrentName(wxFileDialog* dialog, const std::string& name);

// Calls `changed` whenever the chooser's filter changes, until disconnected
// or the dialog goes; returns the connection (0: none).
unsigned long OnChooserFilterChanged(wxFileDialog* dialog, std::function<void()> changed);
void DisconnectChooserSignal(wxFileDialog* dialog, unsigned long connection);

} // namespace PN
