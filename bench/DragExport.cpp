// Dragging a ten-minute selection out of a document (its WAVE export into the
// drop folder) beside `sox in.wav out.wav trim` of the same frames, paired in
// every iteration. The counters give our time ÷ sox's as min/median/max (at or
// below 1.5 is the target) and both medians for orientation.
//
// Same durability on both sides: our export flushes the file and its folder
// before it returns, so sox's output is flushed the same way after sox exits.
// The source is a twelve-minute 48 kHz stereo 16-bit file made by sox, opened
// and processed once; the drop folder and the cache live in a scratch folder
// on the same disk.

#include "EngineScripts.h"
#include "SideBySide.h"

#include "EffectStack/SoundEffect.h"
#include "Engine/WaveViewEngine.h"
#include "FileFormats/RegisterFileFormats.h"
#include "InterfaceEngine/WaveViewInterface.h"
#include "PreviewCache/CacheNode.h"
#include "Utils/CacheFolder.h"
#include "Utils/GuileUtils/CallGuile.h"
#include "Utils/Logging.h"
#include "Utils/MainLoopPump.h"
#include "Utils/MCEnsemble.h"
#include "Utils/RunLoop.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr PN::SampleTime kRate = 48000;
constexpr PN::SampleTime kSourceFrames = kRate * 12 * 60;
constexpr PN::SampleTime kBegin = kRate * 60;
constexpr PN::SampleTime kLength = kRate * 10 * 60;

// A window that never draws and whose button stays down for the whole drag.
class DragHost : public PN::WaveViewInterface {
public:
    void UpdateViewport() override {}
    void SwapBuffers() override {}
    bool RequestRedraw() override { return true; }
    boost::shared_ptr<PN::Painter> GetPainter() override { return {}; }
    double BackingScaleFactor() override { return 1.0; }
    void StartTickTimer() override {}
    void StopTickTimer() override {}
    void MousePosition(int& x, int& y) override { x = y = 0; }
    void SetScrollbarPosition(float, float) override {}
    void SetCursor(PN::Cursor) override {}
    void StartFileDrag() override {}
    bool IsMouseButtonDown() override { return true; }
};

std::string gScratch;

std::string SessionFolder() { return gScratch + "/session"; }

// The scripts' side: the engine's settings and reports, and a plain WAVE drag format.
void DefineScripts()
{
    PNBench::DefineEngineScripts();
    PN::EvalSchemeString(R"(
        (define (should-save-speech-markers) #f)
        (define (drag-export-format channels) '(wave))
        (define (markers-changed . args) #t)
        (define (set-overview-height . args) #t)
        (define (set-meter-channel-width . args) #t)
        (define (report-error . args) #t)
    )");
}

bool FlushFileAndFolder(const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool flushed = fsync(file) == 0;
    close(file);
    const int folder = open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool folderFlushed = fsync(folder) == 0;
    close(folder);
    return flushed && folderFlushed;
}

void BM_DragTenMinutesBesideSoxTrim(benchmark::State& state)
{
    char folder[] = "/var/tmp/pn-bench-drag-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    gScratch = folder;
    std::filesystem::create_directory(SessionFolder());
    const std::string source = gScratch + "/Interview.wav";
    const std::string soxOut = gScratch + "/sox-extract.wav";
    if (!PNBench::Run({"sox", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16", source, "synth",
                       std::to_string(kSourceFrames) + "s", "sine", "300-3000", "vol", "0.5"})) {
        state.SkipWithError("sox could not make the source");
        return;
    }
    PN::SetCacheFolder(gScratch + "/");
    PN::WaveViewEngine::SetSessionFolderSource(&SessionFolder);

    PN::GuiCallQueue mainLoop;
    PN::InstallMainRunLoop([&mainLoop](const boost::function<void()>& pass) { mainLoop.Push(pass); });
    {
        DragHost host;
        PN::WaveViewEngine engine(1, source);
        PN::SoundEffectPtr node = engine.Stack().CurrentEffect();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!(node->IsProcessed() && PN::MCCacheMaxFrameCount(engine.Stack().PreviewCache()) == kSourceFrames)) {
            if (std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError("the document did not open");
                break;
            }
            if (!mainLoop.Drain())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        while (mainLoop.Drain()) {
        }
        engine.SetWindow(&host);
        PN::MCEnsemble selection(2);
        for (int channel : {0, 1})
            selection.Channel(channel).Add(PN::Range{kBegin, kBegin + kLength});
        engine.SetSelection(selection);

        const std::vector<std::string> sox = {"sox",
                                              source,
                                              soxOut,
                                              "trim",
                                              std::to_string(kBegin) + "s",
                                              std::to_string(kLength) + "s"};
        std::vector<double> ours, theirs;
        PNBench::Paired(
            state,
            [&] {
                const double start = PNBench::WallSeconds();
                const bool exported = !engine.ExportForDrag(source).empty();
                ours.push_back(PNBench::WallSeconds() - start);
                return exported;
            },
            [&] {
                const double start = PNBench::WallSeconds();
                const bool trimmed = PNBench::Run(sox) && FlushFileAndFolder(soxOut);
                theirs.push_back(PNBench::WallSeconds() - start);
                return trimmed;
            });
        if (!ours.empty() && !theirs.empty()) {
            std::sort(ours.begin(), ours.end());
            std::sort(theirs.begin(), theirs.end());
            state.counters["ours_median_ms"] = 1000 * ours[ours.size() / 2];
            state.counters["sox_median_ms"] = 1000 * theirs[theirs.size() / 2];
        }
        state.SetLabel("both sides fsync the file and its folder (sox's output after sox exits)");
        engine.SetWindow(nullptr);
    }
    while (mainLoop.Drain()) {
    }
    PN::InstallMainRunLoop({});
    mainLoop.Drain();
    PN::SetCacheFolder(PN::TempPath());
    std::filesystem::remove_all(gScratch);
}

} // namespace

BENCHMARK(BM_DragTenMinutesBesideSoxTrim)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Each export logs its own lines; the figures are what this program reports.
    PN::SetLogSink([](PN::LogLevel, const std::string&) {});
    PN::RegisterFileFormats();
    DefineScripts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
