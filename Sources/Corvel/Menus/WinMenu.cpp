#include "Corvel/Menus/WinMenu.h"

#include "Utils/Assert.h"
#include "Utils/Gui/ParseShortcut.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/Conversions.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"
#include "Utils/Logging.h"

#include <gtk/gtk.h>
#include <libguile.h>
#include <wx/windowid.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace PN {
namespace {

// Every live item by id (for a reused id, the latest). Never destroyed, so
// that items deleted during static destruction still find it.
std::map<int, WinMenuItem*>& MenuRegistry()
{
    static auto* items = new std::map<int, WinMenuItem*>;
    return *items;
}

// The elements of a list up to its first tail that is not a pair. The
// elements stay reachable from `list`, which the caller keeps on its stack.
std::vector<SCM> MenuListElements(SCM list)
{
    std::vector<SCM> elements;
    for (SCM s = list; scm_is_pair(s); s = SCM_CDR(s))
        elements.push_back(SCM_CAR(s));
    return elements;
}

bool IsSymbol(SCM value, const char* name)
{
    return scm_is_symbol(value) && scm_is_eq(value, scm_from_utf8_symbol(name));
}

bool IsKeyword(SCM value, const char* name)
{
    return scm_is_keyword(value) && scm_is_eq(value, scm_from_utf8_keyword(name));
}

std::string StringField(SCM value, const char* keyword)
{
    return CatchSchemeError([&] { return FromSCM<std::string>(value, 1, keyword); });
}

SCM CallThunk(SCM thunk)
{
    return CatchSchemeError([&] { return CallWithHandler(thunk); });
}

void OnMenuChosen(wxCommandEvent& event)
{
    WinMenuItem* item = WinMenuItem::Find(event.GetId());
    if (!item) {
        event.Skip();
        return;
    }
    RunItemAndRestoreState(item);
}

// GTK sizes a menu before it sends the open event, which comes once the
// menu is shown: a menu whose entries were just generated would keep the
// size of its old entries and cut the new labels short, since GTK does not
// size a shown menu again. A submenu is generated when its item is selected,
// before GTK pops it up after a delay (OnSubmenuItemSelected). A menu-bar
// menu pops up at once, so it is popped down and up once more from the bar;
// that open generates the same entries, which then fit.
void ShowAtItsNewSize(GtkWidget* menu)
{
    if (!gtk_widget_get_mapped(menu))
        return;
    GtkWidget* item = gtk_menu_get_attach_widget(GTK_MENU(menu));
    GtkWidget* shell = item ? gtk_widget_get_parent(item) : nullptr;
    if (!GTK_IS_MENU_ITEM(item) || !GTK_IS_MENU_BAR(shell))
        return;
    GtkRequisition natural;
    gtk_widget_get_preferred_size(menu, nullptr, &natural);
    const int width = gtk_widget_get_allocated_width(menu), height = gtk_widget_get_allocated_height(menu);
    if (natural.width <= width && natural.height <= height)
        return;
    gtk_menu_shell_deselect(GTK_MENU_SHELL(shell));
    gtk_menu_shell_select_item(GTK_MENU_SHELL(shell), item);
}

void OnSubmenuItemSelected(GtkMenuItem*, gpointer id)
{
    const auto found = MenuRegistry().find(GPOINTER_TO_INT(id));
    if (found == MenuRegistry().end())
        return;
    WinMenu* submenu = found->second->GetSubMenu();
    if (submenu && submenu->GetGenerator() && submenu->m_menu && !gtk_widget_get_mapped(submenu->m_menu))
        submenu->RefreshInGuile(false);
}

void OnMenuOpened(wxMenuEvent& event)
{
    event.Skip();
    auto* menu = dynamic_cast<WinMenu*>(event.GetMenu());
    if (!menu)
        return;
    const bool generated = menu->GetGenerator() != nullptr;
    menu->RefreshInGuile(event.IsPopup());
    if (generated && menu->m_menu)
        ShowAtItsNewSize(menu->m_menu);
}

// Every item of ours but a submenu's can carry a check mark (a state thunk
// may set one at any refresh), so each is a GTK check item, which draws an
// empty box while unchecked. Only the mark is drawn, in the column kept for it.
void HideUncheckedBoxes()
{
    static bool installed = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (installed || !screen)
        return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider,
                                    "menu menuitem check:not(:checked) { border-color: transparent;"
                                    " background-color: transparent; background-image: none;"
                                    " box-shadow: none; -gtk-icon-source: none; }",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

} // namespace

// ------------------------------------------------------------ WinMenu

WinMenu::~WinMenu() = default;

void WinMenu::SetGenerator(SCM thunk)
{
    ProtectedSCM held(thunk);
    generator_ = std::move(held);
}

void WinMenu::SetPullsDown(bool pullsDown)
{
    if (pullsDown == pullsDown_)
        return;
    pullsDown_ = pullsDown;
    if (pullsDown && GetMenuItemCount() > 0)
        Destroy(wxMenu::FindItemByPosition(0));
}

WinMenuItem* WinMenu::FindItemByPosition(size_t position) const
{
    wxMenuItem* item = wxMenu::FindItemByPosition(position);
    auto* ours = dynamic_cast<WinMenuItem*>(item);
    PN_ASSERT(ours || !item).Msg("dynamic_cast<WinMenuItem *>(item)");
    return ours;
}

void WinMenu::Refresh(bool recursive)
{
    if (SCM generator = generator_.Get()) {
        SCM result = CallThunk(generator);
        const std::vector<SCM> entries = MenuListElements(result);
        while (GetMenuItemCount() > 0)
            Destroy(wxMenu::FindItemByPosition(0));
        for (size_t i = pullsDown_ ? 1 : 0; i < entries.size(); ++i) {
            try {
                if (WinMenuItem* item = MakeMenuItem(entries[i], 0))
                    AppendMenuItem(this, item);
            } catch (const MenuDescriptionError& error) {
                // One malformed entry costs only itself; the menu stays usable.
                ReportMenuBuildFailure(error);
            }
        }
        scm_remember_upto_here_1(result);
        generated_ = true;
    }
    for (size_t i = 0; i < GetMenuItemCount(); ++i) {
        auto* item = dynamic_cast<WinMenuItem*>(wxMenu::FindItemByPosition(i));
        if (!item)
            continue;
        item->Refresh();
        if (recursive && item->IsSubMenu())
            if (WinMenu* submenu = item->GetSubMenu())
                submenu->Refresh(true);
    }
}

void WinMenu::RefreshInGuile(bool recursive)
{
    WithGuile([&] {
        try {
            Refresh(recursive);
        } catch (const std::exception& error) {
            ReportMenuBuildFailure(error);
        }
    });
}

// ------------------------------------------------------------ WinMenuItem

WinMenuItem::WinMenuItem() : wxMenuItem(nullptr, wxID_SEPARATOR, wxString(), wxString(), wxITEM_SEPARATOR)
{
    MenuRegistry()[GetId()] = this;
}

WinMenuItem::WinMenuItem(const wxString& label, wxItemKind kind) : wxMenuItem(nullptr, wxID_ANY, label, wxString(), kind)
{
    MenuRegistry()[GetId()] = this;
    HideUncheckedBoxes();
}

WinMenuItem::~WinMenuItem()
{
    auto& items = MenuRegistry();
    auto found = items.find(GetId());
    if (found != items.end() && found->second == this)
        items.erase(found);
}

WinMenuItem* WinMenuItem::Find(int id)
{
    if (id == wxID_SEPARATOR)
        return nullptr;
    auto& items = MenuRegistry();
    auto found = items.find(id);
    return found == items.end() ? nullptr : found->second;
}

WinMenu* WinMenuItem::GetSubMenu() const
{
    wxMenu* menu = wxMenuItem::GetSubMenu();
    auto* ours = dynamic_cast<WinMenu*>(menu);
    PN_ASSERT(ours || !menu).Msg("dynamic_cast<WinMenu *>(menu)");
    return ours;
}

wxMenu* WinMenuItem::TakeSubMenu()
{
    wxMenu* submenu = wxMenuItem::GetSubMenu();
    if (!submenu)
        return nullptr;
    if (GtkWidget* native = GetMenuItem(); native && GTK_IS_MENU_ITEM(native))
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(native), nullptr);
    SetSubMenu(nullptr);
    submenu->SetParent(nullptr);
    return submenu;
}

