/*
 * Tells a click from a held press on one button and drives the history list during the hold. The
 * press starts holdTimer_; a release before a list is open runs the click action, while the timer
 * opens the list and a later release picks from it. Mouse motion and scrollTimer_ both feed
 * UpdateHover, which keeps the chosen row in lastRow_. held_ spans the press, showing_ the time
 * since the list opened, and tracking_ starts once the pointer has touched a row.
 */
#include "WinInterface/UndoRedoToolbarButton.h"

#include "Utils/GuileUtils/CallGuile.h"

#include <wx/utils.h>

namespace PN {
namespace {

constexpr int kHoldMs = 300;
// One row per tick, so about 25 rows a second.
constexpr int kScrollMs = 40;

} // namespace

UndoRedoToolbarButton::UndoRedoToolbarButton(wxWindow* parent, int docId, const std::string& itemName,
                                             const std::string& tooltip, std::function<void()> clickAction)
    : ToolbarBitmapButton(parent, itemName), docId_(docId), itemName_(itemName), popup_(this),
      clickAction_(std::move(clickAction)), holdTimer_(this), scrollTimer_(this)
{
    SetToolTip(wxString::FromUTF8(tooltip));
    // None of these handlers skips its event, so handlers bound earlier for the same events do not
    // run.
    Bind(wxEVT_LEFT_DOWN, &UndoRedoToolbarButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &UndoRedoToolbarButton::OnLeftUp, this);
    Bind(wxEVT_MOTION, &UndoRedoToolbarButton::OnMotion, this);
    // Both timers send the same event type to this button; the ids keep them apart.
    Bind(wxEVT_TIMER, &UndoRedoToolbarButton::OnHoldTimer, this, holdTimer_.GetId());
    Bind(wxEVT_TIMER, &UndoRedoToolbarButton::OnScrollTimer, this, scrollTimer_.GetId());
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &UndoRedoToolbarButton::OnCaptureLost, this);
}

UndoRedoToolbarButton::~UndoRedoToolbarButton()
{
    // Stopped first, so that no tick arrives while the button is being taken apart.
    holdTimer_.Stop();
    scrollTimer_.Stop();
    popup_.Close();
    clickAction_ = nullptr;
}

void UndoRedoToolbarButton::OnLeftDown(wxMouseEvent&)
{
    if (held_)
        return;
    // The pointer stays ours until the release through the server's implicit
    // grab: GTK would send a captured release to the parent, not to us.
    held_ = true;
    SetPressed(true);
    lastRow_ = -1;
    showing_ = tracking_ = false;
    scrollTimer_.Stop();
    popup_.Close();
    holdTimer_.StartOnce(kHoldMs);
}

void UndoRedoToolbarButton::OnHoldTimer(wxTimerEvent&)
{
    if (held_ && !showing_)
        ShowHistoryPopup();
}

void UndoRedoToolbarButton::ShowHistoryPopup()
{
    const auto entries =
        CallGuile<std::vector<std::string>>("toolbar-undo-redo-items", docId_, GuileSymbol(itemName_));
    // No list opens without steps, and the release then still counts as a click.
    if (entries.empty())
        return;
    scrollTimer_.Stop();
    popup_.Show(entries);
    lastRow_ = -1;
    tracking_ = false;
    popup_.List()->SetHighlight(-1);
    showing_ = true;
    // The list may open under a resting pointer, which sends no motion event, so the position is
    // read at once.
    const wxPoint mouse = wxGetMousePosition();
    UpdateHover(mouse);
    UpdateAutoScroll(mouse);
}

void UndoRedoToolbarButton::OnMotion(wxMouseEvent&)
{
    if (!held_ || !showing_)
        return;
    const wxPoint mouse = wxGetMousePosition();
    UpdateHover(mouse);
    UpdateAutoScroll(mouse);
}

