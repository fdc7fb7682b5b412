// The bitmap painter and the OpenGL bitmap font, and repainting icon buttons.
// Targets: a painter pass of waveform columns and 50 labels at 3840 pixels
// costs at most 2.2 times the pass at 1920; 1,000 DrawString calls at most
// 11 times 100; a repaint of 100 icon buttons after the first paint makes no
// scaled bitmap (counter "scaled_made" stays 0); making a toolbar's 17 icon
// buttons is measured too. Needs a display; without one
// the program runs itself again under xvfb-run.

#include "OpenGL/WinOGLFont.h"
#include "Utils/Logging.h"
#include "Utils/PlatformUtils.h"
#include "WinInterface/ToolbarBitmapBundle.h"
#include "WinInterface/ToolbarBitmapButton.h"
#include "WinInterface/ToolbarIcons.h"
#include "WinInterface/WinPainter.h"

#include <GL/gl.h>
#include "ToolkitBenchMain.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/panel.h>
#include <wx/wrapsizer.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void PainterPass(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = 300;
    wxBitmap bitmap(width, height, 24);
    for (auto _ : state) {
        PN::WinPainter painter(bitmap, height);
        painter.SetViewport(0, 0, width, height, 0, 0, width, height);
        painter.FillVerticalGradient(0.7f, 0.7f, 0.7f, 1, 1, 1, 1, 1, 0, 0, width, height);
        painter.SetColor(0, 0, 0.6f);
        for (int x = 0; x < width; ++x) {
            const int amplitude = static_cast<int>(100 * std::fabs(std::sin(x * 0.01)));
            painter.AddLine(x, 150 - amplitude, x, 150 + amplitude);
        }
        painter.DrawLines();
        for (int i = 0; i < 50; ++i)
            painter.DrawText(std::to_string(i * 1000), i * width / 50, 10, 12, true, 0, 0, 0);
    }
    state.SetItemsProcessed(state.iterations() * width);
}
BENCHMARK(PainterPass)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);

// A shown GL canvas with its context current, for the font.
struct GLWindow {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(400, 100));
    wxGLCanvas* canvas = nullptr;
    wxGLContext* context = nullptr;
    GLWindow()
    {
        const int attributes[] = {WX_GL_RGBA, WX_GL_DOUBLEBUFFER, 0};
        canvas = new wxGLCanvas(frame, wxID_ANY, attributes);
        frame->Show();
        wxTheApp->ProcessPendingEvents();
        wxYield();
        context = new wxGLContext(canvas);
        canvas->SetCurrent(*context);
        glViewport(0, 0, 400, 100);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 400, 0, 100, -1, 1);
    }
    ~GLWindow()
    {
        delete context;
        frame->Destroy();
    }
};

void DrawString(benchmark::State& state)
{
    GLWindow window;
    PN::WinOGLFont font(14);
    const int calls = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < calls; ++i)
            font.DrawString("00:01:23.456", 5 + i % 300, 40, 0, 0, 0);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * calls);
}
BENCHMARK(DrawString)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

size_t ScaledCount(const wxBitmapBundle& bundle)
{
    return static_cast<PN::ToolbarBitmapBundleImpl*>(bundle.GetImpl())->ScaledCount();
}

// A 24 px icon and its 2x file under `name` in the program's icon folder.
void WriteBenchIcon(const std::string& name)
{
    const std::string folder = PN::ProgramDirectory() + "/img/Icons";
    std::filesystem::create_directories(folder);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxImage(24, 24).SaveFile(folder + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    wxImage(48, 48).SaveFile(folder + "/" + name + "@2x.png", wxBITMAP_TYPE_PNG);
}

void IconButtonRepaint(benchmark::State& state)
{
    // An icon whose 2x file is scaled for a 150 % request on the first paint only.
    WriteBenchIcon("bench-icon");
    auto* frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxDefaultPosition, wxSize(1200, 400));
    auto* panel = new wxPanel(frame);
    auto* sizer = new wxWrapSizer(wxHORIZONTAL);
    for (int i = 0; i < 100; ++i) {
        auto* button = new PN::ToolbarBitmapButton(panel, "bench-icon");
        if (i % 3 == 0)
            button->Disable();
        sizer->Add(button);
    }
    panel->SetSizer(sizer);
    frame->Show();
    frame->Update();
    wxYield();
    PN::ToolbarIcon& icon = PN::GetToolbarIcon("bench-icon");
    icon.normal.GetBitmap(wxSize(36, 36));
    const auto made = [&] {
        size_t n = ScaledCount(icon.normal) + ScaledCount(icon.alternate);
        for (const auto& [colour, bundle] : icon.disabled)
            n += ScaledCount(bundle);
        return n;
    };
    const size_t before = made();
    const size_t tints = icon.disabled.size();
    for (auto _ : state) {
        panel->Refresh();
        panel->Update();
    }
    state.counters["scaled_made"] = static_cast<double>(made() - before + icon.disabled.size() - tints);
    frame->Destroy();
    wxTheApp->ProcessIdle();
}
BENCHMARK(IconButtonRepaint)->Unit(benchmark::kMillisecond);

// A document window's toolbar makes some 17 icon buttons before its first
// frame: their making, measured as the window's start makes them (in a frame
// not shown yet), without the icons' first load.
void IconButtonCreate(benchmark::State& state)
{
    WriteBenchIcon("bench-make-icon");
    auto* frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxDefaultPosition, wxSize(1200, 400));
    PN::GetToolbarIcon("bench-make-icon");
    for (auto _ : state) {
        auto* panel = new wxPanel(frame);
        for (int i = 0; i < 17; ++i)
            benchmark::DoNotOptimize(new PN::ToolbarBitmapButton(panel, "bench-make-icon"));
        state.PauseTiming();
        panel->Destroy();
        wxTheApp->ProcessIdle();
        state.ResumeTiming();
    }
    frame->Destroy();
    wxTheApp->ProcessIdle();
}
BENCHMARK(IconButtonCreate)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunToolkitBenchmarks(argc, argv);
}
