#include "Win/DocumentLaunch.h"

#include "SoundFile/ReadDamage.h"
#include "Utils/DelayedCall.h"
#include "Utils/FileUtils.h"
#include "Utils/Gui/KeepRunningThroughDialog.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"
#include "Utils/TextEncoding.h"
#include "Win/ProcessEntry.h"
#include "Win/SchemeUrl.h"
#include "Win/Startup.h"
#include "Win/UTF8Path.h"
#include "Win/UpdateChecker.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/FileTypes.h"
#include "WinInterface/MyDocManager.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"

#include <glib.h>
#include <libguile.h>
#include <wx/docview.h>
#include <wx/filehistory.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/msgdlg.h>

namespace PN {

namespace {

bool gReady = false;

// What killed runs left in the sessions folder goes once the loop first has
// nothing to do, so after the first window is up: the removal may wait on
// the disk, and nothing before the first frame needs it. Every window start
// gets to it; a script or batch run never removed them.
void RemoveDeadSessionsOnceIdle()
{
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            const auto report = CatchGuileErrorsInGuile([] {
                // Scripts of a test's own may lack it.
                if (scm_is_true(scm_defined_p(scm_from_utf8_symbol("remove-dead-sessions"), SCM_UNDEFINED)))
                    scm_call_0(LookupSCMValue("remove-dead-sessions"));
            });
            if (report)
                PN_LOG_WARN << "Dead session folders stay: " << *report;
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

std::vector<std::vector<std::string>> gPending;
wxClassInfo* gViewClass = nullptr;

wxClassInfo* ViewClass()
{
    if (!gViewClass)
        gViewClass = wxClassInfo::FindClass("PN::WinDocumentView");
    static bool reported = false;
    if (!gViewClass && !reported) {
        PN_LOG_ERROR << "No document window class is linked in: documents cannot open.";
        reported = true;
    }
    return gViewClass;
}

void MakeTemplate(wxDocManager* manager, const std::string& description, const std::string& filter,
                  const std::string& extension)
{
    // Owned by the manager, which deletes its templates.
    new wxDocTemplate(manager, wxString::FromUTF8(description), wxString::FromUTF8(filter), wxString(),
                      wxString::FromUTF8(extension), "Audio Doc", "Audio View", CLASSINFO(WinDocument),
                      ViewClass(), wxTEMPLATE_VISIBLE);
}

void MakeTemplates(wxDocManager* manager, const std::vector<FormatRow>& rows)
{
    std::string filter;
    for (const FormatRow& row : rows)
        filter += (filter.empty() ? "*." : ";*.") + row.second;
    MakeTemplate(manager, "All Audio Files", filter, "wav");
    for (const FormatRow& row : rows)
        MakeTemplate(manager, row.first, "*." + row.second, row.second);
}

std::string LocalPathOfFileURL(const std::string& url)
{
    return ToUTF8Path(wxFileName::URLToFileName(wxString::FromUTF8(url)).GetFullPath());
}

bool IsOption(const std::string& argument)
{
    return argument.size() > 2 && argument.compare(0, 2, "--") == 0;
}

// The file system takes any bytes for a name, the rest of the program (the
// toolkit, the scripts, the recent list) UTF-8 only: such a file is refused
// by name, its stray bytes shown as escapes, rather than dropped unseen.
void RefuseNameThatIsNotUTF8(const std::string& path)
{
    const std::string shown = EscapedUTF8(path);
    const std::string caption = "The document \"" + EscapedUTF8(PathFileName(path)) + "\" could not be opened";
    const std::string message = "Its name is not UTF-8 text, which Peltrane needs for the names of the files it "
                                "opens. Rename the file and open it again:\n" + shown;
    PN_LOG_ERROR << caption << ": " << message;
    KeepRunningThroughDialog keep;
    wxMessageDialog dialog(nullptr, wxString::FromUTF8(message), wxString::FromUTF8(caption), wxOK | wxICON_ERROR);
    dialog.ShowModal();
}

std::string LoggedList(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments)
        text += " [" + argument + "]";
    return text;
}

} // namespace

int WinDocumentInit()
{
    PN_LOG_INFO << "WinDocumentInit";
    wxInitAllImageHandlers();
    // A second start of the flow (tests) begins with a framework of its own.
    delete wxDocManager::GetDocumentManager();
    new MyDocManager;

    const auto report = CatchGuileErrorsInGuile([] { scm_call_0(LookupSCMValue("on-launch")); });
    if (report)
        ShowInitializationError(*report);
    RemoveDeadSessionsOnceIdle();

    std::vector<FormatRow> rows = CallGuile<std::vector<FormatRow>>("get-format-names-and-extensions");
    SetFormatTable(rows);
    MakeTemplates(wxDocManager::GetDocumentManager(), FormatTable());

    // Damage found while a file is decoded (on any thread) is shown in the
    // document's window; a script or batch run, which never gets here,
    // writes it to the standard error.
    SetReadDamageHook([](const std::string& path, const std::string& text) {
        MainThreadCaller().Call([path, text] { CallGuile("notify-file-damaged", path, text); });
    });
    MainThreadCaller().Call([] { CheckNeedsOpenDocument(); });
    InitUpdateChecker();

    auto pending = std::move(gPending);
    gPending.clear();
    for (const auto& arguments : pending)
        OpenFilesFromArgs(arguments);
    gReady = true;
    return 0;
}

bool WinDocumentInitDone() { return gReady; }

void ReceiveArguments(const std::vector<std::string>& arguments)
{
    PN_LOG_INFO << "arguments received:" << LoggedList(arguments);
    if (gReady)
        OpenFilesFromArgs(arguments);
    else
        gPending.push_back(arguments);
}

std::vector<std::vector<std::string>> PendingArgumentLists() { return gPending; }

void CheckNeedsOpenDocument()
{
    if (CountDocuments() > 0)
        return;
    if (OpenFilesFromArgs(CommandLineArguments()))
        return;
    if (CallGuile<bool>("should-open-last-document")) {
        if (!OpenMostRecentDocument())
            NewDocument();
        return;
    }
    if (CallGuile<bool>("should-open-untitled-document"))
        NewDocument();
}

bool OpenFilesFromArgs(const std::vector<std::string>& arguments)
{
    bool opened = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (HandleSchemeUrl(argument))
            continue;
        // Only options are skipped: the value after one is an operand like any other.
        if (IsOption(argument))
            continue;
        if (!IsValidUTF8(argument)) {
            const std::string absolute = AbsolutePath(argument);
            RefuseNameThatIsNotUTF8(absolute.empty() ? argument : absolute);
            continue;
        }
        // The desktop hands files over as file: URLs (the desktop entry's %U).
        const std::string path = AbsolutePath(OnDiskPathSpelling(
            argument.compare(0, 7, "file://") == 0 ? LocalPathOfFileURL(argument) : argument));
        if (path.empty()) {
            PN_LOG_ERROR << "\"" << argument << "\" is not opened: the current folder cannot be read";
            continue;
        }
        const std::string extension = LowercaseExtension(path);
        if (extension == "pnbatch")
            CallGuile("install-batch", path);
        else if (extension == "stack")
            CallGuile("install-effect-stack", path);
        else if (OpenDocumentFile(path, OpenOrigin::CommandLine))
            opened = true;
    }
    return opened;
}

