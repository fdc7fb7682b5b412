#pragma once
// The document toolbar's icon buttons that report to the scripts: action
// buttons, which report a completed click, and the vertical-zoom button,
// which reports mouse drags. Both track the press themselves (the native
// button makes no click of its own) and end it when the capture is lost.

#include "WinInterface/ToolbarBitmapButton.h"

#include <functional>
#include <string>

class wxMouseCaptureLostEvent;
class wxMouseEvent;

namespace PN {

class ToolbarActionButton : public ToolbarBitmapButton {
public:
    ToolbarActionButton(wxWindow* parent, const std::string& iconName, const std::string& tooltip,
                        std::function<void()> action);
    ~ToolbarActionButton() override;

private:
    bool Inside(const wxPoint& point) const;
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);

    std::function<void()> action_;
    bool tracking_ = false;
};

// Calls "vertical-zoom-item-pressed" (document, step, clicked, dragging):
// each motion of a drag with the pixels moved up since the last event, the
// release with step 0 and whether the mouse never moved.
class VerticalZoomButton : public ToolbarBitmapButton {
public:
    VerticalZoomButton(wxWindow* parent, int docId, const std::string& tooltip);
    ~VerticalZoomButton() override;

private:
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);

    int docId_;
    bool dragging_ = false;
    bool moved_ = false;
    int lastY_ = 0;
};

} // namespace PN
