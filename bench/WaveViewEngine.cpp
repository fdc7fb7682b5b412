// A document engine's complete drawing pass (every view of its canvas,
// 1280 × 720, stereo) at every zoom from the whole document down to 10 ms,
// for a ten-hour document beside a ten-second one in the same iteration. The
// counters give ten hours ÷ ten seconds as min/median/max (at or below 1.2 is
// the target: a long document must draw as fast as a short one) and the
// absolute times of each for orientation.
//
// The documents have no file: their samples are generated from the frame
// number, and the ten-hour overview trees are one minute's tree inserted into
// itself. Needs a display; without one the program runs itself again under
// xvfb-run.

#include "BenchDisplay.h"
#include "EngineScripts.h"
#include "LongBesideShort.h"
#include "EffectStack/SoundEffect.h"
#include "Engine/WaveViewEngine.h"
#include "InterfaceEngine/WaveViewInterface.h"
#include "OpenGL/OGLPainter.h"
#include "PreviewCache/CacheNode.h"
#include "SoundFile/SoundData.h"
#include "Utils/GuileUtils/CallGuile.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/init.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr PN::SampleTime kRate = PNBench::kGeneratedRate;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Samples that repeat every minute, like the trees.
class GeneratedSound : public PN::SoundData {
public:
    explicit GeneratedSound(PN::SampleTime frames) : SoundData(double(kRate), 2, frames) {}

protected:
    int DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime i = 0; i < count; ++i)
            out[i] = PNBench::GeneratedSample(channel, (first + i) % (kRate * 60));
        return int(count);
    }
};

class GeneratedNode : public PN::SoundEffect {
public:
    GeneratedNode(PN::SampleTime frames, int minutes) : SoundEffect(2, double(kRate)), frames_(frames), minutes_(minutes)
    {
    }

protected:
    PN::SoundDataPtr DoBuildSoundData(PN::AlreadyBuilt&, bool) const override
    {
        return std::make_shared<GeneratedSound>(frames_);
    }
    PN::MCCache DoBuildPreviewCache() override
    {
        PN::MCCache trees;
        for (int c = 0; c < 2; ++c)
            trees.push_back(minutes_ > 0 ? PNBench::GeneratedLongTree(c, minutes_) : PNBench::GeneratedTree(c, frames_));
        return trees;
    }

private:
    PN::SampleTime frames_;
    int minutes_;
};

// The document window's canvas: every pass redraws every view, as after a swap.
class Host : public PN::WaveViewInterface {
public:
    Host()
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "Bench", wxPoint(0, 0), wxDefaultSize);
        wxGLAttributes attributes;
        attributes.PlatformDefaults().RGBA().DoubleBuffer().MinRGBA(8, 8, 8, 8).Depth(16).EndList();
        canvas_ = new wxGLCanvas(frame_, attributes, wxID_ANY, wxDefaultPosition, wxSize(kWidth, kHeight));
        frame_->SetClientSize(kWidth, kHeight);
        frame_->Show();
        for (int i = 0; i < 500 && !canvas_->IsShownOnScreen(); ++i) {
            wxTheApp->Yield(true);
            usleep(2000);
        }
        context_ = std::make_unique<wxGLContext>(canvas_);
        canvas_->SetCurrent(*context_);
        painter_ = boost::make_shared<PN::OGLPainter>();
        painter_->SetDC(glXGetCurrentDisplay(), static_cast<unsigned long>(glXGetCurrentDrawable()));
    }

    PN::WaveViewEngine* engine = nullptr;

    void UpdateViewport() override
    {
        canvas_->SetCurrent(*context_);
        glViewport(0, 0, kWidth, kHeight);
        glClear(GL_COLOR_BUFFER_BIT);
        if (engine)
            engine->InvalidateAll(false);
    }
    void SwapBuffers() override { glFinish(); }
    bool RequestRedraw() override { return false; }
    boost::shared_ptr<PN::Painter> GetPainter() override { return painter_; }
    double BackingScaleFactor() override { return 1.0; }
    void StartTickTimer() override {}
    void StopTickTimer() override {}
    void MousePosition(int& x, int& y) override { x = y = 0; }
    void SetScrollbarPosition(float, float) override {}
    void SetCursor(PN::Cursor) override {}
    void StartFileDrag() override {}
    bool IsMouseButtonDown() override { return false; }

private:
    wxFrame* frame_;
    wxGLCanvas* canvas_;
    std::unique_ptr<wxGLContext> context_;
    boost::shared_ptr<PN::OGLPainter> painter_;
};

Host& TheHost()
{
    static Host* host = new Host;
    return *host;
}


struct Document {
    std::unique_ptr<PN::WaveViewEngine> engine;

    Document(PN::SampleTime frames, int minutes)
    {
        engine = std::make_unique<PN::WaveViewEngine>(minutes + 1, "");
        engine->AddEffect(boost::make_shared<GeneratedNode>(frames, minutes), true);
        Host& host = TheHost();
        host.engine = engine.get();
        engine->SetWindow(&host);
        engine->SetViewSize(kWidth, kHeight);
    }

    // Shows `length` frames from the middle (or the whole document when shorter) and draws once.
    void Paint(double length)
    {
        TheHost().engine = engine.get();
        const PN::SampleTime n = engine->ViewData().FrameCount();
        const PN::SampleTime shown = std::min<PN::SampleTime>(PN::SampleTime(length), n);
        const PN::SampleTime begin = std::min(n / 2, n - shown);
        engine->VisibleAreaValue().Set(PN::VisibleArea(PN::Range{begin, begin + shown}, n));
        engine->Draw();
    }
};

Document& LongDocument()
{
    static Document* document = new Document(kRate * 36000, 600);
    return *document;
}

Document& ShortDocument()
{
    static Document* document = new Document(kRate * 10, 0);
    return *document;
}

void BM_EnginePassTenHoursBesideTenSeconds(benchmark::State& state)
{
    PNBench::PaintLongBesideShort(state, LongDocument(), ShortDocument());
}

} // namespace

BENCHMARK(BM_EnginePassTenHoursBesideTenSeconds)->Apply(PNBench::EveryZoom);

int main(int argc, char** argv)
{
    RunUnderXvfbWithoutDisplay(argc, argv);
    setenv("GDK_BACKEND", "x11", 1);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    PNBench::DefineEngineScripts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
