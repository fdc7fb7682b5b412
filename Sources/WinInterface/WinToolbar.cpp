/*
 * Builds the toolbar from a fixed layout and pairs its controls with entries for the toolkit's
 * overflow menu, which stands in for items that do not fit. A press asks the scripts what to show,
 * and a menu in their answer is popped up. The setters find control and entry by item name and
 * update what exists of either, so an entry whose menu item is made later still starts with the
 * current text and state. The text fields record the width they were last laid out for, and a text
 * that departs too far from it triggers a new Realize.
 */
#include "WinInterface/WinToolbar.h"

#include "Corvel/Menus/WinMenu.h"
#include "Utils/Assert.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/GuileUtils/GuileMode.h"
#include "WinInterface/ToolbarButtons.h"
#include "WinInterface/ToolbarIcons.h"
#include "WinInterface/UndoRedoToolbarButton.h"
#include "WinInterface/WinSpeedupControl.h"
#include "WinInterface/WinToolbarLabel.h"
#include "WinInterface/WinVolumeControl.h"
#include "WinInterface/WindowBackground.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/bmpbndl.h>
#include <wx/popupwin.h>
#include <wx/sizer.h>
#include <wx/slider.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace PN {
namespace {

// Looked up by name, so the order is free. An item may stand here without being in the layout, as
// "video" does, but a name in the layout that is not a space needs an entry.
const ToolbarItem kItems[] = {
    {"play", "Play"},
    {"fast-forward", "Forward"},
    {"rewind", "Back"},
    {"record-red", "Record"},
    {"info", "Info"},
    {"zoom-vertical", "Vertical Zoom (click and drag to zoom)"},
    {"zoom-out", "Zoom Out"},
    {"zoom-in", "Zoom In"},
    {"loop", "Loop"},
    {"undo", "Undo"},
    {"redo", "Redo"},
    {"normalize", "Normalize"},
    {"fade-in", "Fade In"},
    {"fade-out", "Fade Out"},
    {"script", "Script"},
    {"video", "Video"},
    {"playback-speed", "Playback Speed"},
    {"volume-control", "Sound Volume"},
    {"bug", "Bug or Suggestion"},
    {"cursor-position", "Cursor Position"},
    {"selection-length", "Selection Length"},
};
static_assert(std::size(kItems) == 21);

// Left to right.
const char* const kLayout[] = {
    "rewind",    "play",     "fast-forward", "record-red", "loop",           "space",          "undo",
    "redo",      "space",    "zoom-in",      "zoom-out",   "zoom-vertical",  "space",          "normalize",
    "fade-in",   "fade-out", "flexible-space", "playback-speed", "volume-control", "cursor-position",
    "small-space", "selection-length", "info",
};
static_assert(std::size(kLayout) == 23);

// A drag of this many pixels doubles or halves the vertical zoom.
constexpr int kVerticalZoomStep = 35;

// The smaller size is also that of the selection length, so the two fields match unless the big
// cursor position is switched on.
int CursorPointSize(bool big)
{
    return big ? 24 : 18;
}

} // namespace

// What an item's overflow entry shows and does, kept by the toolkit's item
// from the start; the menu item itself is made the first time the toolkit
// asks for it (the overflow menu built, or a narrow toolbar's layout), which
// a window wide enough for its toolbar may never do.
struct ToolbarOverflowEntry {
    // Null until the toolkit first asks. Once set, later changes of text and sensitivity are
    // written to it directly.
    GtkWidget* menuItem = nullptr;
    WinToolbar* toolbar = nullptr;
    // Empty when the entry itself does nothing, as for the vertical zoom, whose submenu does the
    // work.
    std::function<void()> activate;
    std::string text;
    // Remembered here because an item may be disabled before its menu item exists.
    bool sensitive = true;
    std::string proxyId;
    // Read once, when the menu item is made; entries added after that would not appear.
    std::vector<std::pair<std::string, std::function<void()>>> subentries;
};

