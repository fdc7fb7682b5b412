// A thousand structural edits (deletions, pastes, insertions, silences) on a
// one-hour 48 kHz stereo document, each rewritten into combine nodes as the
// editor does. The cost of an edit should depend neither on how many edits
// came before nor on the document's length: "late/early" is the median time
// of the last hundred edits over that of the first hundred, "hour/minute" the
// median time of an edit on the hour over the same edits on a one-minute
// document. Medians, because now and then an edit merges a long history into
// one node (its cost spread over the edits before it): "mean late/early" shows
// that share.

#include "Effects/CombineConversion.h"
#include "Effects/ScramblingEffect.h"
#include "Effects/SilenceData.h"
#include "Effects/SilenceEffect.h"
#include "Effects/SoundMergingEffect.h"
#include "PreviewCache/CacheNode.h"
#include "SoundFile/Scrambling.h"

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

using namespace PN;

namespace {

constexpr double kRate = 48000;
constexpr int kEdits = 1000;
constexpr int kWindow = 100;

// A source whose overview tells its length without holding any samples.
class LongSource : public SoundEffect {
public:
    explicit LongSource(PN::SampleTime frames) : SoundEffect(2, kRate), frames_(frames) {}

protected:
    SoundDataPtr DoBuildSoundData(AlreadyBuilt&, bool) const override
    {
        return std::make_shared<SilenceData>(kRate, std::vector<PN::SampleTime>(2, frames_));
    }
    MCCache DoBuildPreviewCache() override
    {
        MCCache trees(2);
        for (int c = 0; c < 2; ++c)
            trees[c] = CacheNodePtr(new CacheNode(frames_));
        return trees;
    }

private:
    PN::SampleTime frames_;
};

// The time of each edit, in seconds.
std::vector<double> RunEdits(PN::SampleTime frames, unsigned seed)
{
    std::mt19937_64 random(seed);
    auto source = boost::make_shared<LongSource>(frames);
    SoundEffectPtr doc = ConvertToCombineEffect(boost::make_shared<ScramblingEffect>(source, Scrambling(Range{0, frames})));
    PN::SampleTime length = frames;
    std::vector<double> times;
    times.reserve(kEdits);
    for (int edit = 0; edit < kEdits; ++edit) {
        // Positions as fractions of the length, so both documents get the same edits.
        std::uniform_real_distribution<double> where(0, 1);
        PN::SampleTime b = PN::SampleTime(where(random) * double(length));
        PN::SampleTime e = std::min(length, b + PN::SampleTime(where(random) * 0.01 * double(length)) + 1);
        const int kind = int(random() % 4);
        const auto start = std::chrono::steady_clock::now();
        SoundEffectPtr node;
        switch (kind) {
        case 0:
            node = boost::make_shared<ScramblingEffect>(doc, Scrambling(Ensemble::FromRanges({{0, b}, {e, length}})));
            length -= e - b;
            break;
        case 1: {
            const SoundEffectPtr copy = ConvertToCombineEffect(boost::make_shared<ScramblingEffect>(doc, Scrambling(Range{b, e})));
            node = boost::make_shared<SoundMergingEffect>(doc, copy, PN::SampleTime(where(random) * double(length)));
            length += e - b;
            break;
        }
        case 2:
            node = boost::make_shared<SilenceSelEffect>(doc, MCEnsemble(2, Ensemble::FromRanges({{b, e}})));
            break;
        default:
            node = boost::make_shared<SoundMergingEffect>(doc, boost::make_shared<SilenceEffect>(2, kRate, e - b), b);
            length += e - b;
            break;
        }
        doc = ConvertToCombineEffect(node);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(doc);
    return times;
}

double Mean(const std::vector<double>& times, size_t first, size_t count)
{
    double sum = 0;
    for (size_t i = first; i < first + count; ++i)
        sum += times[i];
    return sum / double(count);
}

double Median(const std::vector<double>& times, size_t first, size_t count)
{
    std::vector<double> part(times.begin() + std::ptrdiff_t(first), times.begin() + std::ptrdiff_t(first + count));
    std::nth_element(part.begin(), part.begin() + std::ptrdiff_t(count / 2), part.end());
    return part[count / 2];
}

void BM_StructuralEdits(benchmark::State& state)
{
    const PN::SampleTime hour = PN::SampleTime(3600 * kRate);
    const PN::SampleTime minute = PN::SampleTime(60 * kRate);
    unsigned seed = 1;
    double lateOverEarly = 0, meanLateOverEarly = 0, hourOverMinute = 0, perEdit = 0;
    int rounds = 0;
    for (auto _ : state) {
        const std::vector<double> long_ = RunEdits(hour, seed);
        const std::vector<double> short_ = RunEdits(minute, seed);
        ++seed;
        lateOverEarly += Median(long_, kEdits - kWindow, kWindow) / Median(long_, 0, kWindow);
        meanLateOverEarly += Mean(long_, kEdits - kWindow, kWindow) / Mean(long_, 0, kWindow);
        hourOverMinute += Median(long_, 0, kEdits) / Median(short_, 0, kEdits);
        perEdit += Mean(long_, 0, kEdits);
        ++rounds;
    }
    state.counters["late/early"] = lateOverEarly / rounds;
    state.counters["mean late/early"] = meanLateOverEarly / rounds;
    state.counters["hour/minute"] = hourOverMinute / rounds;
    state.counters["s/edit"] = perEdit / rounds;
}
BENCHMARK(BM_StructuralEdits)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

} // namespace

BENCHMARK_MAIN();
