// Save As and export share one panel: the toolkit's save chooser with a
// "Select Format" button (the scripts' format menu) and a "Settings..."
// button that shows and edits the current format's settings. The panel's
// type and the document's selected save format follow each other both ways,
// and the name's extension follows the type.

#include "WinInterface/SavePanel.h"

#include "Corvel/Menus/WinMenu.h"
#include "Utils/FileUtils.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Logging.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/FileChooserControls.h"
#include "WinInterface/FileTypes.h"
#include "WinInterface/WinDocument.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filedlgcustomize.h>
#include <wx/msgdlg.h>

#include <sys/stat.h>

namespace PN {

namespace {

std::string UTF8(const wxString& text) { return std::string(text.utf8_str()); }

// The root item of the scripts' format menu, or null; Guile mode.
WinMenuItem* FormatMenu(int id, const std::string& selectedFormat, const std::string& typeName)
{
    SCM description = CallGuile<SCM>("make-save-format-menu", id, selectedFormat, typeName);
    try {
        return MakeMenuItem(description, 0);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "make-save-format-menu: " << e.what();
        return nullptr;
    }
}

void DisposeMenuItem(WinMenuItem* item)
{
    // Kept until a chosen entry's action, which may still be queued, has run.
    if (wxTheApp)
        wxTheApp->ScheduleForDestruction(item);
    else
        delete item;
}

std::string FormatOfRow(int index)
{
    const auto& table = FormatTable();
    if (index < 0 || size_t(index) >= table.size())
        return {};
    return table[size_t(index)].first;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

class SettingsButtonHook : public wxFileDialogCustomizeHook {
public:
    SettingsButtonHook(wxFileDialog* dialog, WinDocument* document) : dialog_(dialog), document_(document) {}

    void AddCustomControls(wxFileDialogCustomize& customizer) override
    {
        shownType_ = dialog_->GetFilterIndex();
        selectFormatButton_ = customizer.AddButton("Select Format");
        settingsButton_ = customizer.AddButton("Settings...");
        UpdateSettingsButtonLabel();
        selectFormatButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            // Over the panel itself: the document's window is disabled while
            // the panel is up, and a menu popped up over it takes no choice.
            WithGuile([&] {
                ShowFormatMenu(dialog_, document_->GetID(), document_->SaveFormat(), document_->TypeName());
            });
        });
        settingsButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            dialog_->Disable();
            OpenFormatSettings();
            dialog_->Enable();
            UpdateCustomControls();
        });
    }

    void UpdateCustomControls() override
    {
        FollowTypeWithName();
        document_->SetSaveFormat(PanelTypeName(), false);
        UpdateSettingsButtonLabel();
        UpdateSelectFormatButtonLabel();
    }

    // The refresh hook: the scripts chose a format while the panel is open.
    void SelectSaveFormatInDialog()
    {
        const std::string wanted = document_->SaveFormat();
        if (PanelTypeName() != wanted) {
            const auto& table = FormatTable();
            auto row = std::find_if(table.begin(), table.end(), [&](const FormatRow& r) { return r.first == wanted; });
            if (row == table.end())
                PN_LOG_ERROR << "Couldn't find format in list.";
            else
                dialog_->SetFilterIndex(int(row - table.begin()));
        }
        UpdateCustomControls();
        if (PanelTypeName() != document_->SaveFormat()) {
            wxMessageDialog box(nullptr,
                                "Something went wrong. The format you selected hasn't been taken into account. You "
                                "should select a new format from the \"Type\" box above and contact tech support if "
                                "the issue persists.",
                                "Error!", wxOK);
            box.ShowModal();
        }
    }

