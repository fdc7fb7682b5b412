/*
 * Opens a list window sized to its entries and turns screen points into rows of that list. Show
 * measures the texts, then creates the window and, as its child, the list; both pointers are set
 * there and cleared in Close. Hit tests go from screen to client to content coordinates, which add
 * what is scrolled away, and then divide by the row height. Painting uses the same content
 * coordinates, so drawn rows and hit rows agree only while both use the same top margin and row
 * height.
 */
#include "WinInterface/UndoRedoHistoryPopup.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/popupwin.h>
#include <wx/settings.h>

#include <algorithm>

namespace PN {
namespace {

// Sizes in DIP.
constexpr int kMinWidth = 180;
constexpr int kMaxWidth = 420;
// Of these 28, kInset takes 8 on the left, which leaves 20 to the right of the widest text.
constexpr int kTextPadding = 28;
constexpr int kRowHeight = 22;
constexpr int kMargin = 10;
constexpr int kInset = 8;
// At this limit the visible height is 2 × 10 + 32 × 22 = 724 DIP.
constexpr int kMostRows = 32;

} // namespace

// ------------------------------------------------------------ the list

UndoRedoHistoryListView::UndoRedoHistoryListView(wxWindow* parent, const std::vector<std::string>& entries,
                                                 int width, int visibleHeight, int contentHeight)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(width, visibleHeight),
                       wxVSCROLL | wxHSCROLL | wxBORDER_NONE),
      entries_(entries)
{
    rowHeight_ = FromDIP(kRowHeight);
    top_ = FromDIP(kMargin);
    inset_ = FromDIP(kInset);
    // wxAutoBufferedPaintDC needs this style; OnPaint must then fill the whole background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));
    // The horizontal rate of 0 turns sideways scrolling off, and one vertical unit is exactly one
    // row.
    SetScrollRate(0, rowHeight_);
    SetVirtualSize(width, contentHeight);
    Bind(wxEVT_PAINT, &UndoRedoHistoryListView::OnPaint, this);
}

UndoRedoHistoryListView::~UndoRedoHistoryListView() = default;

int UndoRedoHistoryListView::ClampRow(int row) const
{
    // The inner max keeps the bounds in order for an empty list, where the result is 0 although no
    // such row exists; callers must check Rows() first.
    return std::clamp(row, 0, std::max(0, Rows() - 1));
}

void UndoRedoHistoryListView::SetHighlight(int row)
{
    // Without rows both bounds are -1, so nothing can be highlighted.
    const int clamped = std::clamp(row, -1, Rows() - 1);
    if (clamped == highlight_)
        return;
    highlight_ = clamped;
    Refresh();
}

int UndoRedoHistoryListView::ContentY(int clientY) const
{
    return CalcUnscrolledPosition(wxPoint(0, clientY)).y;
}

bool UndoRedoHistoryListView::CanScroll(int direction) const
{
    int unitX = 0, unit = 0;
    GetScrollPixelsPerUnit(&unitX, &unit);
    if (direction == 0 || unit == 0)
        return false;
    const int first = GetViewStart().y;
    const int overflow = GetVirtualSize().GetHeight() - GetClientSize().GetHeight();
    // Rounded up so that a last partial unit can still be reached: content 900, client 720 and
    // unit 22 give (180 + 21) / 22 = 9.
    const int most = overflow > 0 ? (overflow + unit - 1) / unit : 0;
    return std::clamp(first + direction, 0, most) != first;
}

bool UndoRedoHistoryListView::ScrollByUnit(int direction)
{
    if (!CanScroll(direction))
        return false;
    Scroll(-1, GetViewStart().y + direction);
    return true;
}

int UndoRedoHistoryListView::VisibleRow(int direction) const
{
    const int height = GetClientSize().GetHeight();
    if (Rows() == 0 || height <= 0 || direction == 0)
        return -1;
    // The last pixel of the last row. Clamping to it counts the margins as the first or last row,
    // and a partly visible row counts as visible: with top 10, rows of 22 and 44 pixels scrolled
    // away, (44 - 10) / 22 gives row 1.
    const int bottom = top_ + Rows() * rowHeight_ - 1;
    auto rowOf = [&](int contentY) { return ClampRow((std::clamp(contentY, top_, bottom) - top_) / rowHeight_); };
    return direction < 0 ? rowOf(ContentY(0)) : rowOf(ContentY(height - 1));
}

void UndoRedoHistoryListView::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    // Shifts the origin by the scroll position, so everything below is drawn in content
    // coordinates.
    DoPrepareDC(dc);
    const wxSize client = GetClientSize();
    const wxSize virtualSize = GetVirtualSize();
    // The larger of both sizes covers a client area taller than the content as well as content
    // that is scrolled.
    const wxSize area(std::max(client.x, virtualSize.x), std::max(client.y, virtualSize.y));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.DrawRectangle(wxPoint(0, 0), area);
    dc.SetFont(GetFont());
    const int textHeight = dc.GetCharHeight();
    for (int i = 0; i < Rows(); ++i) {
        const int y = top_ + i * rowHeight_;
        if (highlight_ >= 0 && i <= highlight_) {
            dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
            dc.DrawRectangle(0, y, area.x, rowHeight_);
            dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT));
        } else {
            dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_MENUTEXT));
        }
        dc.DrawText(wxString::FromUTF8(entries_[i]), inset_, y + (rowHeight_ - textHeight) / 2);
    }
}

