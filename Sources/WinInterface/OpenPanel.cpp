/*
 * Runs the Open dialog and passes the chosen paths on to OpenFilesWithBehavior. The file filter is
 * built from the format table, and a customize hook adds the preview check box and the multi-file
 * choice. While the dialog is up, the hook compares the selection with the last one it saw and
 * replaces the preview when it differs. The hook copies the choice into a member when the controls
 * hand over their data, and RunOpenDialog reads it from there, stores it as the preference and
 * opens the files.
 */
#include "WinInterface/OpenPanel.h"

#include "AudioIO/SoundPlayer.h"
#include "SoundFile/ReadSoundFile.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"
#include "Utils/MCEnsemble.h"
#include "Utils/Preferences.h"
#include "WinInterface/FileChooserControls.h"
#include "WinInterface/FileTypes.h"
#include "WinInterface/MultiFileLoading.h"

#include <wx/docview.h>
#include <wx/filedlg.h>
#include <wx/filedlgcustomize.h>

#include <memory>

namespace PN {

namespace {

// The choice's entries after "Please Select...", in order.
constexpr MultiFileBehavior kChoiceBehaviors[] = {MultiFileBehavior::Individual, MultiFileBehavior::Merge,
                                                  MultiFileBehavior::Append, MultiFileBehavior::AppendMark};

// Builds wx's "description|pattern" pairs. Rows ("WAVE", "wav") and ("AIFF", "aif") give "All
// Audio Files|*.wav;*.aif|WAVE|*.wav|AIFF|*.aif|All files|*".
std::string OpenFilter()
{
    std::string all = "All Audio Files|";
    std::string each;
    bool first = true;
    for (const FormatRow& row : FormatTable()) {
        all += (first ? "*." : ";*.") + row.second;
        each += "|" + row.first + "|*." + row.second;
        first = false;
    }
    // Last, a way to any file: the readers know more kinds than the table names.
    return all + each + "|All files|*";
}

class AutoplayCustomizeHook : public wxFileDialogCustomizeHook {
public:
    // Only the pointer is kept, so the dialog has to outlive the hook.
    explicit AutoplayCustomizeHook(wxFileDialog* dialog) : dialog_(dialog) {}
    // The preview ends with the panel.
    ~AutoplayCustomizeHook() override { StopPreview(); }

    void AddCustomControls(wxFileDialogCustomize& customizer) override
    {
        wxFileDialogCheckBox* autoPlay = customizer.AddCheckBox("Auto play selected file");
        autoPlay->SetValue(GetSetting("auto-play-selected-files"));
        autoPlay->Bind(wxEVT_CHECKBOX, [this, autoPlay](wxCommandEvent&) { AutoPlayToggled(autoPlay->GetValue()); });

        const wxString entries[] = {"Please Select...", "Load Individual Files", "Merge Channels", "Append Files",
                                    "Append With Markers"};
        multiFileChoice_ = customizer.AddChoice(std::size(entries), entries);
        // Entry 0 is the prompt, so each behaviour sits one place after its index in
        // kChoiceBehaviors: Merge has index 1 and entry 2. Individual keeps the initial 1.
        int selection = 1;
        switch (MultiFileBehaviorPref()) {
        case MultiFileBehavior::Merge: selection = 2; break;
        case MultiFileBehavior::Append: selection = 3; break;
        case MultiFileBehavior::AppendMark: selection = 4; break;
        case MultiFileBehavior::Individual: break;
        }
        multiFileChoice_->SetSelection(selection);
        multiFileChoice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
            PN_LOG_DEBUG << "multiFileChoice_->GetSelection(): " << multiFileChoice_->GetSelection();
        });
    }

    void UpdateCustomControls() override
    {
        const std::string selected = ChooserSelectedFile(dialog_);
        // An update does not have to mean a new selection. Without this test, a repeated call
        // would restart the preview of the same file from the beginning.
        if (selected == lastSelectedPath_)
            return;
        // Remembered even when auto play is off, so that ticking the box can play the file already
        // selected.
        lastSelectedPath_ = selected;
        if (GetSetting("auto-play-selected-files"))
            PlaySelectedFile();
    }

