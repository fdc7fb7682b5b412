#include "Win/VideoWindow.h"

#include "EffectStack/EffectGraph.h"
#include "EffectStack/EffectStack.h"
#include "EffectStack/SoundEffect.h"
#include "Engine/WaveViewEngine.h"
#include "FileFormats/Video/VideoFrameCache.h"
#include "Utils/FDHandle.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"
#include "Utils/StdoutArchive.h"
#include "Win/DocumentLaunch.h"
#include "WinInterface/ToolbarIcons.h"

#include <gtk/gtk.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>

#include <fcntl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace PN {

namespace {

constexpr int kToolbarBand = 40;

std::map<int, VideoFrame*>& VideoFrames()
{
    static std::map<int, VideoFrame*> videoFrames;
    return videoFrames;
}

bool QuarterTurn(double rotation) { return rotation == 90.0 || rotation == -90.0; }

// Where a window of `size` goes beside the document's window: at its right,
// else at its left, where the screen has room for it; else over the
// document's right edge, below its menus and toolbar, which it must never
// hide (a window manager would put it over them).
wxPoint BesideDocument(wxWindow* document, const wxSize& size)
{
    const wxRect doc = document->GetRect();
    const int display = wxDisplay::GetFromWindow(document);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetClientArea();
    const int gap = document->FromDIP(8);
    const int y = std::max(area.y, std::min(doc.y, area.GetBottom() + 1 - size.y));
    if (doc.GetRight() + 1 + gap + size.x <= area.GetRight() + 1)
        return {doc.GetRight() + 1 + gap, y};
    if (doc.x - gap - size.x >= area.x)
        return {doc.x - gap - size.x, y};
    // Below the menu bar and the toolbar, which open the window's content,
    // at the heights the toolkit wants for them: the window may not be laid
    // out yet (nor even shown, when the document has just opened), and until
    // it is, its client area counts from the content's top.
    int below = doc.y;
    auto* top = static_cast<GtkWidget*>(document->GetHandle());
    if (GdkWindow* content = top ? gtk_widget_get_window(top) : nullptr) {
        gint left = 0, contentTop = 0;
        gdk_window_get_origin(content, &left, &contentTop);
        below = std::max(below, int(contentTop));
    }
    if (auto* frame = wxDynamicCast(document, wxFrame)) {
        for (wxWindow* band : {static_cast<wxWindow*>(frame->GetMenuBar()), static_cast<wxWindow*>(frame->GetToolBar())}) {
            auto* widget = band && band->IsShown() ? static_cast<GtkWidget*>(band->GetHandle()) : nullptr;
            gint least = 0, natural = 0;
            if (widget)
                gtk_widget_get_preferred_height(widget, &least, &natural);
            below += std::max(least, natural);
        }
        below = std::max(below, frame->ClientToScreen(wxPoint(0, 0)).y);
    }
    return {std::max(area.x, std::min(doc.GetRight(), area.GetRight()) + 1 - size.x), below};
}

} // namespace

VideoFrame* VideoFrame::For(int document)
{
    const auto found = VideoFrames().find(document);
    return found == VideoFrames().end() ? nullptr : found->second;
}

bool IsVideoWindowOpen(int document) { return VideoFrame::For(document) != nullptr; }

void SetVideoTranscode(int document, bool transcode)
{
    VideoFrame* frame = VideoFrame::For(document);
    if (!frame)
        return;
    frame->SetTranscode(transcode);
    if (auto* dialog = dynamic_cast<VideoDialog*>(wxGetTopLevelParent(frame)))
        dialog->UpdateEditToolIcon();
}

void OpenVideoWindow(int document, const std::string& path, WaveViewEngine* engine)
{
    wxWindow* parent = DocumentFrame(document);
    if (!parent)
        return;
    // A movie that does not open throws out of the constructors, whose
    // unwinding destroys the partly made frame and dialog.
    auto* dialog = new VideoDialog(parent, document, path, engine);
    const wxSize size = dialog->GetSize();
    dialog->Move(BesideDocument(parent, size));
    // Under a window manager that tells frame sizes the toolkit shows a new
    // window only once it has them, and the manager, having seen no
    // position, puts it where it likes (openbox: the screen's corner, over
    // the document's menus): it is placed again once shown.
    auto placed = std::make_shared<bool>(false);
    dialog->Bind(wxEVT_SHOW, [dialog, parent, size, placed](wxShowEvent& event) {
        event.Skip();
        if (*placed || !event.IsShown())
            return;
        *placed = true;
        dialog->Move(BesideDocument(parent, size));
    });
    dialog->Show();
}