// ------------------------------------------------------------ the pop-up

void UndoRedoHistoryPopup::Show(const std::vector<std::string>& entries)
{
    // Without this, the new pointers would overwrite those of a window that is still open.
    Close();
    int width = owner_->FromDIP(kMinWidth);
    {
        wxClientDC dc(owner_);
        // The list paints with its own GetFont(), so the measured widths fit only while that is
        // this font.
        dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
        for (const std::string& entry : entries)
            width = std::max(width, dc.GetTextExtent(wxString::FromUTF8(entry)).GetWidth() +
                                        owner_->FromDIP(kTextPadding));
    }
    // Longer texts are cut off at the right edge, as the list does not scroll sideways.
    width = std::min(width, owner_->FromDIP(kMaxWidth));
    const int n = static_cast<int>(entries.size());
    // An empty list still gets the height of one row.
    const int visibleRows = std::clamp(n, 1, kMostRows);
    const int visibleHeight = owner_->FromDIP(2 * kMargin + visibleRows * kRowHeight);
    const int contentHeight = owner_->FromDIP(2 * kMargin + std::max(n, 1) * kRowHeight);

    wxWindow* parent = wxGetTopLevelParent(owner_);
    // Not a child of the button, so the window does not go away with it; the destructor's Close
    // removes it.
    window_ = new wxPopupWindow(parent ? parent : owner_, wxBORDER_SIMPLE);
    window_->SetClientSize(width, visibleHeight);
    list_ = new UndoRedoHistoryListView(window_, entries, width, visibleHeight, contentHeight);
    list_->SetSize(window_->GetClientSize());
    // One pixel over the button's lower edge.
    window_->Move(owner_->GetScreenPosition() + wxPoint(0, owner_->GetSize().GetHeight() - 1));
    window_->Show();
}

void UndoRedoHistoryPopup::Close()
{
    // Only forgotten here: the list is the window's child and is deleted with it.
    list_ = nullptr;
    if (window_) {
        window_->Hide();
        window_->Destroy();
        window_ = nullptr;
    }
}

bool UndoRedoHistoryPopup::IsShown() const
{
    return window_ && list_ && window_->IsShown();
}

int UndoRedoHistoryPopup::RowAt(const wxPoint& screen) const
{
    if (!IsShown())
        return -1;
    const wxPoint client = list_->ScreenToClient(screen);
    if (!wxRect(list_->GetClientSize()).Contains(client))
        return -1;
    const int y = list_->ContentY(client.y);
    const int rows = list_->Rows();
    // Points in the margins hit no row. Without rows this range is empty, so the clamp below never
    // gets an upper bound of -1.
    if (y < list_->Top() || y >= list_->Top() + rows * list_->RowHeight())
        return -1;
    // With top 10 and rows of 22, content y 86 gives 76 / 22, row 3.
    return std::clamp((y - list_->Top()) / list_->RowHeight(), 0, rows - 1);
}

int UndoRedoHistoryPopup::SideOfRows(const wxPoint& screen) const
{
    if (!IsShown() || list_->Rows() == 0)
        return 0;
    const wxPoint client = list_->ScreenToClient(screen);
    // Only x must lie within the list; y may be outside. A point below the window is still
    // "between" while rows are scrolled away there: y 730 with 40 unscrolled rows ending at 890
    // gives 0.
    if (client.x < 0 || client.x >= list_->GetClientSize().GetWidth())
        return 0;
    const int y = list_->ContentY(client.y);
    if (y < list_->Top())
        return -1;
    if (y >= list_->Top() + list_->Rows() * list_->RowHeight())
        return 1;
    return 0;
}

int UndoRedoHistoryPopup::NearestRowAt(const wxPoint& screen) const
{
    if (!IsShown() || list_->Rows() == 0)
        return -1;
    const wxPoint client = list_->ScreenToClient(screen);
    if (client.x < 0 || client.x >= list_->GetClientSize().GetWidth())
        return -1;
    // Above or below the window the answer is the row at that visible edge, not a row scrolled out
    // of sight.
    if (client.y < 0)
        return list_->VisibleRow(-1);
    if (client.y >= list_->GetClientSize().GetHeight())
        return list_->VisibleRow(1);
    const int rows = list_->Rows();
    // Inside the window, the margins count as the first or last row, unlike in RowAt.
    const int y = std::clamp(list_->ContentY(client.y), list_->Top(), list_->Top() + rows * list_->RowHeight() - 1);
    return std::clamp((y - list_->Top()) / list_->RowHeight(), 0, rows - 1);
}

bool UndoRedoHistoryPopup::ScrollBy(int direction)
{
    // The shown test must come first, because list_ is null while closed.
    return IsShown() && list_->ScrollByUnit(direction);
}

} // namespace PN
