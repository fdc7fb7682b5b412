#include "Corvel/Windows/MyPopUp.h"

#include "Corvel/Menus/WinMenu.h"
#include "Utils/Assert.h"

#include <wx/app.h>
#include <wx/bmpbndl.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/settings.h>

#include <algorithm>
#include <vector>

namespace PN {
namespace {

struct ArrowBundle {
    wxBitmapBundle bundle;
    wxColour colour;
    bool built = false;
    int builds = 0;
};

ArrowBundle& Arrows()
{
    static auto* arrows = new ArrowBundle;
    return *arrows;
}

// Rebuilt only when the button-text colour is not the one it was drawn with.
const wxBitmapBundle& SharedArrowBundle()
{
    ArrowBundle& arrows = Arrows();
    const wxColour colour = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    if (arrows.built && arrows.colour == colour && arrows.colour.Alpha() == colour.Alpha())
        return arrows.bundle;
    const std::pair<wxSize, wxSize> sizes[] = {
        {wxSize(13, 9), wxSize(9, 5)}, {wxSize(20, 14), wxSize(13, 7)}, {wxSize(26, 18), wxSize(19, 10)}};
    wxVector<wxBitmap> bitmaps;
    for (const auto& [bitmap, arrow] : sizes)
        bitmaps.push_back(MakePopUpArrowBitmap(bitmap, arrow, colour));
    arrows.bundle = wxBitmapBundle::FromBitmaps(bitmaps);
    arrows.colour = colour;
    arrows.built = true;
    ++arrows.builds;
    return arrows.bundle;
}

// Deleted once pending events have run: the menu may be the one whose item
// is being chosen right now.
void DeleteLater(wxObject* object)
{
    if (!object)
        return;
    if (wxTheApp)
        wxTheApp->ScheduleForDestruction(object);
    else
        delete object;
}

} // namespace

wxBitmap MakePopUpArrowBitmap(const wxSize& bitmapSize, wxSize arrowSize, const wxColour& colour)
{
    const int w = bitmapSize.GetWidth(), h = bitmapSize.GetHeight();
    wxImage image(w, h, true);
    image.InitAlpha();
    std::fill_n(image.GetAlpha(), w * h, 0);
    {
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(image));
        PN_ASSERT(gc != nullptr).Msg("gc != 0");
        if (gc) {
            gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
            gc->SetPen(*wxTRANSPARENT_PEN);
            gc->SetBrush(wxBrush(colour));
            const int d = arrowSize.GetWidth() | 1; // an odd width has a middle column
            const int e = std::min((d + 1) / 2, arrowSize.GetHeight());
            const double left = (w - d) * 0.5 + 0.5;
            const double top = e / 6 + (h - e) * 0.5 + 0.5;
            const double right = d + left - 1;
            wxGraphicsPath path = gc->CreatePath();
            path.MoveToPoint(left, top);
            path.AddLineToPoint((left + right) * 0.5, e + top - 1);
            path.AddLineToPoint(right, top);
            path.CloseSubpath();
            gc->FillPath(path, wxODDEVEN_RULE);
            gc->Flush();
        }
    } // the context writes the image back as it goes
    return wxBitmap(image);
}

int PopUpArrowBuilds()
{
    return Arrows().builds;
}

MyPopUp::MyPopUp(wxWindow* parent, SCM description, bool pullsDown, const wxPoint& position)
    // Not created without a label: GTK would show the arrow in the label's
    // place, and the first label would then replace it. Made at a size of its
    // own, as the toolkit would otherwise measure the placeholder label; the
    // size from the menu's labels is set below.
    : wxButton(parent, wxID_ANY, "Pop-Up", position, wxSize(1, 1), 0), pullsDown_(pullsDown)
{
    SetMinSize(wxDefaultSize);
    SetBitmap(SharedArrowBundle(), wxRIGHT);
    SetBitmapMargins(FromDIP(4), 0);
    SetMenuOrReport(description);
    if (pullsDown_) {
        SetSize(GetBestSize());
    } else {
        // Wide enough for every item, showing the current one.
        const wxString current = GetLabelText();
        SetLabelText(CurrentLabel(true));
        const wxSize widest = GetBestSize();
        SetLabelText(current);
        SetSize(widest);
    }
    Bind(wxEVT_SYS_COLOUR_CHANGED, &MyPopUp::OnSysColourChanged, this);
    Bind(wxEVT_LEFT_DOWN, &MyPopUp::OnLeftDown, this);
}

MyPopUp::~MyPopUp()
{
    delete menu_;
    delete holder_;
}

void MyPopUp::SetMenuOrReport(SCM description)
{
    try {
        SetMenu(description);
    } catch (const std::exception& error) {
        ReportMenuBuildFailure(error);
    }
}

void MyPopUp::SetMenu(SCM description)
{
    WinMenuItem* holder = MenuItemFromSCM(description);
    // The new menu pops up on its own: no item above it.
    WinMenu* menu = holder ? holder->GetSubMenu() : nullptr;
    if (holder && holder->IsSubMenu()) {
        wxMenu* taken = holder->TakeSubMenu();
        if (!menu)
            delete taken; // a foreign menu we cannot use
    }
    DeleteLater(menu_);
    DeleteLater(holder_);
    holder_ = holder;
    menu_ = menu;
    if (menu_) {
        menu_->RefreshInGuile(false);
        if (!pullsDown_)
            menu_->Bind(wxEVT_MENU, &MyPopUp::OnMenuSelected, this);
    }
    const wxString label = CurrentLabel(false);
    if (menu_ && pullsDown_)
        menu_->SetPullsDown(true);
    SetLabelText(label);
}

wxString MyPopUp::CurrentLabel(bool widest) const
{
    const size_t count = menu_ ? menu_->GetMenuItemCount() : 0;
    if (pullsDown_)
        return count == 0 ? wxString("Pop-Up") : menu_->wxMenu::FindItemByPosition(0)->GetItemLabelText();
    if (count == 0)
        return holder_ ? holder_->GetItemLabelText() : wxString();
    const wxMenuItemList& items = menu_->GetMenuItems();
    if (widest) {
        wxString best;
        int bestWidth = -1;
        // The window's own text measure, in its font: a drawing context made
        // for it costs more than all the measures.
        for (const wxMenuItem* item : items) {
            const wxString text = item->GetItemLabelText();
            const int width = GetTextExtent(text).GetWidth();
            if (width > bestWidth) {
                best = text;
                bestWidth = width;
            }
        }
        return best;
    }
    for (const wxMenuItem* item : items)
        if (item->IsCheckable() && item->IsChecked())
            return item->GetItemLabelText();
    return items.GetFirst()->GetData()->GetItemLabelText();
}

void MyPopUp::OnMenuSelected(wxCommandEvent& event)
{
    for (wxMenuItem* item : menu_->GetMenuItems()) {
        if (!item->IsCheckable())
            continue;
        const bool chosen = item->GetId() == event.GetId();
        if (auto* ours = dynamic_cast<WinMenuItem*>(item))
            ours->SetChecked(chosen);
        else
            item->Check(chosen);
    }
    SetLabelText(CurrentLabel(false));
    // The chosen item's own action runs through the window's menu handlers.
    event.Skip();
}

void MyPopUp::OnLeftDown(wxMouseEvent&)
{
    InstallMenuOpenEventHandler(this);
    if (menu_)
        PopupMenu(menu_, 0, GetSize().GetHeight());
}

void MyPopUp::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    event.Skip();
    SetBitmap(SharedArrowBundle(), wxRIGHT);
}

} // namespace PN