VideoFrame::VideoFrame(wxWindow* parent, const std::string& path, int document, WaveViewEngine* engine)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0), engine_(engine)
{
    frames_ = std::make_unique<VideoFrameCachingThread>(FDHandle(path.c_str(), O_RDONLY), 600, 600,
                                                        [this](const wxImage& picture) { ImageReady(picture); });
    rotation_ = frames_->Rotation();
    sourceEffectId_ = engine_->VideoSourceEffectId();
    sourceFrameRate_ = engine_->VideoSourceFrameRate();
    Bind(wxEVT_PAINT, &VideoFrame::OnPaint, this);
    Bind(wxEVT_SIZE, &VideoFrame::OnSize, this);
    // Every paint covers what is there: no background is ever cleared.
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    SetCursorTime(engine_->GetCursorPosition().Position());
    VideoFrames()[document] = this;
}

VideoFrame::~VideoFrame()
{
    auto& frames = VideoFrames();
    for (auto i = frames.begin(); i != frames.end(); ++i)
        if (i->second == this) {
            frames.erase(i);
            break;
        }
    // Joins the threads; their pending posts lapse with them.
    frames_.reset();
}

void VideoFrame::SetCursorTime(SampleTime position)
{
    cursorTime_ = position;
    EffectStack* stack = engine_->GetEffectStack();
    SoundEffectPtr node = stack ? stack->CurrentEffect() : nullptr;
    if (!node || !frames_)
        return;
    if (!engine_->GetTranscodeVideo()) {
        if (node->FrameRate() > 0)
            frames_->SetTime(double(position) / node->FrameRate());
        return;
    }
    SampleTime mapped = position;
    if (!ContainsEffectDate(mapped, sourceEffectId_, node) || sourceFrameRate_ <= 0)
        return;
    frames_->SetTime(double(mapped) / sourceFrameRate_);
}

void VideoFrame::SetTranscode(bool transcode)
{
    engine_->SetTranscodeVideo(transcode);
    try {
        CallGuile("set-transcode-video-pref", engine_->GetTranscodeVideo());
    } catch (const std::exception& error) {
        PN_LOG_WARN << "set-transcode-video-pref: " << error.what();
    }
    SetCursorTime(cursorTime_);
}

void VideoFrame::ImageReady(const wxImage& picture)
{
    if (rotation_ == -90.0)
        image_ = picture.Rotate90(true);
    else if (rotation_ == 90.0)
        image_ = picture.Rotate90(false);
    else if (rotation_ == 180.0)
        image_ = picture.Rotate180();
    else
        image_ = picture;
    if (auto* dialog = dynamic_cast<VideoDialog*>(wxGetTopLevelParent(this))) {
        const double height = frames_->DisplayHeight();
        if (height > 0) {
            const double ratio = frames_->DisplayWidth() / height;
            dialog->SetAspect(QuarterTurn(rotation_) ? 1.0 / ratio : ratio);
        }
    }
    Refresh(true);
}

void VideoFrame::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (!image_.IsOk() || image_.GetWidth() == 0 || image_.GetHeight() == 0)
        return;
    const wxSize client = GetClientSize();
    const double w = image_.GetWidth(), h = image_.GetHeight();
    double scale = 0;
    int x = 0, y = 0;
    if (w * client.y < h * client.x) {
        scale = client.y / h;
        x = int((client.x - w * scale) / 2);
    } else {
        scale = client.x / w;
        y = int((client.y - h * scale) / 2);
    }
    if (scale <= 0)
        return;
    dc.SetUserScale(scale, scale);
    dc.DrawBitmap(wxBitmap(image_), int(x / scale), int(y / scale));
}

void VideoFrame::OnSize(wxSizeEvent& event)
{
    const wxSize size = event.GetSize();
    if (frames_) {
        if (QuarterTurn(rotation_))
            frames_->SetImageSize(size.y, size.x);
        else
            frames_->SetImageSize(size.x, size.y);
    }
    Refresh(true);
    event.Skip();
}

