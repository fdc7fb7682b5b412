/*
 * Turns raw mouse events into calls out of the toolbar: one button runs its action on a completed
 * click, the other sends scripts the steps of a vertical drag. Each press sets a flag that the
 * motion and release handlers require, so events without a press of their own do nothing. The
 * handlers don't skip their events, so wxWidgets passes them no further.
 */
#include "WinInterface/ToolbarButtons.h"

#include "Utils/GuileUtils/CallGuile.h"

namespace PN {

ToolbarActionButton::ToolbarActionButton(wxWindow* parent, const std::string& iconName, const std::string& tooltip,
                                         std::function<void()> action)
    : ToolbarBitmapButton(parent, iconName), action_(std::move(action))
{
    SetToolTip(wxString::FromUTF8(tooltip));
    Bind(wxEVT_LEFT_DOWN, &ToolbarActionButton::OnLeftDown, this);
    Bind(wxEVT_MOTION, &ToolbarActionButton::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &ToolbarActionButton::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ToolbarActionButton::OnCaptureLost, this);
}

ToolbarActionButton::~ToolbarActionButton() = default;

bool ToolbarActionButton::Inside(const wxPoint& point) const
{
    // The right and bottom edges lie outside: in a 32-pixel-wide button x runs from 0 to 31.
    return wxRect(GetClientAreaOrigin(), GetClientSize()).Contains(point);
}

void ToolbarActionButton::OnLeftDown(wxMouseEvent&)
{
    if (!IsEnabled() || tracking_)
        return;
    // The pointer stays ours until the release through the server's implicit
    // grab: GTK would send a captured release to the parent, not to us.
    tracking_ = true;
    SetPressed(true);
}

void ToolbarActionButton::OnMotion(wxMouseEvent& event)
{
    // Leaving the button lifts the pressed look but keeps tracking, so coming back presses it
    // again.
    if (tracking_)
        SetPressed(Inside(event.GetPosition()));
}

void ToolbarActionButton::OnLeftUp(wxMouseEvent& event)
{
    if (!tracking_)
        return;
    const bool inside = Inside(event.GetPosition());
    // State and look are reset before the action runs, so an action that opens a modal dialog
    // leaves no button held down behind it.
    tracking_ = false;
    SetPressed(false);
    if (inside && action_)
        action_();
}

void ToolbarActionButton::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    tracking_ = false;
    SetPressed(false);
}

VerticalZoomButton::VerticalZoomButton(wxWindow* parent, int docId, const std::string& tooltip)
    : ToolbarBitmapButton(parent, "zoom-vertical"), docId_(docId)
{
    SetToolTip(wxString::FromUTF8(tooltip));
    Bind(wxEVT_LEFT_DOWN, &VerticalZoomButton::OnLeftDown, this);
    Bind(wxEVT_MOTION, &VerticalZoomButton::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &VerticalZoomButton::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &VerticalZoomButton::OnCaptureLost, this);
}

VerticalZoomButton::~VerticalZoomButton() = default;

void VerticalZoomButton::OnLeftDown(wxMouseEvent& event)
{
    if (dragging_)
        return;
    // Held through the server's implicit grab, as for the action buttons.
    dragging_ = true;
    SetPressed(true);
    lastY_ = event.GetY();
    moved_ = false;
}

void VerticalZoomButton::OnMotion(wxMouseEvent& event)
{
    // Pressing at y 100, then moving to 90 and 95, sends 10 and then -5. A purely horizontal
    // motion sends 0 but still counts as movement, so the release is no click.
    if (!dragging_)
        return;
    // Upwards is positive: y grows downwards.
    CallGuile("vertical-zoom-item-pressed", docId_, lastY_ - event.GetY(), false, true);
    lastY_ = event.GetY();
    moved_ = true;
}

void VerticalZoomButton::OnLeftUp(wxMouseEvent&)
{
    if (!dragging_)
        return;
    dragging_ = false;
    SetPressed(false);
    CallGuile("vertical-zoom-item-pressed", docId_, 0, !moved_, false);
}

void VerticalZoomButton::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    // The drag's position and movement flag can stay as they are, since the next press sets both
    // anew.
    dragging_ = false;
    SetPressed(false);
}

} // namespace PN
