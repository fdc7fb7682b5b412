/*
 * Builds plain child windows for layouts and keeps a window's background in step with its
 * parent's. MatchParentBackground copies the colour once and binds a handler that copies it again
 * when the system colours change.
 */
#include "Corvel/Windows/LayoutContainers.h"

#include <wx/panel.h>
#include <wx/sizer.h>

namespace PN {
namespace {

void OnSystemColoursChanged(wxSysColourChangedEvent& event)
{
    auto* window = static_cast<wxWindow*>(event.GetEventObject());
    if (window && window->GetParent())
        window->SetBackgroundColour(window->GetParent()->GetBackgroundColour());
    // Skipped so that the toolkit's own handling of the change still runs.
    event.Skip();
}

} // namespace

AutoLayoutWindow::AutoLayoutWindow(wxWindow* parent, int orientation)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxPanelNameStr)
{
    // The window owns the sizer and deletes it.
    SetSizer(new wxBoxSizer(orientation));
}

AutoLayoutWindow::~AutoLayoutWindow() = default;

FillerWindow::FillerWindow(wxWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxPanelNameStr)
{
}

FillerWindow::~FillerWindow() = default;

YellowBgView::YellowBgView(wxWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxPanelNameStr)
{
    SetBackgroundColour(wxColour(255, 242, 179));
}

YellowBgView::~YellowBgView() = default;

void MatchParentBackground(wxWindow* window)
{
    if (!window->GetParent())
        return;
    window->SetBackgroundColour(window->GetParent()->GetBackgroundColour());
    // Unbinding first does nothing on the first call and removes the earlier handler on later
    // ones.
    window->Unbind(wxEVT_SYS_COLOUR_CHANGED, &OnSystemColoursChanged);
    window->Bind(wxEVT_SYS_COLOUR_CHANGED, &OnSystemColoursChanged);
}

} // namespace PN