void WinMenuItem::SetChecked(bool checked)
{
    checked_ = checked;
    ApplyCheck(checked);
}

// GTK gives an item its native state only once a menu holds it; until then
// only the portable state is kept.
void WinMenuItem::ApplyCheck(bool checked)
{
    if (!IsCheckable())
        return;
    if (!GetMenu()) {
        wxMenuItemBase::Check(checked);
        return;
    }
    // GTK toggles a check item's mark whenever it activates it, also when the
    // item is disabled, where wxWidgets ignores the activation and so keeps
    // the old state: it would then see no change and leave the toolkit's
    // mark standing. The native state is the one to compare with.
    if (GtkWidget* native = GetMenuItem(); native && GTK_IS_CHECK_MENU_ITEM(native) &&
                                           bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(native))) != checked)
        wxMenuItemBase::Check(!checked);
    Check(checked);
}

void WinMenuItem::ApplyEnable(bool enabled)
{
    if (GetMenu())
        Enable(enabled);
    else
        wxMenuItemBase::Enable(enabled);
}

void WinMenuItem::SetAction(SCM action)
{
    ProtectedSCM held(action);
    action_ = std::move(held);
}

void WinMenuItem::SetValueThunk(SCM thunk)
{
    ProtectedSCM held(thunk);
    valueThunk_ = std::move(held);
}