namespace {

// The toolkit's item that holds a control of the toolbar: the control's parent widget.
GtkToolItem* ToolItemOf(wxWindow* control)
{
    // Null for a control that is not inside a tool item, which is why the constructor calls
    // AddControl before AddOverflowEntry.
    GtkWidget* widget = control ? static_cast<GtkWidget*>(control->GetHandle()) : nullptr;
    GtkWidget* parent = widget ? gtk_widget_get_parent(widget) : nullptr;
    return parent && GTK_IS_TOOL_ITEM(parent) ? GTK_TOOL_ITEM(parent) : nullptr;
}

// A menu item's action, kept by the menu item, which may outlive the
// toolbar's item while a menu shows it.
struct OverflowAction {
    WinToolbar* toolbar = nullptr;
    // A copy of its own, so it does not depend on the toolbar entry it came from.
    std::function<void()> activate;
};

// The queued call takes a copy of the function, so the menu item and its action may be gone by the
// time it runs.
void OnOverflowEntryActivated(GtkMenuItem*, gpointer data)
{
    auto* action = static_cast<OverflowAction*>(data);
    // Run once the overflow menu is gone: the action may drop down a menu of
    // its own, which cannot take the pointer while this one holds it.
    action->toolbar->CallAfter(action->activate);
}

void DeleteOverflowAction(gpointer data)
{
    delete static_cast<OverflowAction*>(data);
}

void DeleteOverflowEntry(gpointer data)
{
    delete static_cast<ToolbarOverflowEntry*>(data);
}

GtkWidget* MakeOverflowMenuItem(WinToolbar* toolbar, const std::string& text, const std::function<void()>& activate)
{
    GtkWidget* menuItem = gtk_menu_item_new_with_label(text.c_str());
    if (activate) {
        auto* action = new OverflowAction{toolbar, activate};
        // Ties the action's life to the menu item: the toolkit deletes it with the item, and the
        // signal handler below uses the same pointer.
        g_object_set_data_full(G_OBJECT(menuItem), "pn-overflow-entry", action, &DeleteOverflowAction);
        g_signal_connect(menuItem, "activate", G_CALLBACK(&OnOverflowEntryActivated), action);
    }
    return menuItem;
}

// The toolkit may ask repeatedly. The menu item is built on the first call and handed over again
// on later ones.
gboolean OnCreateMenuProxy(GtkToolItem* item, gpointer data)
{
    auto* entry = static_cast<ToolbarOverflowEntry*>(data);
    const bool made = !entry->menuItem;
    if (made) {
        entry->menuItem = MakeOverflowMenuItem(entry->toolbar, entry->text, entry->activate);
        if (!entry->subentries.empty()) {
            GtkWidget* submenu = gtk_menu_new();
            for (const auto& [text, activate] : entry->subentries)
                gtk_menu_shell_append(GTK_MENU_SHELL(submenu), MakeOverflowMenuItem(entry->toolbar, text, activate));
            // New widgets start hidden, so the submenu's entries have to be shown explicitly.
            gtk_widget_show_all(submenu);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry->menuItem), submenu);
        }
    }
    // The item keeps the menu item, and the toolkit shows its overflow
    // button only for items that have one.
    gtk_tool_item_set_proxy_menu_item(item, entry->proxyId.c_str(), entry->menuItem);
    // After it: a new proxy takes the toolkit item's sensitivity, which is
    // not its control's.
    if (made)
        gtk_widget_set_sensitive(entry->menuItem, entry->sensitive);
    // Tells the toolkit that the request is answered, so it makes no menu item of its own.
    return TRUE;
}

