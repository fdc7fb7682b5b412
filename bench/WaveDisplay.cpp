// One drawing pass of a document's canvas (main and overview wave views with
// their time rulers, 1280 × 400, stereo) at every zoom from the whole
// document down to 10 ms, for a ten-hour document beside a ten-second one in
// the same iteration. The counters give ten hours ÷ ten seconds as
// min/median/max (at or below 1.2 is the target: a long document must draw as
// fast as a short one) and the absolute times of each for orientation.
//
// The ten-hour document has no file: its samples are generated from the frame
// number, and its overview trees are built over all ten hours, block by block
// as a fill builds them (no minute shares its nodes with another, so the
// reads are those of a real document of that length; building them takes a
// while and about as much memory as a ten-hour document's overview).
// Needs a display; without one the program runs itself again under xvfb-run.

#include "LongBesideShort.h"
#include "InterfaceEngine/CursorPosition.h"
#include "InterfaceEngine/WaveViewData.h"
#include "MetaData/Markers.h"
#include "OpenGL/OGLPainter.h"
#include "OpenGL/OGLViewManager.h"
#include "OpenGL/WaveRuler.h"
#include "OpenGL/WaveView.h"
#include "PreviewCache/CacheNode.h"
#include "PreviewCache/Preview.h"
#include "Utils/MCEnsemble.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/init.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr PN::SampleTime kRate = PNBench::kGeneratedRate;
constexpr int kWidth = 1280;
constexpr int kMainHeight = 280;
constexpr int kOverviewHeight = 80;
constexpr int kRulerHeight = 20;

class GeneratedData : public PN::WaveViewData {
public:
    GeneratedData(PN::SampleTime frames, const PN::MCCache& trees) : trees_(trees)
    {
        SetChannelCount(2);
        SetFrameCount(frames);
    }

protected:
    bool DoGetPreview(int channel, float* out, double ppf, PN::SampleTime first, PN::SampleTime end) override
    {
        return PN::GetPreview(trees_, channel, out, ppf, first, end);
    }
    int64_t DoGetSamples(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        if (first < 0 || first >= FrameCount())
            return 0;
        count = std::min(count, FrameCount() - first);
        for (PN::SampleTime i = 0; i < count; ++i)
            out[i] = PNBench::GeneratedSample(channel, first + i);
        return count;
    }
    const PN::MCEnsemble& DoSnapshotPendingRanges() override { return none_; }
    const PN::MCEnsemble& DoPendingRanges() const override { return none_; }

private:
    PN::MCCache trees_;
    PN::MCEnsemble none_;
};

// The GL canvas the passes draw on.
struct Surface {
    wxFrame* frame = nullptr;
    wxGLCanvas* canvas = nullptr;
    std::unique_ptr<wxGLContext> context;
    PN::OGLPainter painter;

    Surface()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "Bench", wxPoint(0, 0), wxDefaultSize);
        wxGLAttributes attributes;
        attributes.PlatformDefaults().RGBA().DoubleBuffer().MinRGBA(8, 8, 8, 8).Depth(16).EndList();
        const int height = kMainHeight + kOverviewHeight + 2 * kRulerHeight;
        canvas = new wxGLCanvas(frame, attributes, wxID_ANY, wxDefaultPosition, wxSize(kWidth, height));
        frame->SetClientSize(kWidth, height);
        frame->Show();
        for (int i = 0; i < 500 && !canvas->IsShownOnScreen(); ++i) {
            wxTheApp->Yield(true);
            usleep(2000);
        }
        for (int i = 0; i < 20; ++i) {
            wxTheApp->Yield(true);
            usleep(2000);
        }
        context = std::make_unique<wxGLContext>(canvas);
        canvas->SetCurrent(*context);
        painter.SetDC(glXGetCurrentDisplay(), static_cast<unsigned long>(glXGetCurrentDrawable()));
    }
    ~Surface() { frame->Destroy(); }
};

Surface& TheSurface()
{
    static Surface* surface = new Surface;
    return *surface;
}

