// Overview trees where long documents need them fast: appending rendered
// audio, drawing a row of pixels at any length, editing a ten-hour tree, and a
// full background fill from a WAV file (bench/compare/fill.sh sets that beside
// ffmpeg decoding the same file).

#include "PairedRun.h"
#include "PreviewCache/CacheFiller.h"
#include "PreviewCache/CacheNode.h"
#include "PreviewCache/MappedCacheCache.h"
#include "SoundFile/SoundCacheFile.h"
#include "Utils/CacheFolder.h"
#include "Utils/Logging.h"
#include "Utils/RunLoop.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <unordered_set>
#include <vector>

using namespace PN;

namespace {

constexpr PN::SampleTime kRate = 48000;

std::vector<float> Noise(size_t samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<float> s(samples);
    for (float& v : s)
        v = std::uniform_real_distribution<float>(-0.8f, 0.8f)(random);
    return s;
}

CacheNodePtr TreeOf(const std::vector<float>& samples)
{
    CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
    for (size_t at = 0; at < samples.size(); at += 409600) {
        const size_t n = std::min<size_t>(409600, samples.size() - at);
        tree = tree->Append(tree, samples.data() + at, static_cast<PN::SampleTime>(n));
    }
    return tree;
}

// One minute of noise, and the same minute repeated to `minutes` by inserting
// it at the end (the shape an edited long document has).
CacheNodePtr LongTree(int minutes, unsigned seed)
{
    const CacheNodePtr minute = TreeOf(Noise(static_cast<size_t>(kRate * 60), seed));
    CacheNodePtr tree = minute;
    for (int i = 1; i < minutes; ++i)
        tree = tree->Insert(tree, tree->FrameCount(), minute);
    return tree;
}

const MCCache& StereoTree(int minutes)
{
    static std::map<int, MCCache> trees;
    MCCache& cache = trees[minutes];
    if (cache.empty())
        cache = MCCache{LongTree(minutes, 1), LongTree(minutes, 2)};
    return cache;
}

// Appending float audio to one channel's tree in blocks of range(0) frames.
void BM_Append(benchmark::State& state)
{
    const PN::SampleTime block = state.range(0);
    const std::vector<float> samples = Noise(static_cast<size_t>(block), 3);
    CacheNodePtr tree(new CacheNode(PN::SampleTime(0)));
    for (auto _ : state) {
        tree = tree->Append(tree, samples.data(), block);
        if (tree->FrameCount() > kRate * 3600) {
            state.PauseTiming();
            tree = CacheNodePtr(new CacheNode(PN::SampleTime(0)));
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["Msamples/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * block) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Append)->Arg(409600)->Arg(65536)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The same trees with every full subtree in the program's overview store,
// as a fill leaves them.
const MCCache& MovedStereoTree(int minutes)
{
    static std::map<int, MCCache> trees;
    MCCache& cache = trees[minutes];
    if (cache.empty()) {
        if (!TheMappedCacheCache())
            InitRunMappedCacheCache(CacheFolder());
        for (const CacheNodePtr& tree : StereoTree(minutes))
            cache.push_back(tree->MoveFilledToStore(tree));
    }
    return cache;
}

// 4096 pixels of both channels: range(0) minutes of stereo, the whole sound in
// view (range(1) 0) or range(1) frames a pixel around the middle; range(2) 1
// reads the trees from the overview store, 0 from the heap.
void BM_GetMinMax(benchmark::State& state)
{
    const int minutes = static_cast<int>(state.range(0));
    const MCCache& trees = state.range(2) ? MovedStereoTree(minutes) : StereoTree(minutes);
    const int pixels = 4096;
    const double frames = static_cast<double>(trees[0]->FrameCount());
    const double framesPerPixel = state.range(1) ? static_cast<double>(state.range(1)) : frames / pixels;
    const double start = state.range(1) ? frames / 2 : 0;
    std::vector<float> out(2 * pixels);
    for (auto _ : state) {
        for (const CacheNodePtr& tree : trees) {
            bool ok = tree->GetMinMax(out.data(), 1 / framesPerPixel, start, pixels);
            benchmark::DoNotOptimize(ok);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GetMinMax)
    ->ArgNames({"minutes", "framesPerPixel", "store"})
    ->ArgsProduct({{1, 600}, {0, 100, 30000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

void CollectNodes(const CacheNodePtr& node, std::unordered_set<const CacheNode*>& nodes)
{
    if (nodes.insert(node.get()).second)
        for (const CacheNodePtr& child : node->Children())
            CollectNodes(child, nodes);
}

size_t NewNodes(const CacheNodePtr& node, const std::unordered_set<const CacheNode*>& old,
                std::unordered_set<const CacheNode*>& seen)
{
    if (old.count(node.get()) || !seen.insert(node.get()).second)
        return 0;
    size_t count = 1;
    for (const CacheNodePtr& child : node->Children())
        count += NewNodes(child, old, seen);
    return count;
}

// One edit of a ten-hour tree at a random place: range(0) 0 erases up to a
// minute, 1 inserts a second of another tree, 2 inserts an hour of silence.
void BM_EditTenHours(benchmark::State& state)
{
    const CacheNodePtr tree = StereoTree(600)[0];
    const CacheNodePtr second = tree->SubSet(tree, 12345, 12345 + kRate);
    std::mt19937_64 random(5);
    const PN::SampleTime frames = tree->FrameCount();
    auto edit = [&](PN::SampleTime at) {
        switch (state.range(0)) {
        case 0: return tree->Erase(tree, at, at + static_cast<PN::SampleTime>(random() % (kRate * 60)));
        case 1: return tree->Insert(tree, at, second);
        default: return tree->InsertVoid(tree, at, kRate * 3600);
        }
    };
    for (auto _ : state) {
        CacheNodePtr edited = edit(static_cast<PN::SampleTime>(random() % static_cast<uint64_t>(frames)));
        benchmark::DoNotOptimize(edited.get());
    }
    // Nodes one edit creates, beside the tree's height.
    std::unordered_set<const CacheNode*> old, seen;
    CollectNodes(tree, old);
    const CacheNodePtr edited = edit(frames / 3 + 777);
    state.counters["newNodes"] = static_cast<double>(NewNodes(edited, old, seen));
    state.counters["height"] = tree->Level() + 1;
}
BENCHMARK(BM_EditTenHours)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A WAV file read with libsndfile.
class WavSource : public SoundSource {
public:
    WavSource(SNDFILE* file, const SF_INFO& info) : SoundSource(info.samplerate, info.channels), file_(file) {}
    ~WavSource() override { sf_close(file_); }

protected:
    int DoGetSamples(float* interleaved, PN::SampleTime numSamples) override
    {
        return static_cast<int>(sf_readf_float(file_, interleaved, numSamples));
    }

private:
    SNDFILE* file_;
};

// The whole fill of the WAV file named by PN_FILL_WAV (bench/compare/fill.sh
// makes an hour of stereo): decoding, the sample cache file and the trees.
// range(0): 0 the float cache file the program writes, 1 the trees alone.
// range(1): 1 the program's overview store (trees leave memory as they
// fill), 0 none (every tree stays on the heap).
void BM_FillFromWav(benchmark::State& state)
{
    const char* path = std::getenv("PN_FILL_WAV");
    if (!path) {
        state.SkipWithError("PN_FILL_WAV names no WAV file");
        return;
    }
    // Main-thread calls (progress) are taken as they come.
    std::mutex mutex;
    std::condition_variable handed;
    std::vector<boost::function<void()>> passes;
    InstallMainRunLoop([&](const boost::function<void()>& pass) {
        std::lock_guard<std::mutex> lock(mutex);
        passes.push_back(pass);
        handed.notify_all();
    });
    PN::SampleTime filled = 0;
    double cacheBytes = 0;
    if (state.range(1))
        InitRunMappedCacheCache(CacheFolder());
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path, SFM_READ, &info);
        if (!file) {
            state.SkipWithError("the WAV file cannot be opened");
            break;
        }
        auto source = std::make_shared<WavSource>(file, info);
        SoundCacheFile cache(info.samplerate, info.channels, {info.frames}, CacheFormat::Float);
        CacheFiller filler(info.channels, info.frames, source, state.range(0) == 1 ? nullptr : cache.MakeDestination());
        bool complete = false;
        filler.SetUpdateCallback([&] {
            PN::SampleTime begin = 0, end = 0;
            filler.CurrentState(begin, end, complete);
            filled = end;
        });
        filler.Start();
        while (!complete) {
            std::vector<boost::function<void()>> run;
            {
                std::unique_lock<std::mutex> lock(mutex);
                handed.wait(lock, [&] { return !passes.empty(); });
                run.swap(passes);
            }
            for (auto& pass : run)
                pass();
        }
        filler.Stop();
        // What the open put on disk: the sample cache file's allocated blocks.
        struct stat written {};
        if (state.range(0) != 1 && stat(cache.FileName().c_str(), &written) == 0)
            cacheBytes = static_cast<double>(written.st_blocks) * 512;
    }
    InstallMainRunLoop({});
    CloseRunMappedCacheCache();
    state.counters["frames"] = static_cast<double>(filled);
    state.counters["cache_file_bytes"] = cacheBytes;
}
BENCHMARK(BM_FillFromWav)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Apply(OncePerProcessWhenPaired);

} // namespace

int main(int argc, char** argv)
{
    // Thread start-up lines would drown the report.
    SetLogSink([](PN::LogLevel level, const std::string& line) {
        if (level >= PN::LogLevel::Warn)
            fprintf(stderr, "%s\n", line.c_str());
    });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