void UndoRedoToolbarButton::UpdateHover(const wxPoint& screen)
{
    if (!popup_.IsShown())
        return;
    UndoRedoHistoryListView* list = popup_.List();
    const int row = popup_.RowAt(screen);
    if (row >= 0) {
        tracking_ = true;
        lastRow_ = row;
        list->SetHighlight(row);
        return;
    }
    const int side = popup_.SideOfRows(screen);
    if (side == 1) {
        // Dragged below the list after touching it: the nearest row stays chosen.
        const int nearest = tracking_ ? popup_.NearestRowAt(screen) : -1;
        if (nearest >= 0) {
            lastRow_ = nearest;
            list->SetHighlight(nearest);
        }
        return;
    }
    if (side == 0 && !tracking_)
        return;
    // Above the rows, or off them once tracking has begun, the choice is dropped, so that a
    // release there performs nothing.
    lastRow_ = -1;
    list->SetHighlight(-1);
}

int UndoRedoToolbarButton::ScrollDirectionAt(const wxPoint& screen) const
{
    // The list is used unchecked: callers must first make sure that the pop-up is shown.
    UndoRedoHistoryListView* list = popup_.List();
    const wxPoint client = list->ScreenToClient(screen);
    if (client.x < 0 || client.x >= list->GetClientSize().GetWidth())
        return 0;
    if (client.y < 0)
        return -1;
    if (client.y >= list->GetClientSize().GetHeight())
        return 1;
    return 0;
}

void UndoRedoToolbarButton::UpdateAutoScroll(const wxPoint& screen)
{
    if (held_ && popup_.IsShown()) {
        const int direction = ScrollDirectionAt(screen);
        if (direction != 0 && popup_.List()->CanScroll(direction)) {
            // A running timer is left alone; restarting it on each motion would put off the next
            // tick for as long as the pointer moves.
            if (!scrollTimer_.IsRunning())
                scrollTimer_.Start(kScrollMs);
            return;
        }
    }
    scrollTimer_.Stop();
}

void UndoRedoToolbarButton::OnScrollTimer(wxTimerEvent&)
{
    if (!held_ || !popup_.IsShown()) {
        scrollTimer_.Stop();
        return;
    }
    // A pointer held still outside the list sends no motion, so each tick asks for the position
    // itself.
    const wxPoint mouse = wxGetMousePosition();
    const int direction = ScrollDirectionAt(mouse);
    if (direction != 0 && popup_.List()->CanScroll(direction))
        popup_.ScrollBy(direction);
    else
        scrollTimer_.Stop();
    // Scrolling moves other rows under the pointer, so the choice is worked out again.
    UpdateHover(mouse);
}

void UndoRedoToolbarButton::ActivateHistoryAt(const wxPoint& screen)
{
    if (!popup_.IsShown())
        return;
    // The row under the pointer wins; lastRow_ helps when the release is below the list, where
    // UpdateHover kept the nearest row.
    int row = popup_.RowAt(screen);
    if (row < 0)
        row = lastRow_;
    scrollTimer_.Stop();
    popup_.Close();
    // Rows count from 0 and steps from 1: releasing on row 2 performs 3 steps.
    if (row >= 0)
        CallGuile("toolbar-perform-undo-redo", docId_, GuileSymbol(itemName_), row + 1);
}

void UndoRedoToolbarButton::OnLeftUp(wxMouseEvent& event)
{
    if (!held_)
        return;
    SetPressed(false);
    holdTimer_.Stop();
    scrollTimer_.Stop();
    const bool shown = popup_.IsShown();
    // The press is over before the scripts hear of it: they may rebuild the toolbar.
    const int lastRow = lastRow_;
    held_ = false;
    if (shown) {
        lastRow_ = lastRow;
        // Once the list is open a release is no click, even over the button itself.
        ActivateHistoryAt(wxGetMousePosition());
    } else if (wxRect(GetClientAreaOrigin(), GetClientSize()).Contains(event.GetPosition()) && clickAction_) {
        // Reset before the action runs, so that the return after it leaves no member to be
        // touched.
        EndPress();
        clickAction_();
        return;
    }
    EndPress();
}

void UndoRedoToolbarButton::EndPress()
{
    lastRow_ = -1;
    showing_ = tracking_ = false;
}

void UndoRedoToolbarButton::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    // Losing the capture cancels the press: neither the click action nor a history step runs.
    SetPressed(false);
    holdTimer_.Stop();
    scrollTimer_.Stop();
    popup_.Close();
    held_ = false;
    EndPress();
}

} // namespace PN
