#pragma once
// The program's own message box: an icon, a title, a wrapped message, any
// number of freely labelled buttons and an optional check box.
//
//   PN::CustomMessageDialog box(parent, "Peltrane", text, buttons, wxART_ERROR, "Don't ask again");
//   int pressed = box.ShowModal();    // index into `buttons`, -1 when none was pressed
//   bool dontAsk = box.IsChecked();
//
// Run it on the main thread, outside Guile mode.

#include <wx/dialog.h>

class wxCheckBox;

namespace PN {

class CustomMessageDialog : public wxDialog {
public:
    // Button i gets the id kFirstButtonId + i. An empty check-box label means no check box.
    static constexpr int kFirstButtonId = 1000;

    CustomMessageDialog(wxWindow* parent, const wxString& title, const wxString& message,
                        const wxArrayString& buttonLabels, const wxString& artId,
                        const wxString& checkBoxLabel);

    // The 0-based index of the pressed button, or -1 when the dialog ended
    // without one. Each call starts again from -1.
    int ShowModal() override;

    // The check box's state; false when there is none.
    bool IsChecked() const;

    void OnButton(wxCommandEvent& event);

private:
    int result_ = -1;
    wxCheckBox* checkBox_ = nullptr; // owned by the window tree
};

} // namespace PN
