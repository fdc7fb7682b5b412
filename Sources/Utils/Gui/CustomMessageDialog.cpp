#include "Utils/Gui/CustomMessageDialog.h"
#include "Utils/Gui/MessageBox.h"

#include "Utils/CallWithdrawal.h"
#include "Utils/Logging.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

namespace PN {

// A caption but no system menu and no close box: the box ends only through
// one of its buttons (or by its owner).
constexpr long kMessageDialogStyle = wxCAPTION | wxCENTRE;

CustomMessageDialog::CustomMessageDialog(wxWindow* parent, const wxString& title, const wxString& message,
                                         const wxArrayString& buttonLabels, const wxString& artId,
                                         const wxString& checkBoxLabel)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, kMessageDialogStyle)
{
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    const wxSize iconSize = FromDIP(wxSize(48, 48));
    auto* icon = new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(artId, wxART_MESSAGE_BOX, iconSize));
    row->Add(icon, 0, wxALL | wxALIGN_CENTER_VERTICAL, FromDIP(20));
    auto* text = new wxStaticText(this, wxID_ANY, message);
    text->SetFont(text->GetFont().Scaled(1.2f)); // before wrapping: the wrap measures this font
    text->Wrap(FromDIP(400));
    row->Add(text, 1, wxALL | wxALIGN_CENTER_VERTICAL, FromDIP(20));
    mainSizer->Add(row, 1, wxEXPAND);

    mainSizer->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0, wxEXPAND);

    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    panel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    if (!checkBoxLabel.empty()) {
        checkBox_ = new wxCheckBox(panel, wxID_ANY, checkBoxLabel);
        bottom->Add(checkBox_, 0, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, FromDIP(15));
    } else {
        bottom->AddSpacer(FromDIP(15));
    }
    bottom->AddStretchSpacer();
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    for (size_t i = 0; i < buttonLabels.size(); ++i) {
        const int id = kFirstButtonId + static_cast<int>(i);
        auto* button = new wxButton(panel, id, buttonLabels[i]);
        button->Bind(wxEVT_BUTTON, &CustomMessageDialog::OnButton, this, id);
        buttons->Add(button, 0, wxALL, FromDIP(10));
    }
    bottom->Add(buttons, 0, wxALIGN_CENTER_VERTICAL);
    panel->SetSizer(bottom);
    mainSizer->Add(panel, 0, wxEXPAND);

    SetSizerAndFit(mainSizer);
    Centre(wxBOTH);

    // Without a close box, Escape is the way out without an answer; the
    // toolkit's own Escape handling needs a Cancel button, which labels
    // of the caller's choice never have.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && IsModal()) {
            result_ = -1;
            EndModal(wxID_CANCEL);
            return;
        }
        event.Skip();
    });
}

int CustomMessageDialog::ShowModal()
{
    result_ = -1;
    // Asked for a call whose poster may stop waiting (a remote request that
    // timed out): the box closes then, and a button pressed after that
    // answers nothing.
    const CallWithdrawalPtr withdrawal = CurrentCallWithdrawal();
    if (!withdrawal) {
        wxDialog::ShowModal();
        return result_;
    }
    if (withdrawal->IsWithdrawn())
        return -1;
    const int closer = withdrawal->AddCloser([this] {
        if (!IsModal())
            return;
        PN_LOG_INFO << "Withdrawn: \"" << GetTitle().utf8_string() << "\", its question no longer waits for an answer";
        result_ = -1;
        EndModal(wxID_CANCEL);
    });
    {
        // What the modal loop runs meanwhile is no part of the call.
        CallWithdrawalScope outside(nullptr);
        wxDialog::ShowModal();
    }
    withdrawal->RemoveCloser(closer);
    if (!withdrawal->Commit())
        return -1;
    return result_;
}

bool CustomMessageDialog::IsChecked() const
{
    return checkBox_ && checkBox_->GetValue();
}

void CustomMessageDialog::OnButton(wxCommandEvent& event)
{
    result_ = event.GetId() - kFirstButtonId;
    EndModal(wxID_OK);
}

int ShowMessageBox(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                   MessageBoxIcon icon)
{
    wxArrayString labels;
    for (const std::string& button : buttons)
        labels.Add(wxString::FromUTF8(button));
    CustomMessageDialog box(nullptr, wxString::FromUTF8(title), wxString::FromUTF8(message), labels,
                            icon == MessageBoxIcon::Error ? wxART_ERROR : wxART_INFORMATION, wxString());
    return box.ShowModal();
}

} // namespace PN