private:
    std::string PanelTypeName() const { return FormatOfRow(dialog_->GetFilterIndex()); }

    // A new type gives the name in the panel its extension: the file named
    // is the file written. A name ending in an extension of no format keeps
    // it, and the type's is added.
    void FollowTypeWithName()
    {
        const int index = dialog_->GetFilterIndex();
        if (index == shownType_)
            return;
        shownType_ = index;
        const auto& table = FormatTable();
        if (index < 0 || size_t(index) >= table.size())
            return;
        const std::string name = ChooserCurrentName(dialog_);
        if (name.empty())
            return;
        const std::string extension = LowercaseExtension(name);
        const std::string& wanted = table[size_t(index)].second;
        // Another extension of the same format (aif for AIFF) stays too.
        if (extension == wanted || FileFormatForExtension(extension) == table[size_t(index)].first)
            return;
        std::string base = name;
        if (!extension.empty() && !FileFormatForExtension(extension).empty())
            base.erase(base.size() - extension.size() - 1);
        if (!base.empty())
            SetChooserCurrentName(dialog_, base + "." + wanted);
    }

    // The toolkit offers no relabelling of its custom buttons: the real
    // buttons are found among the panel's windows while they still bear
    // their first labels, and kept.
    wxButton* SettingsButton()
    {
        if (!settingsWindow_)
            settingsWindow_ = FindChooserButton(dialog_, "Settings...");
        return settingsWindow_;
    }
    wxButton* SelectFormatButton()
    {
        if (!selectFormatWindow_)
            selectFormatWindow_ = FindChooserButton(dialog_, "Select Format");
        return selectFormatWindow_;
    }

    void UpdateSettingsButtonLabel()
    {
        const std::string type = PanelTypeName();
        if (type.empty())
            return;
        const std::string reply = CallGuile<std::string>("current-format-detailed", document_->GetID(), type);
        wxButton* button = SettingsButton();
        const bool noSettings = reply == "No Settings";
        settingsButton_->Enable(!noSettings);
        if (button) {
            button->Enable(!noSettings);
            button->SetLabel(noSettings || reply.empty() ? wxString("Settings...") : wxString::FromUTF8(reply));
        }
    }

    void UpdateSelectFormatButtonLabel()
    {
        wxButton* button = SelectFormatButton();
        std::string label;
        WithGuile([&] { label = SelectedFormatFromMenu(document_->GetID(), document_->SaveFormat(), document_->TypeName()); });
        if (button)
            button->SetLabel(wxString::FromUTF8(label));
    }

    void OpenFormatSettings()
    {
        const std::string type = PanelTypeName();
        if (!type.empty())
            CallGuile("edit-save-panel-format", document_->GetID(), type);
    }

    wxFileDialog* dialog_;
    WinDocument* document_;
    wxFileDialogButton* settingsButton_ = nullptr;
    wxFileDialogButton* selectFormatButton_ = nullptr;
    wxButton* settingsWindow_ = nullptr;
    wxButton* selectFormatWindow_ = nullptr;
    int shownType_ = -1;
};

bool AskToReplace(const std::string& path, wxWindow* parent, const wxString& title)
{
    wxMessageDialog box(parent,
                        wxString::FromUTF8("A file named \"" + PathFileName(path) +
                                           "\" already exists. Do you want to replace it?"),
                        title, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    box.SetYesNoLabels("Replace", "Cancel");
    return box.ShowModal() == wxID_YES;
}

} // namespace

void ShowFormatMenu(wxWindow* window, int id, const std::string& selectedFormat, const std::string& typeName)
{
    WinMenuItem* root = FormatMenu(id, selectedFormat, typeName);
    if (!root)
        return;
    if (WinMenu* menu = root->GetSubMenu(); menu && window) {
        InstallMenuOpenEventHandler(window);
        window->PopupMenu(menu);
    }
    DisposeMenuItem(root);
}

std::string SelectedFormatFromMenu(int id, const std::string& selectedFormat, const std::string& typeName)
{
    std::string label = "Select Format";
    WinMenuItem* root = FormatMenu(id, selectedFormat, typeName);
    if (!root)
        return label;
    if (WinMenu* menu = root->GetSubMenu()) {
        for (size_t i = 0; i < menu->GetMenuItemCount(); ++i) {
            auto* item = dynamic_cast<WinMenuItem*>(menu->FindItemByPosition(i));
            if (item && item->Checked()) {
                label = UTF8(item->GetItemLabelText());
                break;
            }
        }
    }
    delete root;
    return label;
}