std::optional<std::vector<std::string>> ArgumentsWithAbsolutePaths(const std::vector<std::string>& arguments)
{
    std::vector<std::string> absolute = arguments;
    for (size_t i = 1; i < absolute.size(); ++i) {
        std::string& argument = absolute[i];
        if (argument.empty() || IsSchemeUrl(argument) || IsOption(argument) || argument.compare(0, 7, "file://") == 0 ||
            IsAbsolutePath(argument))
            continue;
        argument = AbsolutePath(argument);
        if (argument.empty())
            return std::nullopt;
    }
    return absolute;
}

std::string OnDiskPathSpelling(const std::string& path) { return path; }

bool OpenMostRecentDocument()
{
    wxDocManager* manager = wxDocManager::GetDocumentManager();
    if (!manager || !manager->GetFileHistory())
        return false;
    for (const std::string& path : RecentFiles()) {
        const wxString wxPath = wxString::FromUTF8(path);
        if (!IsRegularFile(path) || manager->FindDocumentByPath(wxPath))
            continue;
        if (manager->CreateDocument(wxPath, 0))
            return true;
    }
    return false;
}

void NewDocument()
{
    if (wxDocManager* manager = wxDocManager::GetDocumentManager())
        manager->CreateDocument(wxString(), wxDOC_NEW);
}

std::vector<std::string> RecentFiles()
{
    std::vector<std::string> paths;
    wxDocManager* manager = wxDocManager::GetDocumentManager();
    wxFileHistory* history = manager ? manager->GetFileHistory() : nullptr;
    if (!history)
        return paths;
    for (size_t i = 0; i < history->GetCount(); ++i)
        paths.push_back(ToUTF8Path(history->GetHistoryFile(i)));
    return paths;
}

void SetRecentFiles(const std::vector<std::string>& paths)
{
    wxDocManager* manager = wxDocManager::GetDocumentManager();
    wxFileHistory* history = manager ? manager->GetFileHistory() : nullptr;
    if (!history)
        return;
    while (history->GetCount() > 0)
        history->RemoveFileFromHistory(0);
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        if (!IsAbsolutePath(*it)) {
            PN_LOG_WARN << "a recent file without its folder is left out: " << *it;
            continue;
        }
        history->AddFileToHistory(wxString::FromUTF8(*it));
    }
}

wxWindow* DocumentFrame(int number)
{
    WinDocumentView* view = GetWinDocumentView(GetDocument(number));
    return view ? view->GetFrame() : nullptr;
}

void SetDocumentViewClass(wxClassInfo* viewClass) { gViewClass = viewClass; }

void ResetDocumentFlow()
{
    gReady = false;
    gPending.clear();
    delete wxDocManager::GetDocumentManager();
}

} // namespace PN
