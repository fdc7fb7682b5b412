#pragma once
// One open sound as a framework document. Its engine reads, edits and plays
// the sound; the document numbers itself in the registry, opens files and
// families of files through the engine, hands saves to the scripts (which
// report the outcome later), reverts, and closes once a pending save succeeds.
// Main thread only.

#include "AudioIO/AudioHW.h"
#include "WinInterface/MultiFileLoading.h"

#include <wx/docview.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PN {
class WaveViewEngine;

class WinDocument : public wxDocument {
public:
    WinDocument();
    ~WinDocument() override;

    bool Close() override;
    bool Revert() override;
    bool OnCloseDocument() override;
    bool OnCreate(const wxString& path, long flags) override;
    bool DoSaveDocument(const wxString& path) override;
    // Counts every change, so that a save knows whether the sound it wrote
    // is still the document's when it ends.
    void Modify(bool modified) override;
    bool DoOpenDocument(const wxString& path) override;

    bool OnCreateImpl(const wxString& path, long flags);
    // Hands the files to the scripts' loader of the behaviour ("load-merge-files",
    // "load-append-files", "load-append-files-mark"); false for individual and
    // when the scripts answer #f.
    bool LoadFamily(const std::vector<std::string>& paths, MultiFileBehavior behavior);
    // Save As (export off) or export through the save panel; false when the
    // panel was cancelled, and whenever the save went on to the scripts.
    bool SaveAs(bool exported);
    bool SaveAs() override { return SaveAs(false); }
    // The scripts' report of a finished save or export.
    void WasSaved(const std::string& path, bool exported);
    // The scripts' report of a failed or cancelled save.
    void WasNotSaved();
    bool IsSaveInProgress() const { return saveInProgress_; }
    void Cleanup();

    WaveViewEngine* GetEngine() const { return waveViewEngine_.get(); }
    int GetID() const { return number_; }
    bool CanSaveInPlace() const;
    std::string TypeName() const;
    void SetSaveFormat(const std::string& format, bool refresh);
    const std::string& SaveFormat() const { return saveFormat_; }
    void SetExport(bool exported) { export_ = exported; }
    void SetRefreshHook(std::function<void()> hook) { refreshHook_ = std::move(hook); }
    bool HasRefreshHook() const { return bool(refreshHook_); }
    bool IsExport() const { return export_; }

private:
    void RecordFileState(const std::string& path);
    void StartHeldSave();

    AudioHW::SpinnerToken spinner_{false};
    int number_;
    std::unique_ptr<WaveViewEngine> waveViewEngine_;
    bool saveInProgress_ = false;
    // Changes made, and their count when the running save took the sound.
    uint64_t changes_ = 0;
    uint64_t changesSaved_ = 0;
    // A save asked for while one runs: written once that one has ended, so
    // that two tasks never write one file and the newer sound lands last.
    std::string heldSavePath_;
    bool heldSaveExport_ = false;
    bool closeRequestedWhileSaving_ = false;
    bool reverting_ = false;
    bool export_ = false;
    bool closingNoted_ = false;
    int64_t fileSize_ = 0;
    int64_t fileTime_ = 0;
    std::string saveFormat_;
    std::function<void()> refreshHook_;

    wxDECLARE_DYNAMIC_CLASS(WinDocument);
};

// Where a path to open came from. A Scheme source from anywhere but the
// scripts is only run after the user agrees.
enum class OpenOrigin { Scripts, CommandLine, Drop };

// Opens one path as a document, a relative one taken against the current
// folder; a ".scm" file is loaded into the interpreter on a later pass
// instead (false).
bool OpenDocumentFile(const std::string& path, OpenOrigin origin);

} // namespace PN
