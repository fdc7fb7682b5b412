#pragma once
// The toolbar's volume control: a slider from 0 to 1000 and the volume in
// decibels beside it, whose text area only ever grows. Moving the slider
// calls "volume-slider-slided" (document, position / 1000).

#include <wx/control.h>

#include <string>

class wxScrollEvent;
class wxSlider;
class wxStaticText;

namespace PN {

class WinVolumeControl : public wxControl {
public:
    WinVolumeControl(wxWindow* parent, const std::string& tooltip, int docId);
    ~WinVolumeControl() override;

    void SetText(const std::string& text);
    void UpdateLayout();
    void OnChange(wxScrollEvent& event);

    wxSlider* Slider() const { return slider_; }
    wxStaticText* Text() const { return text_; }

private:
    int docId_;
    wxSlider* slider_;
    wxStaticText* text_;
    int textWidth_ = 0;
};

} // namespace PN
