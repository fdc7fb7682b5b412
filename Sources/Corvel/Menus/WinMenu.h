#pragma once
// Menus built from the scripts' menu descriptions.
//
// A description entry is a list whose head says what it is: `separator`,
// `recent` or `windows-menu` (a separator), `item` (an item, with `#:key` its
// shortcut), `menu` (an item carrying a submenu) or anything else (an item
// without shortcut). Keyword fields follow the head: #:name, #:key, #:fun
// (the action), #:val (a state thunk returning a list of `disabled`,
// `checked` and `name "text"`), #:gen (a generator of the submenu's entries,
// called on every refresh), #:items (fixed entries) and #:checked.
//
// Every item enters a process-wide registry under its id, so that a chosen
// id reaches the item's action; regenerated menus destroy their old items,
// so a chosen item is always one that is shown. Main thread only.

#include "Utils/GuileUtils/ProtectedSCM.h"

#include <wx/menu.h>

#include <stdexcept>
#include <string>

class wxEvtHandler;

namespace PN {

// A description entry that cannot be built (a keyword without its value).
// Nothing of the entry is left attached anywhere.
class MenuDescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WinMenuItem;

class WinMenu : public wxMenu {
public:
    WinMenu() : wxMenu(0L) {}
    ~WinMenu() override;

    // Rebuilds from the generator (when there is one) and refreshes the
    // items' state, the submenus' too when `recursive`. Guile mode. A build
    // failure leaves the entries built before it; the error is thrown on
    // (DeferredSchemeError for a Scheme error) once the menu is consistent.
    void Refresh(bool recursive);
    // The same, entering Guile mode; failures are reported, not thrown.
    void RefreshInGuile(bool recursive);

    void SetGenerator(SCM thunk);
    SCM GetGenerator() const { return generator_.Get(); }
    // True once the generator has filled the menu (a menu without one is
    // always filled).
    bool IsGenerated() const { return generated_ || !generator_.Get(); }

    // In pull-down mode the first entry is the owner's title and is not shown.
    void SetPullsDown(bool pullsDown);
    bool PullsDown() const { return pullsDown_; }

    WinMenuItem* FindItemByPosition(size_t position) const;

private:
    bool pullsDown_ = false;
    bool generated_ = false;
    ProtectedSCM generator_;
};

class WinMenuItem : public wxMenuItem {
public:
    // A separator.
    WinMenuItem();
    // An item with a fresh id: check-capable, or plain to hold a submenu
    // (GTK attaches a submenu only to a plain item).
    explicit WinMenuItem(const wxString& label, wxItemKind kind = wxITEM_CHECK);
    ~WinMenuItem() override;

    WinMenu* GetSubMenu() const;
    // Takes the submenu out of this item, for a menu bar or a pop-up of its
    // own: no parent link stays, and GTK, which holds a menu under one item
    // only, lets go of it too. The caller owns what is returned.
    wxMenu* TakeSubMenu();

    // Applies the state thunk, or re-applies the last check mark. Guile mode.
    void Refresh();
    void SetChecked(bool checked);
    bool Checked() const { return checked_; }

    void SetAction(SCM action);
    SCM GetAction() const { return action_.Get(); }
    void SetValueThunk(SCM thunk);
    SCM GetValueThunk() const { return valueThunk_.Get(); }

    // Calls the action through the scripts' handler (Guile mode). The action
    // stays alive for the call even when it destroys this item.
    void CallAction();
    // CallAction in Guile mode, when there is an action.
    void RunAction();

    void SetAccelFromKey(const std::string& shortcut);
    // The shortcut `#:key` gave: flags (wxACCEL_*) and key code, 0 for none.
    int ShortcutFlags() const { return shortcutFlags_; }
    int ShortcutKey() const { return shortcutKey_; }

    // The item registered under `id`, or null.
    static WinMenuItem* Find(int id);

private:
    friend void AppendMenuItem(wxMenu* menu, WinMenuItem* item);
    void ApplyCheck(bool checked);
    void ApplyEnable(bool enabled);

    ProtectedSCM action_;
    ProtectedSCM valueThunk_;
    bool checked_ = false;
    int shortcutFlags_ = 0;
    int shortcutKey_ = 0;
};

// Every "&" doubled, so that it shows as itself.
std::string EscapeMnemonics(const std::string& text);

// Builds one entry (Guile mode); null when it describes nothing. The caller
// owns the result. Throws MenuDescriptionError for a malformed entry and
// DeferredSchemeError for a Scheme error (a #:name that is no string); a
// partly built entry is destroyed first.
WinMenuItem* MakeMenuItem(SCM entry, int escapeDepth);
// Appends a built item (the menu takes it) and gives it its check mark and
// enabled state, which the toolkit applies only to items in a menu.
void AppendMenuItem(wxMenu* menu, WinMenuItem* item);

// MakeMenuItem at depth 0, entering Guile mode; throws the same.
WinMenuItem* MenuItemFromSCM(SCM entry);

// Runs an item's action, then gives it back the state the scripts say it
// has: GTK toggles a check item's mark when it is chosen, and the action may
// have changed what the state thunk answers. Nothing is refreshed when the
// action took the item away. Outside Guile mode.
void RunItemAndRestoreState(WinMenuItem* item);

// Binds the handlers that run a chosen item's action (an unknown id goes on
// to other handlers) and refresh a menu when it opens (a pop-up menu with
// its submenus, a menu-bar menu alone).
void InstallMenuOpenEventHandler(wxEvtHandler* handler);

// Writes a menu tree to standard output (debugging aid).
void DumpMenu(wxMenu* menu, int depth);
void DumpMenuItem(wxMenuItem* item, int depth);

// Prints a build failure the way the interpreter prints an error that ends a
// call; for callers that cannot hand it on.
void ReportMenuBuildFailure(const std::exception& error);

} // namespace PN
