#pragma once
// The window of one document. Asked to close, activated or deactivated, it
// tells the scripts ("doc-window-frame-changed"); activation also makes its
// document the current one and the frame the one new windows cascade from.
// The keyboard focus always ends on the wave view, and key presses meet the
// scripts' custom shortcuts before anything else. Main thread only.

#include <wx/docview.h>

namespace PN {

class WinDocumentView;

class WinDocumentFrame : public wxDocChildFrame {
public:
    WinDocumentFrame(wxDocument* document, wxView* view, wxFrame* parent, wxWindowID id, const wxString& title,
                     const wxPoint& position, const wxSize& size, long style);

    // The document's toolbar; style and name are not used.
    wxToolBar* OnCreateToolBar(long style, wxWindowID id, const wxString& name) override;

private:
    void OnCloseWindow(wxCloseEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnChildFocus(wxChildFocusEvent& event);
    void OnCharHook(wxKeyEvent& event);
    // The document's first view when it is a document window's view, else null.
    WinDocumentView* DocumentView() const;
    int DocumentNumber() const;
};

} // namespace PN
