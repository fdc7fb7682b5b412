#pragma once
// A push button with a drawn down-arrow that pops up a menu built from the
// scripts' menu description. A pop-up button shows the checked item and moves
// the check mark to the item chosen; a pull-down button shows the
// description's first entry as a fixed title and only runs the actions.

#include "Utils/GuileUtils/SCMFwd.h"

#include <wx/button.h>

#include <memory>

class wxBitmap;
class wxColour;
class wxMouseEvent;
class wxSysColourChangedEvent;

namespace PN {

class WinMenu;
class WinMenuItem;

class MyPopUp : public wxButton {
public:
    // Build failures of the description are reported and leave the button
    // without a menu; callers that must refuse a bad description build it
    // first (MenuItemFromSCM).
    MyPopUp(wxWindow* parent, SCM description, bool pullsDown, const wxPoint& position);
    ~MyPopUp() override;
    MyPopUp(const MyPopUp&) = delete;
    MyPopUp& operator=(const MyPopUp&) = delete;

    // Replaces the menu. A description that does not build throws
    // (MenuDescriptionError, DeferredSchemeError) and keeps the old menu.
    void SetMenu(SCM description);
    // The label for the current menu; `widest` gives the widest item's.
    wxString CurrentLabel(bool widest) const;

    WinMenu* Menu() const { return menu_; }
    bool PullsDown() const { return pullsDown_; }

private:
    void OnLeftDown(wxMouseEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);
    void OnMenuSelected(wxCommandEvent& event);
    void SetMenuOrReport(SCM description);

    bool pullsDown_;
    WinMenuItem* holder_ = nullptr; // owned
    WinMenu* menu_ = nullptr;       // owned, detached from the holder
};

// A transparent bitmap of `bitmapSize` with a filled downward triangle of
// about `arrowSize` in `colour`, centred.
wxBitmap MakePopUpArrowBitmap(const wxSize& bitmapSize, wxSize arrowSize, const wxColour& colour);

// How often the shared arrow bitmaps were drawn (they are redrawn only when
// the button-text colour changes).
int PopUpArrowBuilds();

} // namespace PN