    // The toolkit's custom controls are gone once the panel has closed: the
    // choice is read while it still stands.
    void TransferDataFromCustomControls() override
    {
        // Entry 3, for example, reads index 2 of kChoiceBehaviors and gives Append.
        const int selection = multiFileChoice_ ? multiFileChoice_->GetSelection() : wxNOT_FOUND;
        PN_ASSERT(wxNOT_FOUND != selection);
        // "Please Select..." and a missing selection load each file on its own.
        if (selection >= 1 && selection <= int(std::size(kChoiceBehaviors)))
            chosen_ = kChoiceBehaviors[selection - 1];
    }

    MultiFileBehavior ChosenBehavior() const { return chosen_; }

private:
    void AutoPlayToggled(bool on)
    {
        CallGuile("set-auto-play-selected-files", on);
        if (on)
            PlaySelectedFile();
        else
            StopPreview();
    }

    void StopPreview()
    {
        // There may be no player yet, or the last file may have failed to load; stopping is then a
        // no-op.
        if (player_)
            player_->Stop();
        player_.reset();
    }

    void PlaySelectedFile()
    {
        // The old preview ends before anything else, so an empty selection or an unreadable file
        // leaves silence and not the previous sound.
        StopPreview();
        if (lastSelectedPath_.empty())
            return;
        // A file that cannot be read or played is only logged, and the dialog stays usable. The
        // new player is stored after Play has returned, so an exception leaves player_ empty.
        try {
            SoundDataPtr data = ReadSoundFile(lastSelectedPath_);
            const SampleTime frames = data->MaxFrameCount();
            // The ranges cover the file from frame 0 to its longest channel's length, for example
            // Range(0, 48000) for 48000 frames. A file without frames gets an empty Ensemble in
            // place of a zero-length range.
            MCEnsemble ranges(data->ChannelCount(),
                              frames > 0 ? Ensemble::FromRanges({Range(0, frames)}) : Ensemble());
            auto player = std::make_unique<SoundPlayer>(true);
            player->SetData(data);
            // A null feeder: the player reads through a read-ahead of its own.
            player->Play(0, ranges, false, nullptr);
            player_ = std::move(player);
        } catch (const std::exception& e) {
            PN_LOG_ERROR << "couldn't start playing " << lastSelectedPath_ << ": " << e.what();
        }
    }

    wxFileDialog* dialog_;
    wxFileDialogChoice* multiFileChoice_ = nullptr;
    MultiFileBehavior chosen_ = MultiFileBehavior::Individual;
    std::unique_ptr<SoundPlayer> player_;
    std::string lastSelectedPath_;
};

} // namespace

void RunOpenDialog()
{
    wxDocManager* manager = wxDocManager::GetDocumentManager();
    wxFileDialog dialog(nullptr, "Open", manager ? manager->GetLastDirectory() : wxString(), wxString(),
                        wxString::FromUTF8(OpenFilter()), wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    std::vector<std::string> paths;
    MultiFileBehavior behavior = MultiFileBehavior::Individual;
    {
        // The hook lives in this inner block, so its destructor stops the preview before any
        // document is opened, and also on the early return after a cancel. It is destroyed before
        // the dialog it points to.
        AutoplayCustomizeHook hook(&dialog);
        dialog.SetCustomizeHook(hook);
        if (dialog.ShowModal() != wxID_OK)
            return;
        behavior = hook.ChosenBehavior();
        wxArrayString chosen;
        dialog.GetPaths(chosen);
        for (const wxString& path : chosen)
            paths.emplace_back(path.utf8_str());
    }
    if (paths.empty())
        return;
    // Saved after every accepted dialog with at least one path, even a single file, for which the
    // behaviour makes no difference. Cancelling leaves the preference as it was.
    SetPref("multi-file-behavior", GuileSymbol(MultiFileBehaviorKey(behavior)));
    OpenFilesWithBehavior(paths, behavior);
}

} // namespace PN
