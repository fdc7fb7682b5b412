// Thin bodies over the document registry, the documents, the document flow
// and the panels. A number that names no document (or 0 with none current)
// does nothing and answers the neutral value of the result.

#include "Win/WinDocumentProcedures.h"

#include "Engine/WaveViewEngine.h"
#include "Utils/DelayedCall.h"
#include "Utils/FileUtils.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/GuileUtils/SchemeProcedures.h"
#include "Utils/SystemError.h"
#include "Win/DocumentLaunch.h"
#include "Win/ProcessEntry.h"
#include "Win/SendArgsIPC.h"
#include "Win/UTF8Path.h"
#include "WinInterface/CloseAll.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/FileTypes.h"
#include "WinInterface/OpenPanel.h"
#include "WinInterface/WinDocument.h"

#include <libguile.h>

#include <wx/app.h>
#include <wx/docview.h>
#include <wx/toplevel.h>

#include <cstdlib>
#include <spawn.h>

// POSIX leaves it to the program to declare this variable. StartDetachedProcess hands it to
// posix_spawn so that the new process gets this one's environment.
extern char** environ;

namespace {

using PN::WinDocument;

// Callers here test the result for null; that test is what turns an unknown number into a no-op or
// a neutral answer.
WinDocument* Find(int number) { return PN::GetDocument(number); }

// `present` alone decides between a string and #f, so an empty text with `present` true reaches
// the script as "" and not as #f. The text has to be valid UTF-8.
SCM StringOrFalse(const std::string& text, bool present)
{
    return present ? scm_from_utf8_string(text.c_str()) : SCM_BOOL_F;
}

std::string PathOf(const WinDocument* document) { return PN::ToUTF8Path(document->GetFilename()); }

// Closes the documents first and the windows after them, because the documents may still have to
// ask about unsaved changes.
void quit_application()
{
    // With no main loop running there are no events to carry a prompt or a pending save, so the
    // process ends here with status 0 and asks nothing.
    if (!wxTheApp || !wxTheApp->IsMainLoopRunning())
        std::exit(0);
    // This call may return while a save is still under way. The function passed in runs only after
    // every document is closed, and a cancelled prompt drops it, which leaves the windows open.
    PN::CloseAllDocumentsThen([] {
        // A copy: closing a window takes it out of the toolkit's list.
        std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
        // The argument false lets a window refuse to close.
        for (wxWindow* window : windows)
            window->Close(false);
    });
}

// Unlike quitting, a restart never asks about unsaved changes: while there are some it does
// nothing, and the script gets no sign of that.
void restart_application()
{
    if (PN::HasUnsavedDocuments())
        return;
    // This only tells the loop to end and then returns, so the steps below still run in the old
    // process before it winds down.
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
    // The new process offers its (empty) list to a running instance: this
    // one must no longer answer, or the new one would hand over and end.
    PN::StopListeningForArguments();
    // Only the first argument is passed on, as the name the new process sees for itself. Documents
    // given on this process's command line are therefore not opened again.
    const std::vector<std::string> arguments = PN::CommandLineArguments();
    PN::StartDetachedProcess(arguments.empty() ? std::string("/proc/self/exe") : arguments.front());
}

bool has_unsaved_documents() { return PN::HasUnsavedDocuments(); }

void new_document() { PN::NewDocument(); }

void open_document_panel() { PN::RunOpenDialog(); }

void open_document_path(const char* path) { PN::OpenDocumentFile(path, PN::OpenOrigin::Scripts); }

void open_recent() { PN::OpenMostRecentDocument(); }

std::vector<std::string> recent_files() { return PN::RecentFiles(); }

// The list arrives as a raw SCM and is converted inside CatchSchemeError, because a Guile error
// leaves by a jump that would skip the destructors of the C++ objects built so far.
void set_recent_files(SCM paths)
{
    PN::SetRecentFiles(
        PN::CatchSchemeError([&] { return PN::FromSCM<std::vector<std::string>>(paths, 1, "set-recent-files"); }));
}

// Closing goes through the document manager, which also deletes the document and its views.
// Passing false lets the document ask about unsaved changes and stay open when the user cancels.
void close_document()
{
    WinDocument* document = PN::CurrentDocument();
    if (document && document->GetDocumentManager())
        document->GetDocumentManager()->CloseDocument(document, false);
}

void close_all_tabs(int) {}

void close_all_documents() {}

// False means either that the number names no document or that the document cannot be saved in
// place; a script cannot tell the two apart here.
bool can_save_document(int number)
{
    const WinDocument* document = Find(number);
    return document && document->CanSaveInPlace();
}

void save_document()
{
    if (WinDocument* document = PN::CurrentDocument())
        document->Save();
}

void save_document_as()
{
    if (WinDocument* document = PN::CurrentDocument())
        document->SaveAs(false);
}

void save_document_to()
{
    if (WinDocument* document = PN::CurrentDocument())
        document->SaveAs(true);
}

void save_all_documents()
{
    // Each document is looked up again: a save's panel may close others.
    for (int number : PN::DocumentIDs())
        if (WinDocument* document = Find(number))
            document->Save();
}

void revert_document_to_saved()
{
    if (WinDocument* document = PN::CurrentDocument())
        document->Revert();
}

void mark_document_dirty(int number, bool dirty)
{
    if (WinDocument* document = Find(number))
        document->Modify(dirty);
}

// An empty path marks the document as not saved but leaves its filename alone. After that
// document_file answers #f, while document_name still gives the last part of the old path.
void set_document_file(int number, const char* path)
{
    WinDocument* document = Find(number);
    if (!document)
        return;
    if (*path) {
        // Kept from the root, as every document's path is.
        document->SetFilename(wxString::FromUTF8(PN::AbsolutePath(path)), true);
        document->SetDocumentSaved(true);
    } else {
        document->SetDocumentSaved(false);
    }
}

// Having a filename is not enough: the document must also be marked as saved, or the answer is #f,
// just as for an unknown number.
SCM document_file(int number)
{
    const WinDocument* document = Find(number);
    if (!document || !document->GetDocumentSaved())
        return SCM_BOOL_F;
    return StringOrFalse(PathOf(document), true);
}

// Gives only the last part of the path, without asking whether the document was ever saved. An
// unknown number gives an empty string, since the result type has no room for #f.
std::string document_name(int number)
{
    const WinDocument* document = Find(number);
    return document ? PN::PathFileName(PathOf(document)) : std::string();
}

// The family name is the document's title, the same value set_document_family_name writes. It is
// copied into a std::string because the buffer from utf8_str is a temporary.
SCM document_family_name(int number)
{
    const WinDocument* document = Find(number);
    return document ? StringOrFalse(std::string(document->GetTitle().utf8_str()), true) : SCM_BOOL_F;
}

void set_document_family_name(int number, const char* name)
{
    if (WinDocument* document = Find(number))
        document->SetTitle(wxString::FromUTF8(name));
}

void set_document_type_name(int, const char*) {}

SCM document_type_name(int number)
{
    const WinDocument* document = Find(number);
    return document ? StringOrFalse(document->TypeName(), true) : SCM_BOOL_F;
}

// The path is made absolute while the call is being queued, not when it runs. With /tmp as the
// current folder, "a.wav" is stored as "/tmp/a.wav", whatever the folder is later. The queued call
// owns that copy, so the caller's pointer need not outlive this function.
void document_was_saved(int number, const char* path, bool exported)
{
    if (!Find(number))
        return;
    // Looked up again when the call runs: the document may be gone by then.
    // A relative name is the file the save wrote from the current folder.
    PN::MainThreadCaller().Call([number, path = PN::AbsolutePath(path), exported] {
        if (WinDocument* document = Find(number))
            document->WasSaved(path, exported);
    });
}

// Follows the same pattern as document_was_saved: an unknown number queues nothing, and the queued
// call captures the number instead of a pointer that could dangle.
void document_was_not_saved(int number)
{
    if (!Find(number))
        return;
    PN::MainThreadCaller().Call([number] {
        if (WinDocument* document = Find(number))
            document->WasNotSaved();
    });
}

bool document_save_in_progress(int number)
{
    const WinDocument* document = Find(number);
    return document && document->IsSaveInProgress();
}

void save_format_selected(int number, const char* format)
{
    if (WinDocument* document = Find(number))
        document->SetSaveFormat(format, true);
}

int count_documents() { return PN::CountDocuments(); }

std::vector<int> documents() { return PN::DocumentIDs(); }

// Answers the number of the new document, or 0 when nothing was copied. The copy takes over the
// state of the original's engine.
int duplicate_document()
{
    const WinDocument* current = PN::CurrentDocument();
    if (!current || !current->GetEngine())
        return 0;
    // The number is kept because `current` must not be used once CreateDocument has run.
    const int number = current->GetID();
    wxDocManager* manager = wxDocManager::GetDocumentManager();
    // The cast gives null both when no document was created and when the manager made one of
    // another class; the test below covers either case.
    auto* copy = manager ? dynamic_cast<WinDocument*>(manager->CreateDocument(wxString(), wxDOC_NEW)) : nullptr;
    // The new document became current; the original is found by its number.
    WinDocument* original = Find(number);
    if (!copy || !copy->GetEngine() || !original || !original->GetEngine())
        return 0;
    copy->GetEngine()->CopyStateFrom(*original->GetEngine());
    return copy->GetID();
}

} // namespace