// The volume slider of a toolbar too narrow to show it, dropped down where
// the pointer is from the overflow menu: moving it moves the toolbar's own,
// which reports as when the user moves that. Gone at the first click
// elsewhere.
class VolumePopup : public wxPopupTransientWindow {
public:
    explicit VolumePopup(WinVolumeControl* control)
        : wxPopupTransientWindow(control->GetParent(), wxBORDER_SIMPLE), control_(control)
    {
        wxSlider* own = control->Slider();
        // Value and range are taken from the toolbar's slider when the popup opens, so both start
        // in the same place.
        auto* slider = new wxSlider(this, wxID_ANY, own->GetValue(), own->GetMin(), own->GetMax(), wxDefaultPosition,
                                    wxSize(FromDIP(160), -1), wxSL_HORIZONTAL);
        slider->SetToolTip(control->GetToolTipText());
        slider->Bind(wxEVT_SLIDER, [this, slider](wxCommandEvent&) {
            wxSlider* own = control_->Slider();
            // Setting the value in code sends no event, so the event of a user's move is made by
            // hand below. Without it the slider would move but nothing would be reported.
            own->SetValue(slider->GetValue());
            wxScrollEvent moved(wxEVT_SCROLL_CHANGED, own->GetId(), slider->GetValue());
            // Handlers see the toolbar's slider as the source, not the one in the popup.
            moved.SetEventObject(own);
            own->GetEventHandler()->ProcessEvent(moved);
        });
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(slider, 1, wxALL | wxEXPAND, FromDIP(8));
        SetSizerAndFit(sizer);
    }

private:
    void OnDismiss() override
    {
        // Put off until the event that dismissed the popup has been dealt with. The popup is
        // created with new and has to end its own life here.
        CallAfter([this] { Destroy(); });
    }

    WinVolumeControl* control_;
};

} // namespace

const ToolbarItem& FindToolbarItem(const char* name)
{
    for (const ToolbarItem& item : kItems)
        if (item.name == name)
            return item;
    // An unknown name is a programming error. The empty item is static so that the returned
    // reference stays valid if the assertion lets execution go on.
    PN_ASSERT(false).Value("name", name);
    static const ToolbarItem empty;
    return empty;
}

// Handles a raw SCM value, so it has to be called in Guile mode, as ItemPressed does. A failed
// build is reported here and leaves root null, and the exception does not pass through the
// caller's Guile block.
void MenuFromSCM(int docId, const GuileSymbol& item, WinMenuItem*& root)
{
    root = nullptr;
    SCM answer = CallGuile<SCM>("toolbar-item-pressed", docId, item);
    try {
        root = MakeMenuItem(answer, 0);
    } catch (const std::exception& error) {
        ReportMenuBuildFailure(error);
    }
}

