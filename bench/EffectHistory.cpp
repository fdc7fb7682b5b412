// What the user waits for when editing: adding a computed edit over a whole
// document (the edit starts processing in the background at once) and undoing
// it (processing stops). Measured in one run on a three-hour and a ten-second
// document, taking turns, so that the ratio of their medians shows whether the
// cost grows with the length of the sound. The targets: a median of at most
// 5 ms to add and 1 ms to undo, and the three-hour figures within 1.1 times
// the ten-second ones.

#include "EffectStack/CachedSoundEffect.h"
#include "EffectStack/EffectStack.h"
#include "Utils/CacheFolder.h"
#include "Utils/Logging.h"
#include "Utils/MainLoopPump.h"
#include "Utils/RunLoop.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace PN;

namespace {

constexpr double kRate = 44100;
constexpr int kChannels = 2;
constexpr int kRounds = 150;

// A sound of any length that costs no memory: a cheap hash of the position.
class ToneData : public SoundData {
public:
    ToneData(PN::SampleTime frames) : SoundData(kRate, kChannels, frames) {}

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime f = 0; f < count; ++f)
            for (int c = 0; c < kChannels; ++c) {
                const uint32_t h = static_cast<uint32_t>(first + f) * 2654435761u + static_cast<uint32_t>(c);
                interleaved[f * kChannels + c] = static_cast<float>(static_cast<int32_t>(h) >> 16) / 32768.0f;
            }
        return static_cast<int>(count);
    }
};

// The opened document: its sound, and a silent overview of its length.
class DocumentNode : public SoundEffect {
public:
    explicit DocumentNode(PN::SampleTime frames) : SoundEffect(kChannels, kRate), frames_(frames) {}

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt&, bool) const override { return std::make_shared<ToneData>(frames_); }
    MCCache DoBuildPreviewCache() override { return MCCache(kChannels, CacheNodePtr(new CacheNode(frames_))); }

private:
    PN::SampleTime frames_;
};

// A gain over the whole document, computed in the background.
class HalfGain : public CachedSoundEffect {
public:
    explicit HalfGain(const SoundEffectPtr& dependency) : CachedSoundEffect(dependency, true, false) {}

protected:
    SoundDataPtr DoMakeCachedData(AlreadyBuilt& built, bool player) const override
    {
        return std::make_shared<Halved>(MakeAreaData(built, player));
    }

private:
    class Halved : public SoundData {
    public:
        explicit Halved(SoundDataPtr area)
            : SoundData(area->FrameRate(), area->ChannelCount(), area->FrameCounts()), area_(std::move(area))
        {
        }

    protected:
        int DoGetSamples(float* interleaved, PN::SampleTime first, PN::SampleTime count) override
        {
            const int n = area_->GetSamples(interleaved, first, count);
            for (PN::SampleTime i = 0; i < PN::SampleTime(n) * kChannels; ++i)
                interleaved[i] *= 0.5f;
            return n;
        }

    private:
        SoundDataPtr area_;
    };
};

struct Document {
    explicit Document(PN::SampleTime frames) : source(boost::make_shared<DocumentNode>(frames)) { stack.AddEffect(source); }
    SoundEffectPtr source;
    EffectStack stack;
    std::vector<double> addMs, undoMs;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_AddAndUndoAnEdit(benchmark::State& state)
{
    // Cache files in a folder of our own; the log lines of every new file and thread go nowhere.
    char folder[] = "/tmp/pn-bench-history-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    PN::SetCacheFolder(folder);
    SetLogSink([](PN::LogLevel, const std::string&) {});
    GuiCallQueue mainLoop;
    InstallMainRunLoop([&mainLoop](const boost::function<void()>& pass) { mainLoop.Push(pass); });
    {
        Document longDocument(PN::SampleTime(3 * 3600 * kRate)), shortDocument(PN::SampleTime(10 * kRate));
        Document* documents[] = {&longDocument, &shortDocument};
        for (auto _ : state) {
            for (int round = 0; round < kRounds; ++round) {
                for (Document* d : documents) {
                    auto start = std::chrono::steady_clock::now();
                    d->stack.AddEffect(boost::make_shared<HalfGain>(d->stack.CurrentEffect()));
                    d->addMs.push_back(MsSince(start));
                    // The processor's and the fillers' notices, as the main loop would run them.
                    mainLoop.Drain();
                    start = std::chrono::steady_clock::now();
                    d->stack.Undo();
                    d->undoMs.push_back(MsSince(start));
                    mainLoop.Drain();
                    // Let the stopped fill wind down, as between a user's edits.
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    mainLoop.Drain();
                }
            }
        }
        const double add3h = Median(longDocument.addMs), undo3h = Median(longDocument.undoMs);
        const double add10s = Median(shortDocument.addMs), undo10s = Median(shortDocument.undoMs);
        state.counters["add_3h_ms"] = add3h;
        state.counters["undo_3h_ms"] = undo3h;
        state.counters["add_10s_ms"] = add10s;
        state.counters["undo_10s_ms"] = undo10s;
        state.counters["add_3h_vs_10s"] = add3h / add10s;
        state.counters["undo_3h_vs_10s"] = undo3h / undo10s;
        state.counters["add_3h_max_ms"] = *std::max_element(longDocument.addMs.begin(), longDocument.addMs.end());
        state.counters["undo_3h_max_ms"] = *std::max_element(longDocument.undoMs.begin(), longDocument.undoMs.end());
        const bool met = add3h <= 5 && undo3h <= 1 && add3h <= 1.1 * add10s && undo3h <= 1.1 * undo10s;
        state.SetLabel(met ? "targets met" : "TARGETS MISSED");
    }
    // Released fills stop on a thread of their own: their files go with them.
    FlushFillerRequests();
    mainLoop.Drain();
    rmdir(folder);
    InstallMainRunLoop({});
    mainLoop.Drain();
    SetLogSink({});
    PN::SetCacheFolder(PN::TempPath());

}

} // namespace

BENCHMARK(BM_AddAndUndoAnEdit)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
