#pragma once
// The toolbar's cursor-position and selection-length fields: a text drawn
// at a point size of its own, 38 DIP high, optionally on a red highlight
// box (the cursor position while recording).

#include <wx/control.h>

class wxPaintEvent;

namespace PN {

class WinToolbarLabel : public wxControl {
public:
    WinToolbarLabel(wxWindow* parent, const wxString& tooltip, int pointSize);
    ~WinToolbarLabel() override;

    void SetLabel(const wxString& text) override;
    wxString GetLabel() const override { return text_; }
    void SetFontSize(int points);
    // Width of the text (12 DIP more when highlighted) by 38 DIP.
    void UpdateSize();
    void OnPaint(wxPaintEvent& event);

    // The best width the toolbar recorded at its last layout.
    int MeasuredWidth() const { return measuredWidth_; }
    void SetMeasuredWidth(int width) { measuredWidth_ = width; }
    bool IsHighlighted() const { return highlighted_; }
    void SetHighlighted(bool highlighted) { highlighted_ = highlighted; }

protected:
    wxSize DoGetBestSize() const override;

private:
    wxString text_;
    int measuredWidth_ = 0;
    bool highlighted_ = false;
    wxSize size_;
};

} // namespace PN
