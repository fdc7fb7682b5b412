#pragma once
// The video window: the picture of the movie a document's sound belongs to,
// at the document's cursor. With the engine's transcode switch on, positions
// are first traced back through the edits to the node the document was
// opened with, so that the picture follows cuts and insertions. Decoding and
// scaling run on the caching threads; only finished pictures reach the main
// thread. Main thread only.

#include "Utils/Range.h"

#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <memory>
#include <string>

class wxToolBar;
class wxToolBarToolBase;

namespace PN {
class WaveViewEngine;

class VideoFrameCachingThread;

// Opens a new window beside document `document`'s window (nothing when it has
// none). Throws what opening the movie throws, leaving no window behind.
void OpenVideoWindow(int document, const std::string& path, WaveViewEngine* engine);
bool IsVideoWindowOpen(int document);
void SetVideoTranscode(int document, bool transcode);

// Draws the pictures.
class VideoFrame : public wxWindow {
public:
    VideoFrame(wxWindow* parent, const std::string& path, int document, WaveViewEngine* engine);
    ~VideoFrame() override;

    // Shows the picture for that document position.
    void SetCursorTime(SampleTime position);
    void SetTranscode(bool transcode);
    const wxImage& Image() const { return image_; }
    WaveViewEngine* Engine() const { return engine_; }

    // The newest frame of a document, or null.
    static VideoFrame* For(int document);

private:
    void ImageReady(const wxImage& picture);
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);

    WaveViewEngine* engine_;
    SampleTime cursorTime_ = 0;
    int sourceEffectId_ = -1;
    double sourceFrameRate_ = 0.0;
    wxImage image_;
    std::unique_ptr<VideoFrameCachingThread> frames_;
    double rotation_ = 0.0;
};

class VideoDialog : public wxDialog {
public:
    VideoDialog(wxWindow* parent, int document, const std::string& path, WaveViewEngine* engine);

    void UpdateEditToolIcon();
    void ToggleTranscode();
    void SetAspect(double aspect);
    VideoFrame* Frame() const { return frame_; }
    wxToolBarToolBase* EditTool() const { return editTool_; }
    double Aspect() const { return aspect_; }

private:
    void BuildToolbar();
    void OnSize(wxSizeEvent& event);

    VideoFrame* frame_ = nullptr;
    wxToolBarToolBase* editTool_ = nullptr;
    wxToolBar* toolbar_ = nullptr;
    double aspect_ = 0.0;
    wxTimer resizeTimer_;
    wxSize lastClientSize_{0, 0};
    bool widthChanged_ = true;
    bool heightChanged_ = true;
    bool gestureActive_ = false;
    bool inSizeHandler_ = false;
};

} // namespace PN
