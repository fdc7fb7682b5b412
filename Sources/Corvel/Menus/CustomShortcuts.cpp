/*
 * Keeps a table of key combinations bound to menu paths and runs the menu item a pressed key leads
 * to. InstallCustomShortcuts converts the scripts' list and replaces the table; RunCustomShortcut
 * finds the first entry matching a key event and hands a copy of its path to Walk, which descends
 * from the menu bar and refreshes each WinMenu before reading its items. HandleCustomShortcut adds
 * the event handling a window needs when nothing ran. The table is one unguarded process-wide
 * object.
 */
#include "Corvel/Menus/CustomShortcuts.h"

#include "Corvel/Menus/WinMenu.h"
#include "Utils/Assert.h"
#include "Utils/Gui/ParseShortcut.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <libguile.h>
#include <wx/event.h>
#include <wx/menu.h>

#include <optional>

namespace PN {
namespace {

struct CustomShortcut {
    std::optional<wxAcceleratorEntry> accelerator; // none for an empty text: never matches
    std::vector<std::string> path;                 // the item first, up to the menu-bar title and one more
};

std::vector<CustomShortcut>& Table()
{
    // Allocated once and never deleted, so no destructor runs for it at program exit.
    static auto* table = new std::vector<CustomShortcut>;
    return *table;
}

// The three modifiers must agree exactly, pressed or not: an entry with Ctrl alone does not match
// the same key with Ctrl and Shift held.
bool Matches(const wxAcceleratorEntry& accel, const wxKeyEvent& event)
{
    const int flags = accel.GetFlags();
    // Only these three are compared: a held Super key changes nothing.
    return accel.GetKeyCode() == event.GetKeyCode() && ((flags & wxACCEL_CTRL) != 0) == event.ControlDown() &&
           ((flags & wxACCEL_SHIFT) != 0) == event.ShiftDown() && ((flags & wxACCEL_ALT) != 0) == event.AltDown();
}

void RefreshAlone(wxMenu* menu)
{
    if (auto* ours = dynamic_cast<WinMenu*>(menu))
        ours->RefreshInGuile(false);
}

// True when the path reached its item (run when it is ours).
bool Walk(const std::vector<std::string>& path, wxMenuBar* bar)
{
    if (path.size() < 2)
        return false;
    wxMenu* current = nullptr;
    // Runs backwards and skips the last string, because i is decremented before its first use. For
    // {"Save", "File", "X"} it starts at i = 1, finds "File" in the bar, then looks for "Save" at
    // i = 0. A path of two strings reaches a menu but no item, so the result is false.
    for (size_t i = path.size() - 1; i-- > 0;) {
        const wxString label = wxString::FromUTF8(path[i]);
        if (!current) {
            const int index = bar->FindMenu(label);
            if (index == wxNOT_FOUND)
                return false;
            current = bar->GetMenu(index);
            RefreshAlone(current);
            continue;
        }
        wxMenuItem* found = nullptr;
        // The items are read after the menu's refresh, which may have replaced them. The first one
        // with the label wins, and the label is compared without mnemonics or accelerator text.
        for (wxMenuItem* item : current->GetMenuItems())
            if (item->GetItemLabelText() == label) {
                found = item;
                break;
            }
        // Applies to submenus on the way as well: a disabled one makes everything below it
        // unreachable.
        if (!found || !found->IsEnabled())
            return false;
        if (i == 0) {
            // An item that is not a WinMenuItem is not run here, yet still counts as reached, so
            // the caller treats the key as consumed.
            if (auto* ours = dynamic_cast<WinMenuItem*>(found))
                RunItemAndRestoreState(ours);
            return true;
        }
        if (!found->GetSubMenu())
            return false;
        current = found->GetSubMenu();
        RefreshAlone(current);
    }
    return false;
}

} // namespace

void InstallCustomShortcuts(SCM list)
{
    // Everything is converted before the table changes.
    std::vector<std::pair<std::vector<std::string>, std::string>> converted;
    for (SCM s = list; scm_is_pair(s); s = SCM_CDR(s)) {
        const SCM element = SCM_CAR(s);
        if (!scm_is_pair(element)) {
            PN_ASSERT(false).Msg("scm_is_pair(s)");
            CatchSchemeError([&] { scm_wrong_type_arg_msg("car", 1, element, "pair"); });
        }
        const SCM path = SCM_CAR(element);
        // The length is negative for anything that is not a proper list, including a circular one,
        // so such a path is rejected before the conversion walks it.
        if (scm_ilength(path) < 0)
            CatchSchemeError([&] { scm_wrong_type_arg_msg("install-custom-shortcuts", 1, path, "list of strings"); });
        converted.emplace_back(
            CatchSchemeError([&] { return FromSCM<std::vector<std::string>>(path, 1, "install-custom-shortcuts"); }),
            CatchSchemeError([&] { return FromSCM<std::string>(SCM_CDR(element), 1, "install-custom-shortcuts"); }));
    }
    auto& table = Table();
    table.clear();
    for (auto& [path, text] : converted) {
        CustomShortcut shortcut;
        if (!text.empty())
            shortcut.accelerator = ParseShortcut(text, 0);
        shortcut.path = std::move(path);
        table.push_back(std::move(shortcut));
    }
}

bool RunCustomShortcut(const wxKeyEvent& event, wxMenuBar* menuBar)
{
    const CustomShortcut* match = nullptr;
    // Entries are tried in the order of the scripts' list. If the first match has a path that
    // leads nowhere, later entries with the same keys are not tried.
    for (const CustomShortcut& shortcut : Table())
        if (shortcut.accelerator && Matches(*shortcut.accelerator, event)) {
            match = &shortcut;
            break;
        }
    // A copy: the item's action may install another table.
    return match && menuBar && Walk(std::vector<std::string>(match->path), menuBar);
}

bool HandleCustomShortcut(wxKeyEvent& event, wxMenuBar* menuBar)
{
    if (RunCustomShortcut(event, menuBar))
        return true;
    // GTK goes on to the usual key events only for a skipped char hook.
    event.DoAllowNextEvent();
    event.Skip();
    return false;
}

std::vector<std::string> CustomShortcutLines()
{
    std::vector<std::string> lines;
    for (const CustomShortcut& shortcut : Table()) {
        // Ctrl with key code 83 and the path above gives "2 83 Save File X"; an entry without an
        // accelerator starts with "-" instead of the two numbers.
        std::string line = shortcut.accelerator ? std::to_string(shortcut.accelerator->GetFlags()) + " " +
                                                      std::to_string(shortcut.accelerator->GetKeyCode())
                                                : std::string("-");
        for (const std::string& element : shortcut.path)
            line += " " + element;
        lines.push_back(line);
    }
    return lines;
}

} // namespace PN