namespace PN {

// `name` is only what the new process sees as its argument 0; it does not choose the program that
// is run.
void StartDetachedProcess(const std::string& name)
{
    // posix_spawn takes pointers to non-const characters but does not change them, hence the cast.
    // The closing null ends the argument list.
    char* const argv[] = {const_cast<char*>(name.c_str()), nullptr};
    pid_t child = 0;
    // The program's own path: /proc/self/exe names this very executable even
    // when the file was replaced since.
    const int rc = posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ);
    // posix_spawn returns its error number instead of setting errno, so the number is stored there
    // before the throw.
    if (rc != 0) {
        errno = rc;
        throw SystemError("StartDetachedProcess, posix_spawn");
    }
}

// A new script command needs a function above and a row here, since scripts reach these functions
// by the names in this table.
void RegisterWinDocumentSchemeProcedures()
{
    // "open-document" joins two functions under one name: the one without parameters shows the
    // panel, the one with a path opens that file. The table is static, so its rows stay valid
    // after this function returns.
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("quit-application", quit_application),
        PN_SCHEME_PROCEDURE("restart-application", restart_application),
        PN_SCHEME_PROCEDURE("has-unsaved-documents", has_unsaved_documents),
        PN_SCHEME_PROCEDURE("new-document", new_document),
        PN_SCHEME_DISPATCHER("open-document", "open_document", &open_document_panel, &open_document_path),
        PN_SCHEME_PROCEDURE("open-recent", open_recent),
        PN_SCHEME_PROCEDURE("recent-files", recent_files),
        PN_SCHEME_PROCEDURE("set-recent-files", set_recent_files),
        PN_SCHEME_PROCEDURE("close-document", close_document),
        PN_SCHEME_PROCEDURE("close-all-tabs", close_all_tabs),
        PN_SCHEME_PROCEDURE("close-all-documents", close_all_documents),
        PN_SCHEME_PROCEDURE("can-save-document", can_save_document),
        PN_SCHEME_PROCEDURE("save-document", save_document),
        PN_SCHEME_PROCEDURE("save-document-as", save_document_as),
        PN_SCHEME_PROCEDURE("save-document-to", save_document_to),
        PN_SCHEME_PROCEDURE("save-all-documents", save_all_documents),
        PN_SCHEME_PROCEDURE("revert-document-to-saved", revert_document_to_saved),
        PN_SCHEME_PROCEDURE("mark-document-dirty", mark_document_dirty),
        PN_SCHEME_PROCEDURE("set-document-file", set_document_file),
        PN_SCHEME_PROCEDURE("document-file", document_file),
        PN_SCHEME_PROCEDURE("document-name", document_name),
        PN_SCHEME_PROCEDURE("document-family-name", document_family_name),
        PN_SCHEME_PROCEDURE("set-document-family-name", set_document_family_name),
        PN_SCHEME_PROCEDURE("set-document-type-name", set_document_type_name),
        PN_SCHEME_PROCEDURE("document-type-name", document_type_name),
        PN_SCHEME_PROCEDURE("document-was-saved", document_was_saved),
        PN_SCHEME_PROCEDURE("document-was-not-saved", document_was_not_saved),
        PN_SCHEME_PROCEDURE("document-save-in-progress", document_save_in_progress),
        PN_SCHEME_PROCEDURE("save-format-selected", save_format_selected),
        PN_SCHEME_PROCEDURE("count-documents", count_documents),
        PN_SCHEME_PROCEDURE("documents", documents),
        PN_SCHEME_PROCEDURE("duplicate-document", duplicate_document),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
