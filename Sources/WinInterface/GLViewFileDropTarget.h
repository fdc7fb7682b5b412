#pragma once
// Files dropped on a document's wave view. Text scripts go to the scripts'
// text-script loader; with Ctrl held every other file goes to the scripts'
// "drop-file" (inserted at the cursor); audio files are opened after the
// drop has ended, together, as the multi-file behaviour says; anything else
// opens as a document at once. A drag that started in a wave view is refused
// everywhere. Main thread only.

#include <wx/dnd.h>

#include <functional>
#include <string>
#include <vector>

namespace PN {
class WaveViewEngine;

class GLViewFileDropTarget : public wxFileDropTarget {
public:
    GLViewFileDropTarget(wxWindow* window, WaveViewEngine* engine);

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult suggested) override;
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) override;
    void OnLeave() override;
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& paths) override;

    // The drop's handling with the modifier keys given (OnDropFiles reads them
    // from the keyboard).
    void HandleDrop(const std::vector<std::string>& paths, bool control, bool alt);

private:
    void UpdateHighlight();

    wxWindow* window_;
    WaveViewEngine* engine_;
};

// Tests read the modifier keys from here instead of the keyboard; an empty
// function brings the keyboard back.
struct DropModifierKeys {
    std::function<bool()> control;
    std::function<bool()> alt;
};
void SetDropModifierKeys(DropModifierKeys keys);

} // namespace PN
