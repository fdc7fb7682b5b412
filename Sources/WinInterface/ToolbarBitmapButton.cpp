#include "WinInterface/ToolbarBitmapButton.h"

#include "WinInterface/ToolbarIcons.h"
#include "WinInterface/WindowBackground.h"

namespace PN {

namespace {

// Made at the icon's size, the button is measured once, by SetIcon, with its
// final bitmaps: a default size would have the toolkit measure it here too,
// for a size SetIcon replaces at once (a toolbar's worth of buttons in the
// first window's start).
wxSize FirstSize(const std::string& iconName)
{
    const wxSize size = GetToolbarIcon(iconName).normal.GetDefaultSize();
    return size.x > 0 && size.y > 0 ? size : wxDefaultSize;
}

} // namespace

ToolbarBitmapButton::ToolbarBitmapButton(wxWindow* parent, const std::string& iconName)
    : wxBitmapButton(parent, wxID_ANY, GetToolbarIcon(iconName).normal, wxDefaultPosition, FirstSize(iconName),
                     wxBORDER_NONE | wxBU_NOTEXT)
{
    FollowParentBackground(this);
    SetIcon(iconName);
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        UpdateBitmaps();
    });
}

ToolbarBitmapButton::~ToolbarBitmapButton()
{
    normal_ = wxBitmapBundle();
    alternate_ = wxBitmapBundle();
    iconName_.clear();
}

bool ToolbarBitmapButton::SetIcon(const std::string& iconName)
{
    const ToolbarIcon& icon = GetToolbarIcon(iconName);
    if (!icon.normal.IsOk())
        return false;
    iconName_ = iconName;
    normal_ = icon.normal;
    alternate_ = icon.alternate;
    pressed_ = false;
    SetBitmap(normal_, wxLEFT);
    if (alternate_.IsOk())
        SetBitmapPressed(alternate_);
    UpdateBitmaps();

    wxSize size = normal_.GetDefaultSize();
    if (size.x <= 0 || size.y <= 0) {
        const wxBitmap bitmap = normal_.GetBitmap(normal_.GetDefaultSize());
        if (bitmap.IsOk())
            size = bitmap.GetLogicalSize();
    }
    if (size.x <= 0 || size.y <= 0)
        size = FromDIP(wxSize(32, 32));
    SetAtLeastMinSize(this, size);
    return true;
}

void ToolbarBitmapButton::UpdateBitmaps()
{
    if (iconName_.empty() || !GetParent())
        return;
    ToolbarIcon& icon = GetToolbarIcon(iconName_);
    if (!icon.normal.IsOk())
        return;
    SetBitmapDisabled(DisabledToolbarBitmaps(icon, GetParent()->GetBackgroundColour()));
}

void ToolbarBitmapButton::SetPressed(bool pressed)
{
    if (pressed == pressed_)
        return;
    pressed_ = pressed;
    if (normal_.IsOk())
        SetBitmap(pressed && alternate_.IsOk() ? alternate_ : normal_, wxLEFT);
    UpdateBitmaps();
}

} // namespace PN
