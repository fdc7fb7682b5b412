#pragma once
// A borderless button showing one named toolbar icon, with a darker look
// while pressed (or latched pressed) and a faded look, matched to the colour
// behind it, while disabled. Main thread only.

#include <wx/bmpbuttn.h>

#include <string>

namespace PN {

class ToolbarBitmapButton : public wxBitmapButton {
public:
    ToolbarBitmapButton(wxWindow* parent, const std::string& iconName);
    ~ToolbarBitmapButton() override;

    // False, with nothing changed, when the icon did not load.
    bool SetIcon(const std::string& iconName);
    // The disabled look for the current background of the parent.
    void UpdateBitmaps();
    // Latches (true) or releases the pressed look.
    void SetPressed(bool pressed);

    const std::string& IconName() const { return iconName_; }
    bool IsPressed() const { return pressed_; }

private:
    std::string iconName_;
    wxBitmapBundle normal_;
    wxBitmapBundle alternate_;
    bool pressed_ = false;
};

} // namespace PN