bool WinDocument::SaveAs(bool exported)
{
    CallGuile("preparing-save-panel", number_);
    std::string exportExtension;
    std::string exportFormat;
    if (exported) {
        exportFormat = CallGuile<std::string>("preparing-export-panel", number_);
        if (!exportFormat.empty())
            exportExtension = ExtensionForFileFormat(exportFormat);
    }

    const std::string path = UTF8(GetFilename());
    wxDocTemplate* docTemplate = GetDocumentTemplate();
    wxString folder = docTemplate ? docTemplate->GetDirectory() : wxString();
    if (folder.empty())
        folder = wxString::FromUTF8(ParentPath(path));
    if (folder.empty() && GetDocumentManager())
        folder = GetDocumentManager()->GetLastDirectory();

    std::string filter;
    for (const FormatRow& row : FormatTable())
        filter += (filter.empty() ? "" : "|") + row.first + "|*." + row.second;

    std::string fileName = PathFileName(path);
    std::string extension = LowercaseExtension(path);
    if (!exportExtension.empty()) {
        std::string base = fileName;
        if (!FileFormatForExtension(extension).empty() && base.size() > extension.size())
            base.erase(base.size() - extension.size() - 1);
        if (!base.empty())
            fileName = base + "." + exportExtension;
        extension = exportExtension;
    }

    // The overwrite question is asked below, about the path that will be
    // written: the chooser's own asks about the name as typed. An export
    // says so: the document stays where it is.
    const wxString title = exported ? "Export" : "Save As";
    wxFileDialog dialog(GetDocumentWindow(), title, folder, wxString::FromUTF8(fileName), wxString::FromUTF8(filter),
                        wxFD_SAVE);
    if (!extension.empty())
        dialog.SetFilterIndexFromExt(wxString::FromUTF8(extension));
    else if (docTemplate)
        dialog.SetFilterIndexFromExt(docTemplate->GetDefaultExtension());

    SettingsButtonHook hook(&dialog, this);
    dialog.SetCustomizeHook(hook);
    saveFormat_ = exportExtension.empty() ? TypeName() : exportFormat;
    SetRefreshHook([&hook] { hook.SelectSaveFormatInDialog(); });
    // The chooser's type box changes without a selection change too.
    const unsigned long filterSignal = OnChooserFilterChanged(&dialog, [&hook] { hook.UpdateCustomControls(); });
    // Both go before the button hook does, whichever way this function ends.
    struct HookGuard {
        WinDocument* document;
        wxFileDialog* dialog;
        unsigned long filterSignal;
        ~HookGuard()
        {
            document->SetRefreshHook(nullptr);
            DisconnectChooserSignal(dialog, filterSignal);
        }
    } hookGuard{this, &dialog, filterSignal};

    if (dialog.ShowModal() != wxID_OK)
        return false;
    std::string chosen = UTF8(dialog.GetPath());
    if (chosen.empty())
        return false;
    const int filterIndex = dialog.GetFilterIndex();
    const auto& table = FormatTable();
    // No valid type: the path stays as typed. A typed extension of another
    // format offered here chooses that format (the save takes the format
    // from the extension): x.mp3 typed with M4A chosen is an MP3 file named
    // x.mp3, not x.mp3.m4a.
    const std::string typedExtension = LowercaseExtension(chosen);
    if (filterIndex >= 0 && size_t(filterIndex) < table.size() && FileFormatForExtension(typedExtension).empty()) {
        const std::string& selectedExtension = table[size_t(filterIndex)].second;
        if (typedExtension != selectedExtension)
            chosen += "." + selectedExtension;
    }
    if (const std::string named = FileFormatForExtension(LowercaseExtension(chosen)); !named.empty())
        SetSaveFormat(named, false);
    if (Exists(chosen) && !AskToReplace(chosen, GetDocumentWindow(), title))
        return false;
    export_ = exported;
    return OnSaveDocument(wxString::FromUTF8(chosen));
}

} // namespace PN