void WinMenuItem::Refresh()
{
    if (SCM thunk = valueThunk_.Get()) {
        SCM state = CallThunk(thunk);
        bool disabled = false;
        bool checked = false;
        bool relabel = false;
        std::string label;
        const std::vector<SCM> elements = MenuListElements(state);
        for (size_t i = 0; i < elements.size(); ++i) {
            if (IsSymbol(elements[i], "disabled"))
                disabled = true;
            else if (IsSymbol(elements[i], "checked"))
                checked = true;
            else if (IsSymbol(elements[i], "name") && i + 1 < elements.size() && scm_is_string(elements[i + 1])) {
                label = StringField(elements[++i], "name");
                relabel = true;
            }
        }
        scm_remember_upto_here_1(state);
        if (relabel) {
            // The label carries the shortcut: keep it across the new text.
            std::unique_ptr<wxAcceleratorEntry> accel(GetAccel());
            SetItemLabel(wxString::FromUTF8(label));
            if (accel)
                SetAccel(accel.get());
        }
        ApplyEnable(!disabled);
        SetChecked(checked);
    } else {
        ApplyCheck(checked_);
    }
}

void WinMenuItem::CallAction()
{
    // A copy of our own: the action may rebuild the menu and delete this item.
    ProtectedSCM action = action_;
    CallGuile(GuileCallSite(action.Get(), "WinMenuItem::CallAction"));
}

void WinMenuItem::RunAction()
{
    if (action_.Get())
        CallAction();
}

void WinMenuItem::SetAccelFromKey(const std::string& shortcut)
{
    if (shortcut.empty())
        return;
    wxAcceleratorEntry entry = ParseShortcut(shortcut, 0, this);
    SetAccel(&entry);
    shortcutFlags_ = entry.GetFlags();
    shortcutKey_ = entry.GetKeyCode();
}

void RunItemAndRestoreState(WinMenuItem* item)
{
    const int id = item->GetId();
    if (item->GetAction())
        item->CallAction();
    // Found again by id: the action may have rebuilt the menu.
    if (WinMenuItem* still = WinMenuItem::Find(id))
        WithGuile([&] {
            try {
                still->Refresh();
            } catch (const std::exception& error) {
                ReportMenuBuildFailure(error);
            }
        });
}

// ------------------------------------------------------------ building

std::string EscapeMnemonics(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        escaped += c;
        if (c == '&')
            escaped += '&';
    }
    return escaped;
}

