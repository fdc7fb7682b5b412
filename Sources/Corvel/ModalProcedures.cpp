// The scripts' modal runs, sheets and screenshots of windows.

#include "Corvel/CorvelSchemeTypes.h"
#include "Corvel/DeferredWindowCalls.h"
#include "Corvel/WindowScreenshot.h"
#include "Corvel/Windows/CorvelFrame.h"
#include "Corvel/Windows/DialogPlacement.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <wx/dialog.h>

#include <mutex>

namespace PN {
namespace {

// The dialog of a modal run; a live window that is no dialog is reported and
// gets no run. A window already gone is no fault: a script may well end a run
// whose dialog the user closed meanwhile.
wxDialog* ModalDialog(const window& w, const char* function, int line)
{
    wxWindow* win = w.wx();
    if (!win)
        return nullptr;
    auto* dlg = dynamic_cast<wxDialog*>(win);
    if (!dlg)
        Assertion("dlg", __FILE__, line, function);
    return dlg;
}

bool window_run_modal(Self<window> self)
{
    // The run is over at once when there is nothing to run: callers wait on
    // the answer only to know that the run has ended.
    wxDialog* dlg = ModalDialog(*self, "bool window::run_modal()", __LINE__);
    if (!dlg)
        return true;
    // The scripts size the dialog before its controls settle, and it was
    // placed when it was made, at its first size.
    if (!dlg->IsShown())
        FitAndCentreDialog(dlg);
    // Other threads may enter Guile meanwhile, and the loop's event handlers
    // enter it themselves for their calls into the scripts.
    WithoutGuile([dlg] { dlg->ShowModal(); });
    return true;
}

void window_end_modal(Self<window> self)
{
    wxDialog* dlg = ModalDialog(*self, "void window::end_modal()", __LINE__);
    if (!dlg)
        return;
    if (dlg->IsModal())
        dlg->EndModal(0);
    // The delegate may refuse the close: the dialog then stays, hidden.
    PostDeferredClose(dlg);
}

void window_run_modal_sheet(Self<window> self, window sheet)
{
    wxWindow* parent = self->wx();
    wxWindow* s = sheet.wx();
    if (!parent || !s)
        return;
    if (auto* frame = dynamic_cast<CorvelFrame*>(s))
        frame->SetSheet(true);
    ReparentTopLevel(s, parent);
    s->SetWindowStyleFlag(s->GetWindowStyleFlag() & ~long(wxCLOSE_BOX | wxSYSTEM_MENU));
    const wxRect over = parent->GetRect();
    const wxSize extent = s->GetSize();
    s->Move(over.x + (over.width - extent.x) / 2, over.y + (over.height - extent.y) / 2);
    s->Show();
    parent->Enable(false);
}

void window_end_modal_sheet(Self<window> self)
{
    wxWindow* s = self->wx();
    if (!s)
        return;
    if (wxWindow* parent = s->GetParent())
        parent->Enable(true);
    s->Close(false);
}

bool window_save_screenshot(Self<window> self, const char* path)
{
    return SaveWindowScreenshot(self->wx(), path);
}

} // namespace

void RegisterModalSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("window-save-screenshot", window_save_screenshot),
        PN_SCHEME_PROCEDURE("window-run-modal", window_run_modal),
        PN_SCHEME_PROCEDURE("window-end-modal", window_end_modal),
        PN_SCHEME_PROCEDURE("window-run-modal-sheet", window_run_modal_sheet),
        PN_SCHEME_PROCEDURE("window-end-modal-sheet", window_end_modal_sheet),
    };
    static std::once_flag once;
    std::call_once(once, [] { AddSchemeProcedures(procedures); });
}

} // namespace PN
