/*
 * Runs documents through a live wx document manager with nobody at the screen. The first set-up
 * defines the recording Scheme procedures and creates the manager and its template, which last for
 * the whole process. Opening, making or closing a document goes through that manager and then
 * settles the loop, so that queued events have run before a test looks at the result. Modal boxes
 * end up in one process-wide hook, whose answers and list of shown boxes are emptied before each
 * test.
 */
#include "WinInterface/Documents/support/DocumentFixture.h"

#include "Engine/Gui/support/EngineCanvas.h"
#include "FileFormats/RegisterFileFormats.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "WinInterface/CloseAll.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/FileTypes.h"
#include "WinInterface/MyDocManager.h"
#include "WinInterface/WinDocument.h"

#include <libguile.h>

#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>


wxIMPLEMENT_DYNAMIC_CLASS(PNTest::TestDocumentView, PN::WinDocumentView);

namespace PNTest {

namespace {

class BoxAnswers : public wxModalDialogHook {
public:
    // wx calls this before showing a modal dialog: wxID_NONE lets the dialog appear, while another
    // value becomes the result of ShowModal with nothing shown.
    int Enter(wxDialog* dialog) override
    {
        // File panels are shown and answered by the panel tests' own hook.
        if (dynamic_cast<wxFileDialog*>(dialog))
            return wxID_NONE;
        ShownBox box{std::string(dialog->GetTitle().utf8_str()), {}};
        if (auto* message = dynamic_cast<wxMessageDialogBase*>(dialog))
            box.message = std::string(message->GetMessage().utf8_str());
        shown.push_back(box);
        // The action is moved out and the member cleared before the call, so a second box raised
        // by the action does not run it again, and the action may set a new one for a later box.
        if (std::function<void()> asked = std::move(whileAsked)) {
            whileAsked = nullptr;
            asked();
        }
        if (answers.empty())
            return wxID_OK;
        int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<int> answers;
    std::vector<ShownBox> shown;
    std::function<void()> whileAsked;
};

BoxAnswers& Hook()
{
    // Registered on first use and never deleted, so the hook stays in place for the rest of the
    // process.
    static auto* hook = [] {
        auto* h = new BoxAnswers;
        h->Register();
        return h;
    }();
    return *hook;
}

const char* const kRecorded[] = {"current-document-changed", "document-closed", "do-save-document",
                                 "document-was-saved-notification", "revert-document", "document-reverted"};
// The second string is Scheme source pasted in as the reply. The first pair yields (define
// (complete-family . args) (engine-record! "complete-family" args) (engine-reply "complete-family"
// #f)), and the last call gives the procedure its value.
const char* const kReplies[][2] = {{"complete-family", "#f"}, {"load-merge-files", "#t"}, {"get-default-type", "\"WAV\""}};

} // namespace

bool TestDocumentView::OnCreate(wxDocument* document, long flags)
{
    // Calls wxView's version by name, so an override in WinDocumentView is bypassed and this class
    // makes the frame itself.
    if (!wxView::OnCreate(document, flags))
        return false;
    auto* frame = new wxFrame(nullptr, wxID_ANY, document->GetUserReadableName(), wxPoint(40, 40), wxSize(320, 200));
    SetFrame(frame);
    frame->Show();
    return true;
}

bool TestDocumentView::OnClose(bool deleteWindow)
{
    // The manager has closed the document already; only the window goes here.
    // As a document window does: the scripts' frames move on before this one goes.
    if (auto* document = dynamic_cast<PN::WinDocument*>(GetDocument()))
        PN::ReparentFloatingWindows(-document->GetID());
    if (deleteWindow && GetFrame()) {
        // Destroy on a top-level window is deferred to the loop, so the view drops its pointer at
        // once.
        GetFrame()->Destroy();
        SetFrame(nullptr);
    }
    return true;
}

wxClassInfo* DocumentTest::ViewClass() const { return CLASSINFO(TestDocumentView); }

void DocumentTest::SetUp()
{
    PN::RegisterFileFormats();
    DefineWaveViewProcedures(scheme_);
    // The static initializer runs once per process, so the ViewClass of the first fixture set up
    // decides the template for all later tests.
    static bool defined = [this] {
        std::string code;
        for (const char* name : kRecorded)
            code += std::string("(define (") + name + " . args) (engine-record! \"" + name + "\" args))\n";
        for (const auto& reply : kReplies)
            code += std::string("(define (") + reply[0] + " . args) (engine-record! \"" + reply[0] +
                    "\" args) (engine-reply \"" + reply[0] + "\" " + reply[1] + "))\n";
        PN::WithGuile([&] { scm_c_eval_string(code.c_str()); });
        auto* manager = new PN::MyDocManager;
        wxClassInfo* view = ViewClass();
        // The template adds itself to the manager, which then owns it.
        new wxDocTemplate(manager, "Audio", "*.*", "", "wav", "WinDocument", view->GetClassName(),
                          CLASSINFO(PN::WinDocument), view);
        return true;
    }();
    (void)defined;
    PN::SetFormatTable({{"WAV", "wav"}, {"AIFF", "aif"}, {"AIFF", "aiff"}, {"FLAC", "flac"}});
    Hook().answers.clear();
    Hook().shown.clear();
}

void DocumentTest::TearDown()
{
    // Forced, so that a document refusing to close cannot leak into the next test.
    if (auto* manager = wxDocManager::GetDocumentManager())
        manager->CloseDocuments(true);
    loop_->Settle();
    PN::SetCloseAllHooks({});
}

void DocumentTest::Answer(std::vector<int> answers)
{
    // Replaces answers left over from an earlier call instead of adding to them.
    Hook().answers.assign(answers.begin(), answers.end());
}

void DocumentTest::WhileAsked(std::function<void()> action)
{
    Hook().whileAsked = std::move(action);
}

std::vector<ShownBox> DocumentTest::Boxes() const { return Hook().shown; }

PN::WinDocument* DocumentTest::Open(const std::string& path)
{
    // A failed open gives null, which the cast passes on, so callers must check the result.
    wxDocument* document = wxDocManager::GetDocumentManager()->CreateDocument(wxString::FromUTF8(path), 0);
    loop_->Settle();
    return dynamic_cast<PN::WinDocument*>(document);
}

PN::WinDocument* DocumentTest::New()
{
    wxDocument* document = wxDocManager::GetDocumentManager()->CreateDocument(wxString(), wxDOC_NEW);
    loop_->Settle();
    return dynamic_cast<PN::WinDocument*>(document);
}

void DocumentTest::Close(PN::WinDocument* document)
{
    // The manager deletes the document, so the pointer is dead after this call.
    wxDocManager::GetDocumentManager()->CloseDocument(document, true);
    loop_->Settle();
}

} // namespace PNTest
