/*
 * Draws two small diagrams: a clip pasted into a document, and the gain curve of a fade.
 * SetSettings walks the list, stores the known keys in members and asks for a repaint; OnPaint
 * later works out the geometry afresh from those members and the current DPI scale, so no shape is
 * cached. A list may hold just the changes, since a missing key leaves its member as it was, apart
 * from the cross-fade rule in SpecialPasteView.
 */
#include "Corvel/Windows/DrawnViews.h"

#include "Corvel/Windows/FadeCurve.h"
#include "Corvel/Windows/LayoutContainers.h"
#include "Utils/GuileUtils/Conversions.h"

#include <wx/dcbuffer.h>
#include <wx/dcgraph.h>
#include <wx/graphics.h>
#include <wx/settings.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace PN {
namespace {

// Calls `apply` with each pair's key name and value; pairs of another shape
// are skipped, as are keys that are no symbols.
void ForEachSetting(SCM settings, const std::function<void(const std::string&, SCM)>& apply)
{
    // Stops at the first tail that is no pair, so an empty list calls nothing. A repeated key is
    // applied each time, and the last one wins.
    for (SCM rest = settings; scm_is_pair(rest); rest = scm_cdr(rest)) {
        SCM pair = scm_car(rest);
        if (!scm_is_pair(pair) || !scm_is_symbol(scm_car(pair)))
            continue;
        apply(FromSCM<std::string>(scm_symbol_to_string(scm_car(pair))), scm_cdr(pair));
    }
}

int Trunc(double v)
{
    return int(std::trunc(v));
}

} // namespace

// A share above zero is drawn at least a fifth wide: 1 gives 0.208, 50 gives 0.6, 100 gives 1.
// Exactly 0 stays 0, and input outside 0..100 is clamped first.
double NormalisedFadingTime(double percent)
{
    const double c = std::clamp(percent / 100, 0.0, 1.0);
    return c == 0 || c == 1 ? c : 0.8 * c + 0.2;
}

// Below -90 dB the height is 0, from -90 to -24 it rests at 0.2, and from there it rises evenly:
// -12 gives (-0.5 + 1) * 0.6 + 0.2 = 0.5. Zero needs its own case, because the formula would give
// 0.8 there.
double DocumentLevelOfAttenuation(double a)
{
    if (a < -90)
        return 0;
    if (a == 0)
        return 1;
    return ((std::max(std::min(a, 0.0), -24.0) / 24) + 1) * 0.6 + 0.2;
}

SpecialPasteView::SpecialPasteView(wxWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxPanelNameStr)
{
    const wxSize size = FromDIP(wxSize(168, 24));
    SetMinSize(size);
    SetSize(size);
    Bind(wxEVT_PAINT, &SpecialPasteView::OnPaint, this);
}

SpecialPasteView::~SpecialPasteView() = default;

void SpecialPasteView::SetSettings(SCM settings)
{
    double percent = 0, decibels = 0;
    bool haveTime = false, haveAttenuation = false;
    ForEachSetting(settings, [&](const std::string& key, SCM value) {
        // Symbols are interned, so comparing identity is enough; any other value selects the
        // diagram without insertion.
        if (key == "action")
            insert_ = scm_is_eq(value, scm_from_utf8_symbol("insert"));
        else if (key == "fade-doc")
            fadeDocument_ = scm_is_true(value);
        else if (key == "fade-clip")
            fadeClip_ = scm_is_true(value);
        else if (key == "cross-fade")
            crossFade_ = scm_is_true(value);
        else if (key == "fading-time")
            percent = FromSCM<double>(value), haveTime = true;
        else if (key == "doc-attenuation")
            decibels = FromSCM<double>(value), haveAttenuation = true;
    });
    // A setting left out keeps its normalised value.
    if (haveTime)
        fadingTime_ = NormalisedFadingTime(percent);
    if (haveAttenuation)
        documentLevel_ = DocumentLevelOfAttenuation(decibels);
    // A cross-fade needs both fades. The flag itself is cleared, so turning the fades on later
    // does not bring it back unless that list names cross-fade again.
    if (!(fadeDocument_ && fadeClip_))
        crossFade_ = false;
    Refresh();
}

