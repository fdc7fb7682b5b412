/*
 * Lays a slider and a decibel text side by side and passes slider moves to the scripts. The two
 * halves are not linked here: moving the slider leaves the text alone, and SetText neither moves
 * the slider nor calls the scripts. Each new text goes through UpdateLayout, which sizes the whole
 * control.
 */
#include "WinInterface/WinVolumeControl.h"

#include "Utils/GuileUtils/CallGuile.h"
#include "WinInterface/WindowBackground.h"

#include <wx/slider.h>
#include <wx/stattext.h>

#include <algorithm>

namespace PN {

WinVolumeControl::WinVolumeControl(wxWindow* parent, const std::string& tooltip, int docId)
    : wxControl(parent, 0, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), docId_(docId)
{
    slider_ = new wxSlider(this, 0, 50, 0, 1000, wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
    // Must hold this sample while the width below is measured; SetText replaces it afterwards.
    text_ = new wxStaticText(this, 0, "+99 dB");
    // Never narrower than the widest usual text.
    textWidth_ = text_->GetBestSize().GetWidth();
    UpdateLayout();
    SetText("+0 dB");
    const wxString tip = wxString::FromUTF8(tooltip);
    SetToolTip(tip);
    slider_->SetToolTip(tip);
    text_->SetToolTip(tip);
    FollowParentBackground(this);
    // The slider's scroll events propagate to its parent, so they are caught here; one drag can
    // call OnChange many times.
    for (wxEventType type : {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
                             wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
                             wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED})
        Bind(wxEventTypeTag<wxScrollEvent>(type), &WinVolumeControl::OnChange, this);
}

WinVolumeControl::~WinVolumeControl() = default;

void WinVolumeControl::SetText(const std::string& text)
{
    text_->SetLabel(wxString::FromUTF8(text));
    textWidth_ = std::max(textWidth_, text_->GetBestSize().GetWidth());
    UpdateLayout();
}

void WinVolumeControl::UpdateLayout()
{
    const int sliderWidth = FromDIP(120);
    const int gap = FromDIP(6);
    int sliderHeight = slider_->GetBestSize().GetHeight();
    if (sliderHeight == 0)
        sliderHeight = slider_->GetSize().GetHeight();
    const wxSize textBest = text_->GetBestSize();
    const int textHeight = textBest.GetHeight();
    const int textWidth = std::max(textBest.GetWidth(), textWidth_);
    // At least 38 DIP; a 20-pixel text in a height of 38 starts at (38 - 20) / 2 = 9.
    const int height = std::max(FromDIP(38), gap + std::max(sliderHeight, textHeight));
    slider_->SetSize(0, std::max(0, (height - sliderHeight) / 2), sliderWidth, sliderHeight);
    text_->SetSize(sliderWidth + gap, std::max(0, (height - textHeight) / 2), textWidth, textHeight);
    const wxSize size(gap + sliderWidth + textWidth, height);
    SetInitialSize(size);
    SetMinSize(size);
}

void WinVolumeControl::OnChange(wxScrollEvent& event)
{
    // The floating-point divisor keeps the fraction: position 250 gives 0.25, where integer
    // division would give 0.
    CallGuile("volume-slider-slided", docId_, event.GetPosition() / 1000.0);
}

} // namespace PN
