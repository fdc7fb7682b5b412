// The cost of repairing one 50 ms dropout in a 44.1 kHz sine with its 50 ms of
// context on each side (the spectral reconstruction: 30 rounds of analysis and
// synthesis). The process CPU time per repair is the figure to hold under 50 ms.

#include "Effects/RepairEffect.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace PN;

namespace {

constexpr double kRate = 44100;

class SineData : public SoundData {
public:
    explicit SineData(PN::SampleTime frames) : SoundData(kRate, 1, frames) {}

protected:
    int DoGetSamplesForChannel(int, float* out, PN::SampleTime first, PN::SampleTime count) override
    {
        for (PN::SampleTime i = 0; i < count; ++i)
            out[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(first + i) / kRate));
        return int(count);
    }
};

void BM_Repair50msGap(benchmark::State& state)
{
    auto source = std::make_shared<SineData>(PN::SampleTime(kRate));
    const Range gap{20000, 20000 + PN::SampleTime(0.05 * kRate)};
    std::vector<float> out(size_t(gap.Length()));
    for (auto _ : state) {
        MCEnsemble area(1);
        area.Channel(0).Add(gap);
        RepairData repair(source, area);
        repair.GetSamplesForChannel(0, out.data(), 0, gap.Length());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Repair50msGap)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
