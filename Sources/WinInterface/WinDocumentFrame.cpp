#include "WinInterface/WinDocumentFrame.h"

#include "Corvel/Menus/CustomShortcuts.h"
#include "Corvel/Menus/MenuShortcuts.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "WinInterface/DocumentRegistry.h"
#include "WinInterface/ToolbarIcons.h"
#include "WinInterface/WinDocument.h"
#include "WinInterface/WinDocumentView.h"
#include "WinInterface/WinToolbar.h"

#include <wx/app.h>
#include <wx/iconbndl.h>

namespace PN {

namespace {

// The program's icon, rendered beside the program at one and two times its size.
wxIconBundle ProgramIcons()
{
    wxIconBundle icons;
    ToolbarIcon& icon = GetToolbarIcon("peltrane");
    for (const wxBitmap* bitmap : {static_cast<const wxBitmap*>(&icon.bitmap1x), &Bitmap2x(icon)})
        if (bitmap->IsOk()) {
            wxIcon single;
            single.CopyFromBitmap(*bitmap);
            icons.AddIcon(single);
        }
    return icons;
}

} // namespace

WinDocumentFrame::WinDocumentFrame(wxDocument* document, wxView* view, wxFrame* parent, wxWindowID id,
                                   const wxString& title, const wxPoint& position, const wxSize& size, long style)
    : wxDocChildFrame(document, view, parent, id, title, position, size, style)
{
    // Bound after the framework's own handlers, so these run first.
    Bind(wxEVT_CLOSE_WINDOW, &WinDocumentFrame::OnCloseWindow, this);
    Bind(wxEVT_ACTIVATE, &WinDocumentFrame::OnActivate, this);
    Bind(wxEVT_CHILD_FOCUS, &WinDocumentFrame::OnChildFocus, this);
    Bind(wxEVT_CHAR_HOOK, &WinDocumentFrame::OnCharHook, this);
    const wxIconBundle icons = ProgramIcons();
    if (!icons.IsEmpty())
        SetIcons(icons);
}

WinDocumentView* WinDocumentFrame::DocumentView() const
{
    // The frame outlives its view and document for a moment when the document
    // side closes them (it is destroyed later): the view pointer, which the
    // view clears as it goes, is what tells.
    wxView* view = GetView();
    wxDocument* document = view && !IsBeingDeleted() ? view->GetDocument() : nullptr;
    return document ? dynamic_cast<WinDocumentView*>(document->GetFirstView()) : nullptr;
}

int WinDocumentFrame::DocumentNumber() const
{
    WinDocumentView* view = DocumentView();
    auto* document = view ? dynamic_cast<WinDocument*>(view->GetDocument()) : nullptr;
    return document ? document->GetID() : -1;
}

void WinDocumentFrame::OnCloseWindow(wxCloseEvent& event)
{
    event.Skip();
    // Before the framework's close and any save prompt, so also for a close that is then cancelled.
    const int number = DocumentNumber();
    if (number >= 0)
        CallGuile("doc-window-frame-changed", number);
}

void WinDocumentFrame::OnActivate(wxActivateEvent& event)
{
    const int number = DocumentNumber();
    if (number < 0)
        return;
    CallGuile("doc-window-frame-changed", number);
    if (event.GetActive()) {
        if (wxTheApp)
            wxTheApp->SetTopWindow(this);
        SetCurrentDocument(number);
    }
}

void WinDocumentFrame::OnChildFocus(wxChildFocusEvent&)
{
    WinDocumentView* view = DocumentView();
    if (!view || !view->GetWaveView())
        return;
    // Whatever control took the focus, the keys belong to the wave view.
    if (wxWindow::FindFocus() != view->GetWaveView())
        view->GetWaveView()->SetFocus();
}

wxToolBar* WinDocumentFrame::OnCreateToolBar(long, wxWindowID, const wxString&)
{
    auto* document = dynamic_cast<WinDocument*>(GetDocument());
    return new WinToolbar(this, document ? document->GetID() : 0);
}

void WinDocumentFrame::OnCharHook(wxKeyEvent& event)
{
    // The scripts' own table first, then the shortcuts the menu items carry;
    // a key neither takes goes on to the wave view.
    if (RunCustomShortcut(event, GetMenuBar()) || RunMenuItemShortcut(event, GetMenuBar()))
        return;
    // GTK goes on to the usual key events only for a skipped char hook.
    event.DoAllowNextEvent();
    event.Skip();
}

} // namespace PN
