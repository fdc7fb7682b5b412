#include "WinInterface/ToolbarBitmapButton.h"

#include "WinInterface/ToolbarIcons.h"
#include "WinInterface/WindowBackground.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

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

// The toolkit's size for a button of these bitmaps, by bitmap size, scale
// and the kind of widget holding it (the theme may style a button by where
// it is): the buttons are styled alike, so one measure serves all that show
// bitmaps of one size, where a toolbar of buttons would otherwise have the
// toolkit lay each out in turn before the window shows. Forgotten when the
// theme changes, which can change a button's padding.
struct MeasuredSize {
    wxSize bitmap;
    double scale;
    GType holder;
    wxSize best;
};

std::vector<MeasuredSize>& MeasuredSizes()
{
    static auto* sizes = new std::vector<MeasuredSize>;
    return *sizes;
}

wxSize BestSizeFor(wxWindow* button, const wxSize& bitmap)
{
    const double scale = button->GetContentScaleFactor();
    GtkWidget* holder = gtk_widget_get_parent(static_cast<GtkWidget*>(button->GetHandle()));
    const GType kind = holder ? G_OBJECT_TYPE(holder) : G_TYPE_INVALID;
    for (const MeasuredSize& measured : MeasuredSizes())
        if (measured.bitmap == bitmap && measured.scale == scale && measured.holder == kind)
            return measured.best;
    const wxSize best = button->GetBestSize();
    MeasuredSizes().push_back({bitmap, scale, kind, best});
    return best;
}

} // namespace

ToolbarBitmapButton::ToolbarBitmapButton(wxWindow* parent, const std::string& iconName)
    : wxBitmapButton(parent, wxID_ANY, GetToolbarIcon(iconName).normal, wxDefaultPosition, FirstSize(iconName),
                     wxBORDER_NONE | wxBU_NOTEXT)
{
    // The colour after the icon: setting a bitmap has the toolkit parse the
    // window's style sheet anew once it has a colour of its own, a parse per
    // button for the same sheet.
    SetIcon(iconName);
    FollowParentBackground(this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        MeasuredSizes().clear();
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
    const wxSize best = BestSizeFor(this, size);
    const wxSize wanted(std::max(best.x, size.x), std::max(best.y, size.y));
    SetInitialSize(wanted);
    SetMinSize(wanted);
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