WinToolbar::WinToolbar(wxWindow* parent, int docId)
    : wxToolBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL, "toolbar"), docId_(docId),
      bigCursorPosition_("big-cursor-position"), highlightCursorWhenRecording_("highlight-cursor-when-recording")
{
    // Before the items follow the new colours.
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        // Dropped here and fetched again by the next GetDefaultAttributes.
        defaultAttributes_.reset();
        // Lets the toolbar's ordinary handling of the colour change run as well.
        event.Skip();
    });
    SetToolPacking(FromDIP(18));
    // The index also serves as the window id of the spacers and of the control put in for a
    // missing icon.
    for (int i = 0; i < static_cast<int>(std::size(kLayout)); ++i) {
        const std::string name = kLayout[i];
        if (name == "flexible-space") {
            AddStretchableSpace();
            continue;
        }
        if (name == "space" || name == "small-space") {
            // A gap is an empty control of fixed size: 14 or 10 wide at 100 %, 21 or 15 at 150 %.
            auto* spacer = new wxControl(this, i, wxDefaultPosition,
                                         wxSize(FromDIP(name == "space" ? 14 : 10), FromDIP(38)), wxBORDER_NONE);
            spacer->Disable();
            FollowParentBackground(spacer);
            AddControl(spacer, "Just a space");
            continue;
        }
        const ToolbarItem& item = FindToolbarItem(kLayout[i]);
        const wxString label = wxString::FromUTF8(item.label);
        // Captures the name by value, because the loop's own string is gone by the time of a
        // press.
        auto press = [this, name] { ItemPressed(name); };
        if (name == "undo" || name == "redo") {
            auto* button = new UndoRedoToolbarButton(this, docId_, name, item.label, press);
            AddControl(button, label);
            items_[name] = button;
            AddOverflowEntry(button, name, item.label, press);
        } else if (name == "zoom-vertical") {
            auto* button = new VerticalZoomButton(this, docId_, item.label);
            AddControl(button, label);
            items_[name] = button;
            // The button works by dragging, which a menu cannot do: the
            // overflow menu offers steps of the drag instead, and its click.
            const auto zoom = [this](int step, bool clicked) {
                return [this, step, clicked] {
                    CallGuile("vertical-zoom-item-pressed", docId_, step, clicked, false);
                };
            };
            AddOverflowEntry(button, name, "Vertical Zoom", {});
            // Has to follow AddOverflowEntry, which creates the entry this call looks up. Each
            // step counts as a drag of 35 pixels up or down in value, and "Fit" is sent as a click
            // with no movement.
            AddOverflowSubentries(name, {{"Zoom In Vertically", zoom(kVerticalZoomStep, false)},
                                         {"Zoom Out Vertically", zoom(-kVerticalZoomStep, false)},
                                         {"Fit", zoom(0, true)}});
        } else if (name == "volume-control") {
            volumeControl_ = new WinVolumeControl(this, item.label, docId_);
            AddControl(volumeControl_, label);
            AddOverflowEntry(volumeControl_, name, item.label, [this] {
                // Not kept anywhere: the popup destroys itself when dismissed.
                auto* popup = new VolumePopup(volumeControl_);
                popup->Position(wxGetMousePosition(), wxSize(0, 0));
                popup->Popup();
            });
        } else if (name == "playback-speed") {
            speedupControl_ = new WinSpeedupControl(this, item.label, docId_);
            AddControl(speedupControl_, label);
            // The pop-up's menu, dropped down where the pointer is; the
            // choice reaches the pop-up as a choice in it does.
            AddOverflowEntry(speedupControl_, name, item.label, [this] {
                if (WinMenu* menu = speedupControl_->Menu()) {
                    InstallMenuOpenEventHandler(this);
                    PopupMenu(menu);
                }
            });
        } else if (name == "cursor-position" || name == "selection-length") {
            const bool cursor = name == "cursor-position";
            auto* field = new WinToolbarLabel(this, label, cursor ? CursorPointSize(bigCursorPosition_) : 18);
            (cursor ? cursorPositionLabel_ : selectionLengthLabel_) = field;
            AddControl(field, wxString());
            field->Bind(wxEVT_LEFT_UP, [press](wxMouseEvent&) { press(); });
            AddOverflowEntry(field, name, item.label, press);
        } else {
            wxBitmapBundle icon;
            LoadToolbarBitmaps(name, icon);
            // An item without an icon leaves a bare control in its place. It enters neither items_
            // nor the overflow entries, so later changes to it by name find nothing.
            if (!icon.IsOk()) {
                printf("couldn't load bitmap for %s\n", name.c_str());
                fflush(stdout);
                AddControl(new wxControl(this, i, wxDefaultPosition, wxDefaultSize, 0), label);
                continue;
            }
            auto* button = new ToolbarActionButton(this, name, item.label, press);
            AddControl(button, label);
            items_[name] = button;
            AddOverflowEntry(button, name, item.label, press);
        }
    }
    Realize();
    // A new font size changes the field's width, so the toolbar is laid out again after it.
    bigCursorPosition_.Observe([this] {
        if (!cursorPositionLabel_)
            return;
        cursorPositionLabel_->SetFontSize(CursorPointSize(bigCursorPosition_));
        Realize();
    });
    highlightCursorWhenRecording_.Observe([this] { UpdateCursorHighlight(); });
}

