#pragma once
// The top-level window behind every window the scripts create. It reports
// activation, deactivation and closing to a Scheme delegate, which may veto a
// close; it keeps the key equivalents of the controls inside it; and once it
// has a frame key it saves its frame on close and restores it when brought to
// the front. Main thread only.

#include "Utils/GuileUtils/ProtectedSCM.h"

#include <wx/accel.h>
#include <wx/dialog.h>

#include <string>
#include <vector>

namespace PN {

class CorvelFrame : public wxDialog {
public:
    // Parented (floating on the toolkit's choice of parent) when either
    // parenting flag is set. The delegate takes one symbol: become-key,
    // resign-key, should-close or closed.
    CorvelFrame(const char* titleUTF8, bool resizable, bool titled, bool parentedA, bool parentedB, SCM delegate);
    ~CorvelFrame() override;

    bool IsSheet() const { return sheet_; }
    void SetSheet(bool sheet) { sheet_ = sheet; }

    // A non-empty key restores the frame saved under it at once.
    void SetFrameKey(const std::string& key);
    const std::string& FrameKey() const { return frameKey_; }
    void LoadFrame();
    void SaveFrame();

    // Replaces any entry with the same modifiers and key code.
    void AddAccelerator(const wxAcceleratorEntry& entry);
    const std::vector<wxAcceleratorEntry>& Accelerators() const { return accelerators_; }

    // The style for a set of construction flags.
    static long StyleFor(bool resizable, bool titled, bool parented);

private:
    void OnActivate(wxActivateEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnAccelerator(wxCommandEvent& event);
    void CallDelegate(const char* message);

    PN::ProtectedSCM delegate_;
    std::vector<wxAcceleratorEntry> accelerators_;
    std::string frameKey_;
    bool sheet_ = false;
};

// Restores the frame the scripts saved under the key ("get-default-window-frame"):
// the position, and the size when the window is resizable, kept within its
// minimum and maximum and moved onto its display when it lies partly off it.
void LoadDefaultWindowFrame(wxTopLevelWindow* window, const std::string& key);
// Hands the window's outer position and size to "set-default-window-frame".
void SaveDefaultWindowFrame(wxTopLevelWindow* window, const std::string& key);

} // namespace PN
