#include "WinInterface/WinToolbarLabel.h"

#include "WinInterface/WindowBackground.h"

#include <wx/dcbuffer.h>

#include <algorithm>
#include <vector>

namespace PN {
namespace {

const wxColour kHighlight(208, 48, 48);

// The width of a text in a font, as the toolkit lays it out: both fields
// show texts of one pattern, set again and again with the same digits while
// the window starts, and each measure has the toolkit lay the text out anew.
// A font by what sets its text's width: the toolkit's own comparison of two
// fonts writes both out in full, dearer than a measure it would spare.
struct FontKey {
    wxString face;
    double points;
    int weight;
    wxFontStyle style;
    bool underlined;
    bool struck;

    explicit FontKey(const wxFont& font)
        : face(font.GetFaceName()), points(font.GetFractionalPointSize()), weight(font.GetNumericWeight()),
          style(font.GetStyle()), underlined(font.GetUnderlined()), struck(font.GetStrikethrough())
    {
    }
    bool operator==(const FontKey& other) const
    {
        return points == other.points && weight == other.weight && style == other.style &&
               underlined == other.underlined && struck == other.struck && face == other.face;
    }
};

struct MeasuredText {
    FontKey font;
    double scale;
    wxString text;
    int width;
};

int TextWidth(const wxWindow* window, const wxString& text)
{
    static auto* measured = new std::vector<MeasuredText>;
    const FontKey font(window->GetFont());
    const double scale = window->GetContentScaleFactor();
    for (const MeasuredText& known : *measured)
        if (known.scale == scale && known.text == text && known.font == font)
            return known.width;
    const int width = window->GetTextExtent(text).GetWidth();
    // Kept few: the fields' texts change with every cursor move.
    if (measured->size() >= 16)
        measured->erase(measured->begin());
    measured->push_back({font, scale, text, width});
    return width;
}

} // namespace

WinToolbarLabel::WinToolbarLabel(wxWindow* parent, const wxString& tooltip, int pointSize)
    : wxControl(parent, 0, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), text_("99'99\"999")
{
    SetToolTip(tooltip);
    FollowParentBackgroundInNextStyle(this);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxFont font = GetFont();
    font.SetPointSize(pointSize);
    SetFont(font);
    UpdateSize();
    Bind(wxEVT_PAINT, &WinToolbarLabel::OnPaint, this);
}

WinToolbarLabel::~WinToolbarLabel() = default;

void WinToolbarLabel::SetLabel(const wxString& text)
{
    text_ = text;
    UpdateSize();
    Refresh();
}

void WinToolbarLabel::SetFontSize(int points)
{
    wxFont font = GetFont();
    font.SetPointSize(points);
    SetFont(font);
    UpdateSize();
    Refresh();
}

void WinToolbarLabel::UpdateSize()
{
    const int width = std::max(1, TextWidth(this, text_)) + (highlighted_ ? FromDIP(12) : 0);
    size_ = wxSize(width, FromDIP(38));
    InvalidateBestSize();
    SetInitialSize(size_);
    SetMinSize(size_);
}

wxSize WinToolbarLabel::DoGetBestSize() const
{
    return size_;
}

void WinToolbarLabel::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetFont(GetFont());
    const wxFontMetrics metrics = dc.GetFontMetrics();
    const int leading = metrics.internalLeading;
    const int capHeight = metrics.ascent - leading;
    const int height = GetClientSize().GetHeight();
    int inset = 0;
    if (highlighted_) {
        inset = FromDIP(6);
        const int width = dc.GetTextExtent(text_).GetWidth();
        const int box = std::min(capHeight + FromDIP(10), height);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(kHighlight));
        dc.DrawRoundedRectangle(0, (height - box) / 2, width + 2 * inset, box, FromDIP(4));
        dc.SetTextForeground(*wxWHITE);
    } else {
        dc.SetTextForeground(GetForegroundColour());
    }
    dc.DrawText(text_, inset, (height - capHeight) / 2 - leading);
}

} // namespace PN
