#pragma once
// A label that re-wraps its text to its width whenever the width changes,
// and asks the deferred layout pass for another sweep when re-wrapping
// changed its height. Main thread only.

#include <wx/stattext.h>

namespace PN {

class AutoWrapStaticText : public wxStaticText {
public:
    AutoWrapStaticText(wxWindow* parent, wxWindowID id, const wxString& label,
                       const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = 0);
    ~AutoWrapStaticText() override;

    void SetLabel(const wxString& label) override;
    bool SetFont(const wxFont& font) override;

    void SetWrapping(bool wrapping);
    bool IsWrapping() const { return wrapping_; }
    // The text as set, ampersands doubled, before any line breaks.
    const wxString& UnwrappedLabel() const { return unwrapped_; }

    // Outside a pass: marks the label for layout; during one: collects it.
    void RequestRelayout();

    // Called by the layout pass around the layout of each top-level window.
    static void BeginLayoutPass();
    static void EndLayoutPass();

protected:
    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;

private:
    void OnSize(wxSizeEvent& event);
    void ResizeToBest();

    wxString unwrapped_;
    int lastWrapWidth_ = 0;
    bool wrapping_ = false;
    bool inWrap_ = false; // the size changes Wrap makes are its own
    wxSize sizeAtPassStart_ = wxSize(-1, -1);
};

} // namespace PN
