// The edit graph's own costs: making and releasing a long history of nodes,
// and reading rendered blocks through a chain of nodes that pass their
// dependency's samples on (each wraps them in a sound interleaver without
// ranges, as an edit outside its area does) beside reading the samples directly.

#include "EffectStack/IDEffect.h"
#include "EffectStack/NullEffect.h"
#include "EffectStack/SoundInterleaver.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace PN;

namespace {

constexpr double kRate = 48000;
constexpr int kChannels = 2;
constexpr PN::SampleTime kFrames = 10 * 48000;
constexpr PN::SampleTime kBlock = 4096;

// Ten seconds of stereo in memory, channel by channel.
class MemoryData : public SoundData {
public:
    MemoryData() : SoundData(kRate, kChannels, kFrames), samples_(kChannels, std::vector<float>(kFrames))
    {
        for (int c = 0; c < kChannels; ++c)
            for (PN::SampleTime f = 0; f < kFrames; ++f)
                samples_[size_t(c)][size_t(f)] = float(std::sin(0.01 * double(f) + c));
    }

protected:
    int DoGetSamplesForChannel(int channel, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        std::copy_n(samples_[size_t(channel)].begin() + first, count, out);
        return int(count);
    }

private:
    std::vector<std::vector<float>> samples_;
};

class SourceNode : public SoundEffect {
public:
    SourceNode() : SoundEffect(kChannels, kRate), data_(std::make_shared<MemoryData>()) {}

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt&, bool) const override { return data_; }
    MCCache DoBuildPreviewCache() override { return MCCache(kChannels, CacheNodePtr(new CacheNode(kFrames))); }

private:
    SoundDataPtr data_;
};

class PassThroughNode : public SoundEffect {
public:
    explicit PassThroughNode(const SoundEffectPtr& dependency) : SoundEffect(dependency, -1, -1) {}

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt& built, bool player) const override
    {
        SoundDataPtr below = Dependency()->BuildSoundData(built, player);
        return std::make_shared<SoundInterleaver>(below, below, MCEnsemble(kChannels), true, 0, false);
    }
    MCCache DoBuildPreviewCache() override { return Dependency()->GetPreviewCache(); }
};

void ReadBlocks(benchmark::State& state, const SoundDataPtr& data)
{
    std::vector<float> block(size_t(kBlock * kChannels));
    PN::SampleTime position = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(data->GetSamples(block.data(), position, kBlock));
        benchmark::ClobberMemory();
        position = position + 2 * kBlock > kFrames ? 0 : position + kBlock;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["block_frames"] = double(kBlock);
}

} // namespace

// A history of 100,000 edits made on top of each other, then dropped at once.
static void BM_BuildAndReleaseChain(benchmark::State& state)
{
    const int length = int(state.range(0));
    for (auto _ : state) {
        SoundEffectPtr top = boost::make_shared<NullEffect>(2, 44100.0);
        for (int i = 0; i < length; ++i)
            top = boost::make_shared<IDEffect>(top);
        top.reset();
    }
    state.SetItemsProcessed(state.iterations() * length);
}
BENCHMARK(BM_BuildAndReleaseChain)->Arg(100000)->Unit(benchmark::kMillisecond);

// Time per 4096-frame stereo block read straight from the samples.
static void BM_ReadBlockDirect(benchmark::State& state)
{
    auto source = boost::make_shared<SourceNode>();
    ReadBlocks(state, source->MakeSoundData(false));
}
BENCHMARK(BM_ReadBlockDirect)->Unit(benchmark::kMicrosecond);

// The same blocks through ten pass-through nodes.
static void BM_ReadBlockThroughChain(benchmark::State& state)
{
    SoundEffectPtr top = boost::make_shared<SourceNode>();
    for (int i = 0; i < state.range(0); ++i)
        top = boost::make_shared<PassThroughNode>(top);
    ReadBlocks(state, top->MakeSoundData(false));
}
BENCHMARK(BM_ReadBlockThroughChain)->Arg(10)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
