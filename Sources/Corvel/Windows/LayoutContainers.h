#pragma once
// The small containers that take part in the deferred layout pass: a row or
// column placed by a box sizer, the flexible gap inside one, and a pale
// background panel. Main thread only.

#include <wx/window.h>

namespace PN {

// Children are placed by the box sizer the constructor sets, with 10-DIP
// gaps between them; the four optional sizes are kept for the scripts.
class AutoLayoutWindow : public wxWindow {
public:
    // orientation: wxHORIZONTAL or wxVERTICAL.
    AutoLayoutWindow(wxWindow* parent, int orientation);
    ~AutoLayoutWindow() override;

    int Width1() const { return width1_; }
    int Height1() const { return height1_; }
    int Width2() const { return width2_; }
    int Height2() const { return height2_; }
    bool HasWidth1() const { return hasWidth1_; }
    bool HasHeight1() const { return hasHeight1_; }
    bool HasWidth2() const { return hasWidth2_; }
    bool HasHeight2() const { return hasHeight2_; }
    void SetWidth1(int value) { width1_ = value, hasWidth1_ = true; }
    void SetHeight1(int value) { height1_ = value, hasHeight1_ = true; }
    void SetWidth2(int value) { width2_ = value, hasWidth2_ = true; }
    void SetHeight2(int value) { height2_ = value, hasHeight2_ = true; }

private:
    int width1_ = -1, height1_ = -1, width2_ = -1, height2_ = -1;
    bool hasWidth1_ = false, hasHeight1_ = false, hasWidth2_ = false, hasHeight2_ = false;
};

// Flexible space: the pass puts no gap beside it.
class FillerWindow : public wxWindow {
public:
    explicit FillerWindow(wxWindow* parent);
    ~FillerWindow() override;
};

class YellowBgView : public wxWindow {
public:
    explicit YellowBgView(wxWindow* parent);
    ~YellowBgView() override;
};

// The window's background colour kept equal to its parent's, also after a
// change of the system colours. Calling it again leaves one handler bound.
void MatchParentBackground(wxWindow* window);

} // namespace PN