// The maps hold borrowed pointers: the buttons are child windows and the overflow entries belong
// to the toolkit's items, so clearing frees neither.
WinToolbar::~WinToolbar()
{
    items_.clear();
    images_.clear();
    overflowEntries_.clear();
}

void WinToolbar::AddOverflowEntry(wxWindow* control, const std::string& name, const std::string& text,
                                  std::function<void()> activate)
{
    GtkToolItem* item = ToolItemOf(control);
    if (!item)
        return;
    auto* entry = new ToolbarOverflowEntry{nullptr, this, std::move(activate), text, true, "pn-" + name, {}};
    // The toolkit's item owns the entry and deletes it when it goes; overflowEntries_ merely
    // points to it. For "loop" the entry's proxy id is "pn-loop".
    g_object_set_data_full(G_OBJECT(item), "pn-overflow-entry", entry, &DeleteOverflowEntry);
    g_signal_connect(item, "create-menu-proxy", G_CALLBACK(&OnCreateMenuProxy), entry);
    overflowEntries_[name] = entry;
}

void WinToolbar::AddOverflowSubentries(const std::string& name,
                                       std::vector<std::pair<std::string, std::function<void()>>> entries)
{
    auto found = overflowEntries_.find(name);
    if (found != overflowEntries_.end())
        found->second->subentries = std::move(entries);
}

void WinToolbar::SetOverflowText(const std::string& name, const std::string& text)
{
    // The text is stored for a menu item still to be made, and also written to one that exists.
    auto found = overflowEntries_.find(name);
    if (found == overflowEntries_.end())
        return;
    found->second->text = text;
    if (found->second->menuItem)
        gtk_menu_item_set_label(GTK_MENU_ITEM(found->second->menuItem), text.c_str());
}

wxVisualAttributes WinToolbar::GetDefaultAttributes() const
{
    // Fetched once and kept until the colour-change handler in the constructor discards it.
    if (!defaultAttributes_)
        defaultAttributes_ = wxToolBar::GetDefaultAttributes();
    return *defaultAttributes_;
}

bool WinToolbar::Realize()
{
    if (!wxToolBar::Realize())
        return false;
    // Records the width each field was laid out with; SetItemText compares new texts against it.
    for (WinToolbarLabel* field : {cursorPositionLabel_, selectionLengthLabel_})
        if (field)
            field->SetMeasuredWidth(field->GetBestSize().GetWidth());
    return true;
}

// Null for items that are not buttons, such as the text fields and the volume control, and for
// those whose icon failed to load.
ToolbarBitmapButton* WinToolbar::ItemButton(const std::string& name) const
{
    auto found = items_.find(name);
    return found == items_.end() ? nullptr : found->second;
}

// The scripts are asked on every press, so the menu reflects the state at that moment. An answer
// without a submenu shows nothing, but its root is still disposed of below.
void WinToolbar::ItemPressed(const std::string& name)
{
    WinMenuItem* root = nullptr;
    WithGuile([&] { MenuFromSCM(docId_, GuileSymbol(name), root); });
    if (!root)
        return;
    if (WinMenu* menu = root->GetSubMenu()) {
        InstallMenuOpenEventHandler(this);
        PopupMenu(menu);
    }
    // Kept until the chosen entry's action, which may still be queued, has run.
    if (wxTheApp)
        wxTheApp->ScheduleForDestruction(root);
    else
        delete root;
}

void WinToolbar::EnableItem(const std::string& name, bool enable)
{
    if (ToolbarBitmapButton* button = ItemButton(name))
        button->Enable(enable);
    auto found = overflowEntries_.find(name);
    if (found != overflowEntries_.end()) {
        // Recorded first, since OnCreateMenuProxy applies it when the menu item is made later.
        found->second->sensitive = enable;
        if (found->second->menuItem)
            gtk_widget_set_sensitive(found->second->menuItem, enable);
    }
}

