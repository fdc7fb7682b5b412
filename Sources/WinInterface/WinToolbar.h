#pragma once
// The document window's toolbar: a fixed layout of transport, edit and zoom
// buttons, the playback-speed pop-up, the volume control and the cursor and
// selection fields. Presses go to the scripts ("toolbar-item-pressed" with
// the document and the item's symbol), which may answer with a menu
// description to drop down; the scripts change the items through the
// setters below. Main thread only.

#include "Utils/GuileUtils/GuileSymbol.h"
#include "Utils/Preferences.h"

#include <wx/toolbar.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace PN {

class ToolbarBitmapButton;
class WinMenuItem;
class WinSpeedupControl;
class WinToolbarLabel;
class WinVolumeControl;

// The entry of the overflow menu that stands for an item (the toolkit's own
// menu item: its type stays out of this header).
struct ToolbarOverflowEntry;

struct ToolbarItem {
    std::string name;  // also the icon's name and the scripts' symbol
    std::string label; // the tooltip
};

// The item table's row with that name; an unknown name is reported and gives
// an empty item.
const ToolbarItem& FindToolbarItem(const char* name);

// In Guile mode: asks "toolbar-item-pressed" and builds its answer at escape
// depth 0; `root` gets the item (the caller owns it) or null.
void MenuFromSCM(int docId, const GuileSymbol& item, WinMenuItem*& root);

class WinToolbar : public wxToolBar {
public:
    WinToolbar(wxWindow* parent, int docId);
    ~WinToolbar() override;

    // The toolkit's layout; afterwards each text field records its best width.
    bool Realize() override;
    // The toolkit's colours and font for a toolbar, asked for once a theme:
    // the toolkit answers by styling a toolbar widget of its own made for the
    // question, and every item asks (their background follows ours).
    wxVisualAttributes GetDefaultAttributes() const override;

    void ItemPressed(const std::string& name);

    void EnableItem(const std::string& name, bool enable);
    void SetItemImage(const std::string& name, const char* iconName);
    void SetItemLabel(const std::string& name, const std::string& text);
    void SetItemText(const std::string& name, const std::string& text);
    void SetItemValue(const std::string& name, double value);
    void SetCursorRecording(bool recording);
    void UpdateCursorHighlight();
    void RefreshSpeedupItem();

    int DocId() const { return docId_; }
    // The button of an item (action, undo, redo, vertical zoom), or null.
    ToolbarBitmapButton* ItemButton(const std::string& name) const;
    WinSpeedupControl* SpeedupControl() const { return speedupControl_; }
    WinVolumeControl* VolumeControl() const { return volumeControl_; }
    WinToolbarLabel* CursorPositionLabel() const { return cursorPositionLabel_; }
    WinToolbarLabel* SelectionLengthLabel() const { return selectionLengthLabel_; }

private:
    // Puts the item holding `control` into the menu that the toolkit's
    // overflow button drops down once the window is too narrow to show it:
    // an entry with `text` that runs `activate` after the menu has closed.
    void AddOverflowEntry(wxWindow* control, const std::string& name, const std::string& text,
                          std::function<void()> activate);
    // Gives the overflow entry of `name` a submenu of these entries, each
    // run as an entry's `activate` is.
    void AddOverflowSubentries(const std::string& name,
                               std::vector<std::pair<std::string, std::function<void()>>> entries);
    void SetOverflowText(const std::string& name, const std::string& text);

    int docId_;
    PrefProxy<bool> bigCursorPosition_;
    PrefProxy<bool> highlightCursorWhenRecording_;
    bool recording_ = false;
    WinSpeedupControl* speedupControl_ = nullptr;
    WinVolumeControl* volumeControl_ = nullptr;
    WinToolbarLabel* cursorPositionLabel_ = nullptr;
    WinToolbarLabel* selectionLengthLabel_ = nullptr;
    std::map<std::string, ToolbarBitmapButton*> items_;
    std::map<std::string, std::string> images_;
    mutable std::optional<wxVisualAttributes> defaultAttributes_;
    std::map<std::string, ToolbarOverflowEntry*> overflowEntries_; // owned by the toolkit's items
};

} // namespace PN