VideoDialog::VideoDialog(wxWindow* parent, int document, const std::string& path, WaveViewEngine* engine)
    : wxDialog(parent, wxID_ANY, "Video", wxDefaultPosition, wxSize(400, 400),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      resizeTimer_(this)
{
    frame_ = new VideoFrame(this, path, document, engine);
    BuildToolbar();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(frame_, 1, wxEXPAND | wxTOP, kToolbarBand);
    SetSizer(sizer);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (gestureActive_) {
            gestureActive_ = false;
            widthChanged_ = true;
            heightChanged_ = true;
        }
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        OnSize(event);
    });
}

void VideoDialog::BuildToolbar()
{
    toolbar_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL);
    wxBitmapBundle icon;
    LoadToolbarBitmaps("video-edit", icon);
    if (!icon.IsOk()) {
        ArchivedOutput() << "couldn't load bitmap for video-edit" << std::endl;
    } else {
        editTool_ = toolbar_->AddTool(wxID_ANY, "Edit Video", icon, "Video Edits Follow Audio Edits");
        toolbar_->Bind(wxEVT_TOOL, [this](wxCommandEvent&) { ToggleTranscode(); }, editTool_->GetId());
    }
    UpdateEditToolIcon();
    toolbar_->Realize();
    // Before the dialog's first layout its size can still be nothing.
    toolbar_->SetSize(std::max(toolbar_->GetSize().x, toolbar_->GetBestSize().x), kToolbarBand);
}

void VideoDialog::UpdateEditToolIcon()
{
    wxBitmapBundle icon;
    LoadToolbarBitmaps(frame_->Engine()->GetTranscodeVideo() ? "video-edit" : "video", icon);
    if (!icon.IsOk()) {
        ArchivedOutput() << "couldn't load bitmap for video(-edit)" << std::endl;
        return;
    }
    if (editTool_) {
        toolbar_->SetToolNormalBitmap(editTool_->GetId(), icon);
        toolbar_->Realize();
    }
}

void VideoDialog::ToggleTranscode()
{
    frame_->SetTranscode(!frame_->Engine()->GetTranscodeVideo());
    UpdateEditToolIcon();
}

void VideoDialog::SetAspect(double aspect)
{
    if (aspect == aspect_ || !(aspect > 0))
        return;
    aspect_ = aspect;
    const wxSize client = GetClientSize();
    const double s = std::sqrt(client.x * aspect * client.y);
    const int width = int(s);
    // Our own resize is no gesture of the user's: the size handler would
    // otherwise fit the height to the frame's size from before it.
    inSizeHandler_ = true;
    lastClientSize_ = wxSize(width, int(width / aspect));
    SetClientSize(lastClientSize_);
    Layout();
    inSizeHandler_ = false;
}

void VideoDialog::OnSize(wxSizeEvent&)
{
    if (inSizeHandler_ || aspect_ == 0)
        return;
    // While a window manager frames the window, the toolkit passes through a
    // client area of a pixel or two; fitted to the picture, that would leave
    // the window that small for good.
    if (GetClientSize().y <= kToolbarBand)
        return;
    resizeTimer_.StartOnce(1000);
    inSizeHandler_ = true;
    if (!gestureActive_) {
        widthChanged_ = false;
        heightChanged_ = false;
        gestureActive_ = true;
    }
    const wxSize client = GetClientSize();
    if (lastClientSize_.x == 0)
        lastClientSize_ = client;
    else if (client.x != lastClientSize_.x)
        widthChanged_ = true;
    if (client.y != lastClientSize_.y)
        heightChanged_ = true;
    // The frame still has its size from before this change.
    const wxSize f = frame_->GetSize();
    const double fittingHeight = lastClientSize_.y + (f.x + client.x - lastClientSize_.x) / aspect_ - f.y;
    wxSize size;
    if (!heightChanged_ || (widthChanged_ && client.y < fittingHeight)) {
        size = wxSize(client.x, int(fittingHeight));
    } else {
        const double fittingWidth = (f.y + client.y - lastClientSize_.y) * aspect_ + lastClientSize_.x - f.x;
        size = wxSize(int(fittingWidth), client.y);
    }
    SetClientSize(size);
    lastClientSize_ = size;
    Layout();
    inSizeHandler_ = false;
}

} // namespace PN