void SpecialPasteView::OnPaint(wxPaintEvent&)
{
    wxPaintDC paint(this);
    wxGCDC dc(paint);
    dc.GetGraphicsContext()->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    const double s = GetDPIScaleFactor();
    // u is the height of the blocks, m the margin and F the horizontal run of a fade's slope: 20,
    // 2 and 12 at scale 1 with a fading time of 0.6.
    const double u = 20 * s, m = 2 * s, F = fadingTime_ * u;
    const double dF = fadeDocument_ ? F : 0, cF = fadeClip_ ? F : 0;
    // D is the width of a document piece, G the gap beside the clip, C the clip's width. A
    // cross-fade makes the gap negative so that the slopes overlap, and widens D by the same F; at
    // scale 1 the clip therefore stays at 44 to 124 whatever the fading time.
    const double D = crossFade_ ? 40 * s + m + dF : 40 * s;
    const double G = crossFade_ ? -F : m;
    const double C = 80 * s;
    const int bottom = Trunc(24 * s - Trunc(m));
    const int top = Trunc(24 * s - Trunc(u + m));
    const auto P = [](double x, int y) { return wxPoint(Trunc(x), y); };

    // Half transparent, so that both colours show where the clip overlaps the document.
    dc.SetBrush(wxBrush(wxColour(51, 51, 255, 127)));
    dc.SetPen(wxPen(wxColour(0, 0, 255), 1, wxPENSTYLE_SOLID));
    double X = 0, E = 0;
    if (insert_) {
        const wxPoint first[] = {P(m, bottom), P(m + D, bottom), P(m + D - dF, top), P(m, top)};
        dc.DrawPolygon(4, first, 0, 0, wxODDEVEN_RULE);
        // At scale 1 without a cross-fade the left piece ends at 42, the clip runs from 44 to 124
        // and the right piece from 126 to 166.
        X = D + 2 + G;
        E = X + C;
        const double S = E + G;
        const wxPoint second[] = {P(S + D, bottom), P(S, bottom), P(S + dF, top), P(S + D, top)};
        dc.DrawPolygon(4, second, 0, 0, wxODDEVEN_RULE);
    } else {
        // One outline with a notch around the clip: it drops to the attenuated height at L and
        // climbs back from Q. At scale 1 a level of 1 puts the notch at y 2, level with the top,
        // 0.5 at 12 and 0 at 22, the bottom edge.
        const double L = m + D, Q = 2 * G + m + D + C, R = 2 * G + 2 * D + m + C;
        const int attenuated = Trunc(24 * s - Trunc(u * documentLevel_ + m));
        const wxPoint document[] = {P(m, bottom), P(R, bottom), P(R, top), P(Q + dF, top),
                                    P(Q, attenuated), P(L, attenuated), P(L - dF, top), P(m, top)};
        dc.DrawPolygon(8, document, 0, 0, wxODDEVEN_RULE);
        X = G + D + 2;
        E = X + C;
    }
    dc.SetBrush(wxBrush(wxColour(255, 51, 51, 127)));
    dc.SetPen(wxPen(wxColour(255, 0, 0), 1, wxPENSTYLE_SOLID));
    const wxPoint clip[] = {P(X, bottom), P(E, bottom), P(E - cF, top), P(X + cF, top)};
    dc.DrawPolygon(4, clip, 0, 0, wxODDEVEN_RULE);
}

FadeCurveView::FadeCurveView(wxWindow* parent)
{
    // Before Create: GTK wants the paint style set first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxPanelNameStr);
    const wxSize size = FromDIP(wxSize(130, 70));
    SetMinSize(size);
    SetSize(size);
    MatchParentBackground(this);
    Bind(wxEVT_PAINT, &FadeCurveView::OnPaint, this);
}

FadeCurveView::~FadeCurveView() = default;

void FadeCurveView::SetSettings(SCM settings)
{
    ForEachSetting(settings, [&](const std::string& key, SCM value) {
        if (key == "curve")
            curve_ = FromSCM<std::string>(value);
        else if (key == "exponent")
            exponent_ = FromSCM<double>(value);
        else if (key == "fade-in")
            fadeIn_ = scm_is_true(value);
    });
    // No background erase is needed, as OnPaint clears the whole window itself.
    Refresh(false);
}

std::vector<wxPoint2DDouble> FadeCurveView::CurvePoints() const
{
    const double s = GetDPIScaleFactor();
    const int c = Trunc(2 * s);
    const wxSize size = GetSize();
    // A fade-out runs the same curve with its end levels swapped.
    const double start = fadeIn_ ? 0 : 1, end = fadeIn_ ? 1 : 0;
    std::vector<wxPoint2DDouble> points;
    for (int i = 0; i <= 64; ++i) {
        const double v = std::clamp(FadeCurveValue(curve_, i / 64.0, start, end, exponent_), 0.0, 1.0);
        // At 130 by 70 pixels and scale 1, x runs from 7 to 123, and y from 63 for silence up to 7
        // for full level.
        points.emplace_back((i / 64.0) * (size.x - 2 * c - 10 * s) + c + 5 * s,
                            (1 - v) * (size.y - 2 * c - 10 * s) + c + 5 * s);
    }
    return points;
}

void FadeCurveView::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC paint(this);
    // The corners outside the rounded frame keep this colour, which follows the parent's.
    paint.SetBackground(wxBrush(GetBackgroundColour()));
    paint.Clear();
    wxGCDC dc(paint);
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    const double s = GetDPIScaleFactor();
    const int c = Trunc(2 * s);
    const wxSize size = GetSize();
    gc->SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    gc->SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWFRAME), Trunc(s) < 2 ? 1 : Trunc(s)));
    gc->DrawRoundedRectangle(c, c, size.x - 2 * c, size.y - 2 * c, 4 * s);

    wxGraphicsPath path = gc->CreatePath();
    const std::vector<wxPoint2DDouble> points = CurvePoints();
    path.MoveToPoint(points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.AddLineToPoint(points[i]);
    gc->SetPen(gc->CreatePen(wxGraphicsPenInfo(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)).Width(1.55 * s)));
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->StrokePath(path);
}

} // namespace PN
