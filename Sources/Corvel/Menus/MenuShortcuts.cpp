#include "Corvel/Menus/MenuShortcuts.h"

#include "Corvel/Menus/WinMenu.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <wx/event.h>
#include <wx/menu.h>

#include <cctype>
#include <exception>

namespace PN {
namespace {

int FoldLetter(int code)
{
    return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
}

bool ItemShortcutMatches(const WinMenuItem& item, const wxKeyEvent& event)
{
    const int key = item.ShortcutKey();
    if (key == 0)
        return false;
    const int flags = item.ShortcutFlags();
    if (((flags & wxACCEL_CTRL) != 0) != event.ControlDown() || ((flags & wxACCEL_ALT) != 0) != event.AltDown())
        return false;
    const bool shift = (flags & wxACCEL_SHIFT) != 0;
    // A letter matches in either case, as the toolkit's accelerators do.
    if (FoldLetter(key) == FoldLetter(event.GetKeyCode()) && shift == event.ShiftDown())
        return true;
    // A shortcut written with the character a shifted key types ("Ctrl-+"):
    // the Shift that typed it is part of the character.
    const int typed = int(event.GetUnicodeKey());
    return !shift && typed != WXK_NONE && key < 128 && key == typed && !std::isalpha(key);
}

// Keys that no text is typed with: only these are worth building the
// generated menus that were never opened.
bool MayBeShortcut(const wxKeyEvent& event)
{
    const int code = event.GetKeyCode();
    // A modifier pressed on its own comes with its own flag set.
    if (code == WXK_CONTROL || code == WXK_SHIFT || code == WXK_ALT || code == WXK_RAW_CONTROL ||
        code == WXK_WINDOWS_LEFT || code == WXK_WINDOWS_RIGHT || code == WXK_MENU)
        return false;
    return event.ControlDown() || event.AltDown() || (code >= WXK_F1 && code <= WXK_F24);
}

void RefreshMenuAlone(WinMenu* menu)
{
    menu->RefreshInGuile(false);
}

struct Match {
    WinMenuItem* item = nullptr;
    // The outermost generated menu on the way to it, or null, and whether
    // this search built it (it then holds the newest entries already).
    WinMenu* generated = nullptr;
    bool builtNow = false;
};

// The first item of `menu` or its submenus, in the order shown, whose
// shortcut the key is. Generated menus never built are built first when
// `build` says so.
Match FindIn(wxMenu* menu, const wxKeyEvent& event, bool build)
{
    for (size_t i = 0; i < menu->GetMenuItemCount(); ++i) {
        auto* item = dynamic_cast<WinMenuItem*>(menu->FindItemByPosition(i));
        if (!item || item->IsSeparator())
            continue;
        if (!item->IsSubMenu()) {
            if (ItemShortcutMatches(*item, event))
                return {item, nullptr};
            continue;
        }
        auto* submenu = dynamic_cast<WinMenu*>(item->wxMenuItem::GetSubMenu());
        if (!submenu)
            continue;
        const bool builtNow = !submenu->IsGenerated();
        if (builtNow) {
            if (!build)
                continue;
            RefreshMenuAlone(submenu);
        }
        Match found = FindIn(submenu, event, build);
        if (found.item) {
            // Set on the way out, so the outermost one wins: rebuilding it
            // rebuilds what it holds.
            if (submenu->GetGenerator()) {
                found.generated = submenu;
                found.builtNow = builtNow;
            }
            return found;
        }
    }
    return {};
}

Match FindInBar(wxMenuBar* bar, const wxKeyEvent& event)
{
    const bool build = MayBeShortcut(event);
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
        auto* menu = dynamic_cast<WinMenu*>(bar->GetMenu(i));
        if (!menu)
            continue;
        const bool builtNow = !menu->IsGenerated();
        if (builtNow) {
            if (!build)
                continue;
            RefreshMenuAlone(menu);
        }
        Match found = FindIn(menu, event, build);
        if (found.item) {
            if (menu->GetGenerator()) {
                found.generated = menu;
                found.builtNow = builtNow;
            }
            return found;
        }
    }
    return {};
}

} // namespace

bool RunMenuItemShortcut(const wxKeyEvent& event, wxMenuBar* menuBar)
{
    if (!menuBar)
        return false;
    Match found = FindInBar(menuBar, event);
    if (!found.item)
        return false;
    if (found.generated && !found.builtNow) {
        // Built anew, as opening it would: the entries may have changed since.
        RefreshMenuAlone(found.generated);
        found = FindIn(found.generated, event, true);
        if (!found.item)
            return false;
    }
    WinMenuItem* item = found.item;
    bool enabled = false;
    WithGuile([&] {
        try {
            item->Refresh();
            enabled = item->IsEnabled();
        } catch (const std::exception& error) {
            ReportMenuBuildFailure(error);
        }
    });
    if (!enabled)
        return false;
    RunItemAndRestoreState(item);
    return true;
}

} // namespace PN