// The icon name must not be null, as it is compared as a string. Setting the icon already shown
// does nothing.
void WinToolbar::SetItemImage(const std::string& name, const char* iconName)
{
    std::string& shown = images_[name];
    if (shown == iconName)
        return;
    if (ToolbarBitmapButton* button = ItemButton(name))
        if (button->SetIcon(iconName))
            shown = iconName;
}

void WinToolbar::SetItemLabel(const std::string& name, const std::string& text)
{
    // The volume's entry keeps its label in front, giving "Sound Volume: " and the text. A
    // button's entry takes the text alone, the same as its tooltip.
    if (name == "volume-control") {
        if (volumeControl_)
            volumeControl_->SetText(text);
        SetOverflowText(name, FindToolbarItem(name.c_str()).label + ": " + text);
    } else if (ToolbarBitmapButton* button = ItemButton(name)) {
        button->SetToolTip(wxString::FromUTF8(text));
        SetOverflowText(name, text);
    }
}

void WinToolbar::SetItemText(const std::string& name, const std::string& text)
{
    WinToolbarLabel* field =
        name == "selection-length" ? selectionLengthLabel_ : name == "cursor-position" ? cursorPositionLabel_ : nullptr;
    if (field) {
        field->SetLabel(wxString::FromUTF8(text));
        SetOverflowText(name, FindToolbarItem(name.c_str()).label + ": " + text);
    } else if (name != "selection-length" && name != "cursor-position") {
        printf("WinToolbar::SetItemText placeholder\nsymbol: %s\ntext: %s\n", name.c_str(), text.c_str());
        fflush(stdout);
    }
    // A wider text, or one much narrower, needs the toolbar laid out again.
    for (WinToolbarLabel* label : {cursorPositionLabel_, selectionLengthLabel_}) {
        if (!label)
            continue;
        // The slack of 20 keeps the layout steady while the text changes. At 100 % and a measured
        // width of 100, a best width of 101 or 79 lays the toolbar out again, while 80 to 100
        // leaves it. Realize measures both fields, so one call is enough.
        const int best = label->GetBestSize().GetWidth();
        if (best > label->MeasuredWidth() || best < label->MeasuredWidth() - FromDIP(20)) {
            Realize();
            break;
        }
    }
}

void WinToolbar::SetItemValue(const std::string& name, double value)
{
    if (name == "volume-control") {
        // The slider counts in thousandths, with the fraction cut off: 0.75 sets 750. No event
        // follows, so a value set here is not reported back as a user's move.
        if (volumeControl_)
            volumeControl_->Slider()->SetValue(static_cast<int>(value * 1000));
        return;
    }
    printf("WinToolbar::SetItemValue placeholder\nsymbol: %s\nvalue: %g\n", name.c_str(), value);
    fflush(stdout);
}

void WinToolbar::SetCursorRecording(bool recording)
{
    // Kept apart from the highlight, so a later change of the setting can be weighed against the
    // current recording state.
    recording_ = recording;
    UpdateCursorHighlight();
}

void WinToolbar::UpdateCursorHighlight()
{
    if (!cursorPositionLabel_)
        return;
    const bool wanted = recording_ && highlightCursorWhenRecording_.Get();
    // Stops here when nothing changes, which spares a new layout at each call.
    if (wanted == cursorPositionLabel_->IsHighlighted())
        return;
    cursorPositionLabel_->SetHighlighted(wanted);
    // The field's size is updated before Realize, which measures it for the new layout.
    cursorPositionLabel_->UpdateSize();
    cursorPositionLabel_->Refresh();
    Realize();
}

void WinToolbar::RefreshSpeedupItem()
{
    if (speedupControl_)
        speedupControl_->RefreshMenu();
}

} // namespace PN
