#include "WinInterface/WinDocument.h"

#include "Engine/WaveViewEngine.h"
#include "SoundFile/SoundCacheFile.h"
#include "Utils/Assert.h"
#include "Utils/CrashState.h"
#include "Utils/DelayedCall.h"
#include "Utils/FileUtils.h"
#include "Utils/Gui/KeepRunningThroughDialog.h"
#include "Utils/GuileUtils/AddGuileImpl.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/Logging.h"
#include "Utils/SystemError.h"
#include "WinInterface/CloseAll.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/FileTypes.h"

#include <libguile.h>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <optional>
#include <utility>
#include <sys/stat.h>

wxIMPLEMENT_DYNAMIC_CLASS(PN::WinDocument, wxDocument);

namespace PN {

namespace {

std::string UTF8(const wxString& text) { return std::string(text.utf8_str()); }

// Modification time in seconds, as the framework keeps it; throws like FileSize.
int64_t FileModificationTime(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw SystemError("FileModificationTime, stat");
    return int64_t(info.st_mtime);
}

struct Family {
    std::string name;
    std::vector<std::string> paths;
};

// The scripts' "complete-family" reply: (name . (path ...)) makes a family;
// #f, '() and anything malformed leave the file single.
std::optional<Family> CompleteFamily(const std::string& path)
{
    ProtectedSCM reply = CallGuile<ProtectedSCM>("complete-family", path);
    if (reply.IsNull())
        return std::nullopt;
    std::optional<Family> family;
    bool malformed = false;
    WithGuile([&] {
        SCM value = reply.Get();
        if (scm_is_false(value) || scm_is_null(value))
            return;
        if (!scm_is_pair(value) || !scm_is_string(scm_car(value)) || scm_is_false(scm_list_p(scm_cdr(value)))) {
            malformed = true;
            return;
        }
        Family f;
        f.name = FromSCM<std::string>(scm_car(value));
        for (SCM rest = scm_cdr(value); scm_is_pair(rest); rest = scm_cdr(rest)) {
            if (!scm_is_string(scm_car(rest))) {
                malformed = true;
                return;
            }
            f.paths.push_back(FromSCM<std::string>(scm_car(rest)));
        }
        family = std::move(f);
    });
    if (malformed)
        PN_LOG_ERROR << "complete-family gave neither #f nor a name and paths for " << path;
    return family;
}

// A family's merge also fails on an empty list, unlike the multi-file loaders.
bool LoadMergeFiles(int number, const std::vector<std::string>& paths)
{
    ProtectedSCM reply = CallGuile<ProtectedSCM>("load-merge-files", number, paths);
    if (reply.IsNull())
        return false;
    bool ok = false;
    WithGuile([&] { ok = scm_is_true(reply.Get()) && !scm_is_null(reply.Get()); });
    return ok;
}

void ShowError(const wxString& text, wxWindow* parent)
{
    KeepRunningThroughDialog keep;
    wxMessageBox(text, wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(), wxOK | wxICON_ERROR, parent);
}

bool AskToLoadScript(const std::string& path)
{
    KeepRunningThroughDialog keep;
    wxMessageDialog dialog(nullptr,
                           wxString::FromUTF8("\"" + PathFileName(path) +
                                              "\" is a Scheme script. Loading it runs its code. Load it?"),
                           wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(),
                           wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    dialog.SetYesNoLabels("Load", "Cancel");
    return dialog.ShowModal() == wxID_YES;
}

} // namespace

WinDocument::WinDocument() : wxDocument(nullptr), number_(RegisterDocument(this))
{
    NoteDocumentCreated(this);
}

WinDocument::~WinDocument()
{
    Cleanup();
    UnregisterDocument(this, number_);
    NoteDocumentDestroyed(this);
}

void WinDocument::RecordFileState(const std::string& path)
{
    const int64_t size = FileSize(path);
    const int64_t time = FileModificationTime(path);
    fileSize_ = size;
    fileTime_ = time;
}

bool WinDocument::OnCreate(const wxString& path, long flags)
{
    try {
        return OnCreateImpl(path, flags);
    } catch (const std::exception& e) {
        ShowError("The file couldn't be opened: " + wxString::FromUTF8(e.what()), nullptr);
        return false;
    }
}

bool WinDocument::OnCreateImpl(const wxString& path, long flags)
{
    const std::string pathUTF8 = UTF8(path);
    PN_LOG_INFO << "WinDocument::OnCreate, this: " << static_cast<const void*>(this) << " path: " << pathUTF8
                << " flags: " << flags;
    const bool isNew = (flags & wxDOC_NEW) != 0;
    std::optional<Family> family;
    if (!isNew)
        family = CompleteFamily(pathUTF8);

    bool allocationFailed = false;
    std::string details;
    try {
        PN_ASSERT(!waveViewEngine_);
        waveViewEngine_ = std::make_unique<WaveViewEngine>(number_, isNew || family ? std::string() : pathUTF8);
        if (!isNew && !family)
            RecordFileState(pathUTF8);
    } catch (const std::exception& e) {
        PN_LOG_ERROR << "WinDocument::OnCreate, err: " << e.what();
        waveViewEngine_.reset();
        if (isNew)
            PN_LOG_ERROR << "could not create new document: " << e.what();
        else
            PN_LOG_ERROR << "could not load file '" << pathUTF8 << "': " << e.what();
        if (dynamic_cast<const CacheFileAllocationError*>(&e))
            allocationFailed = true;
        else
            details = e.what();
    }
    if (!waveViewEngine_) {
        wxString message = allocationFailed
                               ? wxString("The cache file could not be allocated. There may not be enough free "
                                          "space on your hard disk to load this file.")
                               : wxString("Couldn't open the file. It may be corrupt or a file format that "
                                          "Peltrane doesn't recognize.");
        // A missing file says so by name rather than by what the readers made of it.
        if (!allocationFailed && !isNew && !family && !PathExists(pathUTF8))
            details = "\"" + pathUTF8 + "\" does not exist.";
        if (!allocationFailed && !details.empty())
            message += "\n" + wxString::FromUTF8(details);
        const std::string caption = "The document \"" + PathFileName(pathUTF8) + "\" could not be opened";
        PN_LOG_INFO << caption << ": " << UTF8(message);
        KeepRunningThroughDialog keep;
        wxMessageDialog dialog(nullptr, message, wxString::FromUTF8(caption), wxOK);
        dialog.ShowModal();
        return false;
    }

    if (family) {
        if (!LoadMergeFiles(number_, family->paths))
            return false;
        SetTitle(wxString::FromUTF8(family->name));
        // Runs after the framework has named the document after the opened path.
        const int number = number_;
        const std::string name = ParentPath(pathUTF8) + "/" + family->name;
        MainThreadCaller().Call([number, name] {
            if (WinDocument* document = GetDocument(number); document)
                document->SetFilename(wxString::FromUTF8(name), true);
        });
    }

    if (!wxDocument::OnCreate(path, flags))
        return false;
    SetCurrentDocument(number_);
    return true;
}

bool WinDocument::LoadFamily(const std::vector<std::string>& paths, MultiFileBehavior behavior)
{
    const char* procedure = nullptr;
    switch (behavior) {
    case MultiFileBehavior::Merge: procedure = "load-merge-files"; break;
    case MultiFileBehavior::Append: procedure = "load-append-files"; break;
    case MultiFileBehavior::AppendMark: procedure = "load-append-files-mark"; break;
    case MultiFileBehavior::Individual: return false;
    }
    if (!procedure)
        return false;
    ProtectedSCM reply = CallGuile<ProtectedSCM>(procedure, number_, paths);
    if (reply.IsNull())
        return false;
    bool ok = false;
    WithGuile([&] { ok = scm_is_true(reply.Get()); });
    return ok;
}

bool WinDocument::DoSaveDocument(const wxString& path)
{
    const std::string pathUTF8 = UTF8(path);
    const std::string extension = LowercaseExtension(pathUTF8);
    std::string format;
    // The last matching row decides here, unlike the table's lookups.
    for (const FormatRow& row : FormatTable())
        if (row.second == extension)
            format = row.first;
    if (format.empty()) {
        PN_LOG_ERROR << "Unknown file format: ." << extension;
        ShowError(wxString::FromUTF8("Files can't be saved in the ." + extension + " file format."),
                  GetDocumentWindow());
        return false;
    }
    const bool exported = export_;
    export_ = false;
    if (saveInProgress_) {
        heldSavePath_ = pathUTF8;
        heldSaveExport_ = exported;
        return false;
    }
    // In progress before the scripts are asked: a save they refuse at once
    // reports its end (WasNotSaved) from inside the call.
    saveInProgress_ = true;
    closeRequestedWhileSaving_ = false;
    changesSaved_ = changes_;
    CallGuile("do-save-document", number_, pathUTF8, format, exported);
    // The scripts report the outcome later; the framework must change nothing now.
    return false;
}

void WinDocument::WasSaved(const std::string& path, bool exported)
{
    saveInProgress_ = false;
    const wxString wxPath = wxString::FromUTF8(path);
    if (GetDocumentTemplate() && GetDocumentTemplate()->FileMatchesTemplate(wxPath) && GetDocumentManager())
        GetDocumentManager()->AddFileToHistory(wxPath);
    if (!exported) {
        try {
            RecordFileState(path);
        } catch (const std::exception& e) {
            // A save whose file cannot be examined did not leave a usable file:
            // finish it as a failed one so that a waiting close-all ends too.
            PN_LOG_ERROR << "The saved file " << path << " cannot be examined: " << e.what();
            WasNotSaved();
            return;
        }
        // An edit made while the task wrote (an undo on the heels of the
        // save) is not in the file: the document stays modified.
        if (changes_ == changesSaved_)
            Modify(false);
        else
            PN_LOG_INFO << "Document " << number_ << " changed while it was saved to " << path
                        << "; it stays modified";
        SetTitle(wxFileNameFromPath(wxPath));
        SetFilename(wxPath, true);
        SetDocumentSaved(true);
    }
    if (waveViewEngine_)
        CallGuile("document-was-saved-notification", number_);
    // Only the save a close-all waits for moves it on; any other (an export
    // ending while the close-all's question is up) would ask about this
    // document again under that question.
    const bool closeAll = IsCloseAllWaitingForSaveOf(number_);
    // A close waiting for this save asks again about changes made since,
    // and that answer stands for a save held behind it too.
    if (closeRequestedWhileSaving_ || closeAll)
        heldSavePath_.clear();
    if (closeRequestedWhileSaving_) {
        // Destroys this document when the close succeeds.
        if (GetDocumentManager())
            GetDocumentManager()->CloseDocument(this, false);
        if (closeAll)
            ContinueCloseAll();
        return;
    }
    if (closeAll)
        ContinueCloseAll();
    else
        StartHeldSave();
}

void WinDocument::WasNotSaved()
{
    saveInProgress_ = false;
    // The failure is shown; a save held behind it would only fail again.
    heldSavePath_.clear();
    if (IsCloseAllWaitingForSaveOf(number_))
        AbandonCloseAll();
}

void WinDocument::StartHeldSave()
{
    if (heldSavePath_.empty())
        return;
    const std::string path = std::exchange(heldSavePath_, std::string());
    // A held save whose changes the finished one wrote after all has
    // nothing left to write.
    if (!heldSaveExport_ && !IsModified())
        return;
    export_ = heldSaveExport_;
    DoSaveDocument(wxString::FromUTF8(path));
}

void WinDocument::Modify(bool modified)
{
    if (modified)
        ++changes_;
    wxDocument::Modify(modified);
}

bool WinDocument::Close()
{
    // Closing now would abandon a save or export half written (an export
    // leaves nothing to ask about): the close waits for its end, as Quit
    // does, and WasSaved closes the document then.
    if (saveInProgress_) {
        PN_LOG_INFO << "Closing waits for the save of document " << number_;
        closeRequestedWhileSaving_ = true;
        return false;
    }
    const bool closed = wxDocument::Close();
    if (saveInProgress_)
        closeRequestedWhileSaving_ = true;
    return closed;
}

bool WinDocument::OnCloseDocument()
{
    // The manager closes the document and then its window's view closes it
    // again: the crash state counts it as closing once.
    if (!closingNoted_) {
        closingNoted_ = true;
        NoteDocumentClosing(this);
    }
    return wxDocument::OnCloseDocument();
}

bool WinDocument::Revert()
{
    reverting_ = true;
    const bool reverted = wxDocument::Revert();
    reverting_ = false;
    return reverted;
}

bool WinDocument::DoOpenDocument(const wxString& path)
{
    if (!reverting_)
        return true;
    const std::string pathUTF8 = UTF8(path);
    try {
        const int64_t size = FileSize(pathUTF8);
        const int64_t time = FileModificationTime(pathUTF8);
        if (path == GetFilename() && size == fileSize_ && time == fileTime_) {
            CallGuile("revert-document", number_);
            return true;
        }
        if (waveViewEngine_)
            waveViewEngine_->InsertSoundFile(pathUTF8, false);
        fileSize_ = size;
        fileTime_ = time;
        CallGuile("document-reverted", number_);
        return true;
    } catch (const std::exception& e) {
        ShowError("The file couldn't be reverted: " + wxString::FromUTF8(e.what()), GetDocumentWindow());
        return false;
    }
}

void WinDocument::Cleanup()
{
    if (waveViewEngine_) {
        if (waveViewEngine_->IsRecording())
            waveViewEngine_->StopRecording();
        waveViewEngine_->StopPlaying();
    }
    if (CurrentDocument() == this)
        SetCurrentDocument(0);
    CallGuile("document-closed", number_);
    waveViewEngine_.reset();
}

bool WinDocument::CanSaveInPlace() const
{
    const wxString name = GetFilename();
    if (name.empty())
        return true;
    const std::string extension = LowercaseExtension(UTF8(name));
    for (const FormatRow& row : FormatTable())
        if (row.second == extension)
            return true;
    return false;
}

std::string WinDocument::TypeName() const
{
    const wxString name = GetFilename();
    if (name.empty())
        return {};
    const std::string extension = LowercaseExtension(UTF8(name));
    for (const FormatRow& row : FormatTable())
        if (row.second == extension)
            return row.first;
    return {};
}

void WinDocument::SetSaveFormat(const std::string& format, bool refresh)
{
    if (!format.empty())
        saveFormat_ = format;
    if (refresh && refreshHook_)
        refreshHook_();
}

bool OpenDocumentFile(const std::string& given, OpenOrigin origin)
{
    // The document, its window and the recent list keep the path from the
    // root: a later run, or Open Recent, may work in another folder.
    const std::string path = AbsolutePath(given);
    if (path.empty()) {
        PN_LOG_ERROR << "\"" << given << "\" is not opened: the current folder cannot be read";
        return false;
    }
    if (LowercaseExtension(path) == "scm") {
        // A script from the command line, another process or a drop runs code
        // the user may not expect: only the scripts' own requests load unasked.
        if (origin != OpenOrigin::Scripts && !AskToLoadScript(path))
            return false;
        MainThreadCaller().Call(AddGuileImpl(&LoadSchemeFile, path));
        return false;
    }
    wxDocManager* manager = wxDocManager::GetDocumentManager();
    if (!manager)
        return false;
    return manager->CreateDocument(wxString::FromUTF8(path), 0) != nullptr;
}

} // namespace PN
