/*
 * Opens a real wx frame with a GL canvas, makes a context current and gives the painter the
 * current GLX display and drawable, so drawing is tested on real pixels. A pass goes through Draw,
 * which sets the viewport, clears, runs the given drawing, copies the back buffer into pixels_ and
 * then swaps. Pixel and SavePNG read that copy, so they need a pass first.
 */
#include "OpenGL/Gui/support/TestHost.h"

#include "OpenGL/OGLViewManager.h"
#include "Utils/Gui/ImageHandlers.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <GL/glx.h>

namespace PN::Testing {

struct TestHost::Impl {
    wxFrame* frame = nullptr;
    wxGLCanvas* canvas = nullptr;
    std::unique_ptr<wxGLContext> context;
};

TestHost::TestHost(int width, int height) : impl_(std::make_unique<Impl>()), width_(width), height_(height)
{
    impl_->frame = new wxFrame(nullptr, wxID_ANY, "Canvas", wxPoint(0, 0), wxDefaultSize);
    wxGLAttributes attributes;
    attributes.PlatformDefaults().RGBA().DoubleBuffer().MinRGBA(8, 8, 8, 8).Depth(16).EndList();
    impl_->canvas = new wxGLCanvas(impl_->frame, attributes, wxID_ANY, wxDefaultPosition, wxSize(width, height));
    impl_->frame->SetClientSize(width, height);
    impl_->frame->Show();
    // At most 500 turns of 2 ms, about a second plus event handling: the context can only be made
    // current once the window is really shown.
    for (int i = 0; i < 500 && !impl_->canvas->IsShownOnScreen(); ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
    // Let the canvas get its size and its X window.
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
    impl_->context = std::make_unique<wxGLContext>(impl_->canvas);
    EXPECT_TRUE(impl_->context->IsOK()) << "no GL context";
    EXPECT_TRUE(impl_->canvas->SetCurrent(*impl_->context)) << "the GL context could not be made current";
    painter_ = boost::shared_ptr<PN::OGLPainter>(new PN::OGLPainter);
    painter_->SetDC(glXGetCurrentDisplay(), static_cast<unsigned long>(glXGetCurrentDrawable()));
}

TestHost::~TestHost()
{
    // The painter is released first, while the context still exists. The canvas goes with its
    // parent frame, whose deletion wx defers, hence the Yield.
    painter_.reset();
    impl_->context.reset();
    impl_->frame->Destroy();
    wxTheApp->Yield(true);
}

void TestHost::UpdateViewport()
{
    ++viewportUpdates;
    impl_->canvas->SetCurrent(*impl_->context);
    // The client size is in logical units and glViewport takes device pixels: 200 units at a scale
    // of 2 give 400.
    const wxSize size = impl_->canvas->GetClientSize() * impl_->canvas->GetContentScaleFactor();
    glViewport(0, 0, size.x, size.y);
    if (manager_)
        for (PN::OGLView* view : manager_->Views())
            view->SetNeedsDisplay();
}

void TestHost::SwapBuffers() { impl_->canvas->SwapBuffers(); }

boost::shared_ptr<PN::Painter> TestHost::GetPainter() { return painter_; }

void TestHost::Draw(const std::function<void(PN::OGLPainter&)>& draw, const float background[3])
{
    UpdateViewport();
    glClearColor(background[0], background[1], background[2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw(*painter_);
    glFinish();
    pixels_.assign(static_cast<size_t>(width_) * height_ * 4, 0);
    // Read before the swap, because the back buffer's content is undefined after it.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    SwapBuffers();
}

void TestHost::DrawViews(const float background[3])
{
    Draw(
        [this](PN::OGLPainter& painter) {
            // Needs SetManager first; Draw's UpdateViewport has already marked every view.
            manager_->SetScaleFactor(scale);
            manager_->SetPainter(&painter);
            manager_->Draw();
            manager_->SetPainter(nullptr);
        },
        background);
}

// Rows lie end to end: at a width of 100, (3, 2) starts at byte 4 * 203 = 812.
const uint8_t* TestHost::Pixel(int x, int y) const { return &pixels_[4 * (static_cast<size_t>(y) * width_ + x)]; }

void TestHost::SavePNG(const std::string& path) const
{
    wxImage image(width_, height_);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const uint8_t* p = Pixel(x, height_ - 1 - y);
            image.SetRGB(x, y, p[0], p[1], p[2]);
        }
    PN::EnsurePNGHandler();
    image.SaveFile(wxString::FromUTF8(path.c_str()), wxBITMAP_TYPE_PNG);
}

} // namespace PN::Testing