// A document's canvas: main view and overview, each under its ruler.
struct Canvas {
    GeneratedData data;
    PN::TrackableValue<PN::MCEnsemble> selection{PN::MCEnsemble(2)};
    PN::TrackableValue<PN::CursorPosition> cursor{PN::CursorPosition(0, {0, 1})};
    PN::TrackableValue<PN::CursorPosition> playHead{PN::CursorPosition(-1, {})};
    PN::TrackableValue<PN::Markers> markers;
    PN::OGLViewManager manager{[] {}};
    PN::WaveView main{&data, selection, cursor, playHead, markers};
    PN::WaveView overview{&data, selection, cursor, playHead, markers};
    PN::WaveRuler mainRuler{kWidth, kRulerHeight};
    PN::WaveRuler overviewRuler{kWidth, kRulerHeight};

    Canvas(PN::SampleTime frames, const PN::MCCache& trees) : data(frames, trees)
    {
        for (PN::OGLView* v : std::vector<PN::OGLView*>{&main, &overview, &mainRuler, &overviewRuler})
            manager.AddView(v);
        overview.SetOrigin(0, 0);
        overview.SetSize(kWidth, kOverviewHeight);
        overviewRuler.SetOrigin(0, kOverviewHeight);
        main.SetOrigin(0, kOverviewHeight + kRulerHeight);
        main.SetSize(kWidth, kMainHeight);
        mainRuler.SetOrigin(0, kOverviewHeight + kRulerHeight + kMainHeight);
        mainRuler.SetFrameRate(double(kRate));
        overviewRuler.SetFrameRate(double(kRate));
        main.SetRuler(&mainRuler);
        overview.SetRuler(&overviewRuler);
        overview.Range(0, double(frames));
    }
    ~Canvas()
    {
        for (PN::OGLView* v : std::vector<PN::OGLView*>{&main, &overview, &mainRuler, &overviewRuler})
            manager.RemoveView(v);
    }
    // Shows `length` frames from the middle (or the whole document when shorter) and draws once.
    void Paint(double length)
    {
        const double n = double(data.FrameCount());
        length = std::min(length, n);
        const double begin = std::min(std::floor(n / 2), n - length);
        main.Range(begin, begin + length);
        overview.SetWindow(PN::SampleTime(begin), PN::SampleTime(begin + length));
        Surface& surface = TheSurface();
        glViewport(0, 0, kWidth, kMainHeight + kOverviewHeight + 2 * kRulerHeight);
        glClear(GL_COLOR_BUFFER_BIT);
        for (PN::OGLView* v : manager.Views())
            v->SetNeedsDisplay();
        manager.SetPainter(&surface.painter);
        manager.Draw();
        manager.SetPainter(nullptr);
        glFinish();
    }
};

PN::MCCache Trees(PN::SampleTime frames)
{
    PN::MCCache trees;
    for (int c = 0; c < 2; ++c)
        trees.push_back(PNBench::GeneratedDistinctTree(c, frames));
    return trees;
}

Canvas& LongDocument()
{
    static Canvas* canvas = new Canvas(kRate * 36000, Trees(kRate * 36000));
    return *canvas;
}

Canvas& ShortDocument()
{
    static Canvas* canvas = new Canvas(kRate * 10, Trees(kRate * 10));
    return *canvas;
}

void BM_PaintTenHoursBesideTenSeconds(benchmark::State& state)
{
    PNBench::PaintLongBesideShort(state, LongDocument(), ShortDocument());
}

} // namespace

BENCHMARK(BM_PaintTenHoursBesideTenSeconds)->Apply(PNBench::EveryZoom);

int main(int argc, char** argv)
{
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !std::getenv("PN_BENCH_UNDER_XVFB")) {
        setenv("PN_BENCH_UNDER_XVFB", "1", 1);
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1280x1024x24")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::perror("xvfb-run");
        return 1;
    }
    setenv("GDK_BACKEND", "x11", 1);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