WinMenuItem* MakeMenuItem(SCM entry, int escapeDepth)
{
    const std::vector<SCM> elements = MenuListElements(entry);
    if (elements.empty())
        return nullptr;
    const SCM head = elements[0];
    if (IsSymbol(head, "separator") || IsSymbol(head, "recent") || IsSymbol(head, "windows-menu"))
        return new WinMenuItem();
    if (elements.size() < 2)
        return nullptr;

    std::string name, key;
    SCM action = SCM_BOOL_F, thunk = SCM_BOOL_F, generator = SCM_BOOL_F, items = SCM_EOL;
    bool hasAction = false, hasThunk = false, hasGenerator = false, checked = false;
    static const char* const kKeywords[] = {"name", "key", "fun", "val", "gen", "items", "checked"};
    for (size_t i = 1; i < elements.size(); ++i) {
        const char* keyword = nullptr;
        for (const char* k : kKeywords)
            if (IsKeyword(elements[i], k))
                keyword = k;
        if (!keyword)
            continue;
        if (i + 1 >= elements.size())
            throw MenuDescriptionError(std::string("menu entry: #:") + keyword + " has no value");
        const SCM value = elements[++i];
        const std::string k = keyword;
        if (k == "name")
            name = StringField(value, "#:name");
        else if (k == "key")
            key = StringField(value, "#:key");
        else if (k == "fun")
            action = value, hasAction = true;
        else if (k == "val")
            thunk = value, hasThunk = true;
        else if (k == "gen")
            generator = value, hasGenerator = true;
        else if (k == "items")
            items = value;
        else
            checked = scm_is_true(value);
    }

    if (name.empty())
        name = "(empty)";
    if (escapeDepth != 0)
        name = EscapeMnemonics(name);

    auto item = std::make_unique<WinMenuItem>(wxString::FromUTF8(name),
                                              IsSymbol(head, "menu") ? wxITEM_NORMAL : wxITEM_CHECK);
    if (checked)
        item->SetChecked(true);
    if (hasAction)
        item->SetAction(action);
    if (hasThunk)
        item->SetValueThunk(thunk);
    if (IsSymbol(head, "item"))
        item->SetAccelFromKey(key);
    if (IsSymbol(head, "menu")) {
        auto menu = std::make_unique<WinMenu>();
        if (hasGenerator) {
            menu->SetGenerator(generator);
        } else {
            const int depth = escapeDepth < 2 ? 0 : escapeDepth - 1;
            for (SCM child : MenuListElements(items))
                if (WinMenuItem* built = MakeMenuItem(child, depth))
                    AppendMenuItem(menu.get(), built);
        }
        item->SetSubMenu(menu.release());
    }
    scm_remember_upto_here_2(entry, items);
    return item.release();
}

void AppendMenuItem(wxMenu* menu, WinMenuItem* item)
{
    // The native item starts unchecked: the toolkit must see a change to set it.
    const bool checked = item->IsCheckable() && item->wxMenuItemBase::IsChecked();
    const bool enabled = item->wxMenuItemBase::IsEnabled();
    if (checked)
        item->wxMenuItemBase::Check(false);
    menu->Append(item);
    item->ApplyCheck(checked);
    item->ApplyEnable(enabled);
    if (item->IsSubMenu())
        if (GtkWidget* native = item->GetMenuItem())
            g_signal_connect(native, "select", G_CALLBACK(OnSubmenuItemSelected), GINT_TO_POINTER(item->GetId()));
}

WinMenuItem* MenuItemFromSCM(SCM entry)
{
    WinMenuItem* item = nullptr;
    std::exception_ptr failure;
    WithGuile([&] {
        try {
            item = MakeMenuItem(entry, 0);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    return item;
}

void InstallMenuOpenEventHandler(wxEvtHandler* handler)
{
    // Once per handler however often it is asked: a second binding would
    // refresh each opening twice.
    handler->Unbind(wxEVT_MENU, &OnMenuChosen);
    handler->Unbind(wxEVT_MENU_OPEN, &OnMenuOpened);
    handler->Bind(wxEVT_MENU, &OnMenuChosen);
    handler->Bind(wxEVT_MENU_OPEN, &OnMenuOpened);
}

void ReportMenuBuildFailure(const std::exception& error)
{
    if (auto* scheme = dynamic_cast<const DeferredSchemeError*>(&error)) {
        std::string report;
        WithGuile([&] { report = GuileErrorReport(scheme->Key(), scheme->Arguments()); });
        fprintf(stderr, "%s\n", report.c_str());
        return;
    }
    PN_LOG_ERROR << "Menu description not built: " << error.what();
}

void DumpMenu(wxMenu* menu, int depth)
{
    if (depth == 0)
        printf("Menu:\n");
    for (wxMenuItem* item : menu->GetMenuItems())
        DumpMenuItem(item, depth + 1);
}

void DumpMenuItem(wxMenuItem* item, int depth)
{
    if (depth == 0)
        printf("Menu item:\n");
    printf("%s%s\n", std::string(2 * depth, ' ').c_str(), item->GetItemLabelText().utf8_str().data());
    if (wxMenu* submenu = item->GetSubMenu())
        for (wxMenuItem* child : submenu->GetMenuItems())
            DumpMenuItem(child, depth + 2);
}

} // namespace PN
