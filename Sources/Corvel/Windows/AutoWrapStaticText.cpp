/*
 * Keeps the unbroken text in unwrapped_ and breaks it afresh for each new width, with
 * lastWrapWidth_ stopping the size events that only change the height. BeginLayoutPass and
 * EndLayoutPass must bracket a layout pass: in between, re-wrapped labels gather in one static set
 * and labels with a noted starting size in another. The end compares sizes and marks for layout
 * only labels that really changed.
 */
#include "Corvel/Windows/AutoWrapStaticText.h"

#include "Corvel/LayoutPass.h"

#include <set>

namespace PN {
namespace {

bool gPassRunning = false;
std::set<AutoWrapStaticText*>& Rewrapped()
{
    static std::set<AutoWrapStaticText*> labels; // plain pointers, for one pass only
    return labels;
}
// Labels that recorded their size in this pass; reset at its end even when
// they did not re-wrap.
std::set<AutoWrapStaticText*>& Recorded()
{
    static std::set<AutoWrapStaticText*> labels;
    return labels;
}

} // namespace

AutoWrapStaticText::AutoWrapStaticText(wxWindow* parent, wxWindowID id, const wxString& label,
                                       const wxPoint& position, const wxSize& size, long style)
    : wxStaticText(parent, id, wxControl::EscapeMnemonics(label), position, size, style)
    , unwrapped_(wxControl::EscapeMnemonics(label))
{
    Bind(wxEVT_SIZE, &AutoWrapStaticText::OnSize, this);
}

// Both sets hold plain pointers, which EndLayoutPass would otherwise follow to a dead label.
AutoWrapStaticText::~AutoWrapStaticText()
{
    Rewrapped().erase(this);
    Recorded().erase(this);
}

void AutoWrapStaticText::ResizeToBest()
{
    InvalidateBestSize();
    SetSize(GetBestSize());
}

void AutoWrapStaticText::SetLabel(const wxString& label)
{
    // Escaping again would double ampersands already doubled ("R&&D" to "R&&&&D"), and unwrapped_
    // would take in the line breaks.
    if (inWrap_) {
        // Wrap sets the broken lines through here: they are no new text.
        wxStaticText::SetLabel(label);
        return;
    }
    unwrapped_ = wxControl::EscapeMnemonics(label);
    wxStaticText::SetLabel(unwrapped_);
    if (!wrapping_) {
        ResizeToBest();
        MarkNeedsLayout(this);
    }
}

bool AutoWrapStaticText::SetFont(const wxFont& font)
{
    const bool changed = wxStaticText::SetFont(font);
    if (!wrapping_) {
        ResizeToBest();
        MarkNeedsLayout(this);
    }
    return changed;
}

void AutoWrapStaticText::DoSetSize(int x, int y, int width, int height, int sizeFlags)
{
    // Only the first size change of a pass is noted, before it takes effect; (-1, -1) means none
    // yet.
    if (wrapping_ && gPassRunning && sizeAtPassStart_ == wxSize(-1, -1)) {
        sizeAtPassStart_ = GetSize();
        Recorded().insert(this);
    }
    wxStaticText::DoSetSize(x, y, width, height, sizeFlags);
}

void AutoWrapStaticText::SetWrapping(bool wrapping)
{
    if (wrapping == wrapping_)
        return;
    wrapping_ = wrapping;
    if (wrapping) {
        SetMinSize(wxSize(10, -1));
        ResizeToBest();
    } else {
        wxStaticText::SetLabel(unwrapped_);
        // Forgotten so that turning wrapping on again wraps even at the same width.
        lastWrapWidth_ = 0;
        SetMinSize(wxDefaultSize);
    }
    RequestRelayout();
}

void AutoWrapStaticText::OnSize(wxSizeEvent& event)
{
    event.Skip();
    const int width = event.GetSize().x;
    if (!wrapping_ || inWrap_ || width == lastWrapWidth_)
        return;
    // Starts from the unbroken text, or old breaks would remain when the label widens.
    wxStaticText::SetLabel(unwrapped_);
    lastWrapWidth_ = width;
    inWrap_ = true;
    Wrap(width);
    inWrap_ = false;
    // Lifts the minimum height left by the last wrap, so a wider label can become shorter.
    SetMinSize(wxSize(10, -1));
    InvalidateBestSize();
    SetSize(wxSize(width, GetBestSize().y));
    InvalidateBestSize();
    SetMinSize(wxSize(10, GetBestSize().y));
    RequestRelayout();
}

void AutoWrapStaticText::RequestRelayout()
{
    if (gPassRunning)
        Rewrapped().insert(this);
    else
        MarkNeedsLayout(this);
}

void AutoWrapStaticText::BeginLayoutPass()
{
    gPassRunning = true;
    Rewrapped().clear();
}

void AutoWrapStaticText::EndLayoutPass()
{
    gPassRunning = false;
    std::set<AutoWrapStaticText*> labels;
    labels.swap(Rewrapped());
    for (AutoWrapStaticText* label : labels) {
        // A label that goes from 200x20 to 150x40 and back within the pass asks for nothing, which
        // lets repeated sweeps settle.
        if (label->sizeAtPassStart_ != wxSize(-1, -1) && label->GetSize() != label->sizeAtPassStart_)
            MarkNeedsLayout(label);
    }
    for (AutoWrapStaticText* label : Recorded())
        label->sizeAtPassStart_ = wxSize(-1, -1);
    Recorded().clear();
}

} // namespace PN
