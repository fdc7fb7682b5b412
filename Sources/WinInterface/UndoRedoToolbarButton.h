#pragma once
// The toolbar's undo and redo buttons. A click runs the click action; a
// press held for 300 ms asks the scripts for the steps
// ("toolbar-undo-redo-items") and drops their list down under the button;
// releasing over the list performs that many steps
// ("toolbar-perform-undo-redo" with 1 for the first entry).

#include "WinInterface/ToolbarBitmapButton.h"
#include "WinInterface/UndoRedoHistoryPopup.h"

#include <wx/timer.h>

#include <functional>
#include <string>

class wxMouseCaptureLostEvent;
class wxMouseEvent;
class wxTimerEvent;

namespace PN {

class UndoRedoToolbarButton : public ToolbarBitmapButton {
public:
    UndoRedoToolbarButton(wxWindow* parent, int docId, const std::string& itemName, const std::string& tooltip,
                          std::function<void()> clickAction);
    ~UndoRedoToolbarButton() override;

    void ShowHistoryPopup();
    void ActivateHistoryAt(const wxPoint& screen);
    void UpdateHover(const wxPoint& screen);
    void UpdateAutoScroll(const wxPoint& screen);

    const UndoRedoHistoryPopup& Popup() const { return popup_; }
    bool IsHeld() const { return held_; }

private:
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnHoldTimer(wxTimerEvent& event);
    void OnScrollTimer(wxTimerEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    // -1 above the list's visible area, 1 below, 0 otherwise (x must lie within it).
    int ScrollDirectionAt(const wxPoint& screen) const;
    void EndPress();

    int docId_;
    std::string itemName_;
    UndoRedoHistoryPopup popup_;
    std::function<void()> clickAction_;
    wxTimer holdTimer_;
    wxTimer scrollTimer_;
    bool held_ = false;
    bool showing_ = false;
    bool tracking_ = false;
    int lastRow_ = -1;
};

} // namespace PN
