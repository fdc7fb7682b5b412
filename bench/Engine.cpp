// One cache-fill report of a document engine (the processor's progress: the
// scripts told, the updates taken, the view data and the visible area
// refreshed) for a ten-hour document beside a ten-second one in the same
// iteration. The counters give ten hours ÷ ten seconds as min/median/max (at
// or below 1.2 is the target: a long document must follow its processing as
// cheaply as a short one) and the absolute times of each.
//
// The ten-hour document's overview trees are one minute's tree inserted into
// itself; its samples are never read.

#include "EffectStack/SoundEffect.h"
#include "Engine/EffectsEngine.h"
#include "LongBesideShort.h"
#include "PreviewCache/CacheNode.h"
#include "Utils/GuileUtils/GuileMode.h"

#include <benchmark/benchmark.h>
#include <libguile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <boost/make_shared.hpp>

namespace {

constexpr PN::SampleTime kRate = 48000;

class SilentData : public PN::SoundData {
public:
    explicit SilentData(PN::SampleTime frames) : SoundData(double(kRate), 2, frames) {}

protected:
    int DoGetSamples(float* out, PN::SampleTime, PN::SampleTime count) override
    {
        std::fill(out, out + 2 * count, 0.0f);
        return int(count);
    }
};

PN::CacheNodePtr MinuteTree()
{
    std::vector<float> samples(static_cast<size_t>(kRate * 60));
    for (size_t f = 0; f < samples.size(); ++f)
        samples[f] = float(0.5 * std::sin(2 * M_PI * 220 * double(f) / kRate));
    PN::CacheNodePtr tree(new PN::CacheNode(PN::SampleTime(0)));
    for (PN::SampleTime at = 0; at < PN::SampleTime(samples.size()); at += 409600)
        tree = tree->Append(tree, samples.data() + at, std::min<PN::SampleTime>(409600, PN::SampleTime(samples.size()) - at));
    return tree;
}

PN::CacheNodePtr Trees(PN::SampleTime frames)
{
    if (frames < kRate * 60) {
        std::vector<float> samples(static_cast<size_t>(frames), 0.25f);
        PN::CacheNodePtr tree(new PN::CacheNode(PN::SampleTime(0)));
        return tree->Append(tree, samples.data(), frames);
    }
    const PN::CacheNodePtr minute = MinuteTree();
    PN::CacheNodePtr tree = minute;
    PN::SampleTime have = minute->FrameCount();
    while (have * 2 <= frames) {
        tree = tree->Insert(tree, tree->FrameCount(), tree);
        have *= 2;
    }
    while (have < frames) {
        tree = tree->Insert(tree, tree->FrameCount(), minute);
        have += minute->FrameCount();
    }
    return tree;
}

class Document : public PN::SoundEffect {
public:
    explicit Document(PN::SampleTime frames) : SoundEffect(2, double(kRate)), frames_(frames), tree_(Trees(frames)) {}

protected:
    PN::SoundDataPtr DoBuildSoundData(PN::AlreadyBuilt&, bool) const override
    {
        return std::make_shared<SilentData>(frames_);
    }
    PN::MCCache DoBuildPreviewCache() override
    {
        return PN::MCCache{tree_, tree_};
    }

private:
    PN::SampleTime frames_;
    PN::CacheNodePtr tree_;
};

struct Engine {
    explicit Engine(PN::SampleTime frames) : engine(1), node(boost::make_shared<Document>(frames))
    {
        engine.AddEffect(node, false);
        // A view of ten seconds in the middle, as when editing.
        engine.VisibleAreaValue().Set(PN::VisibleArea(PN::Range{frames / 2, frames / 2 + 10 * kRate}, frames));
    }
    // What the processor hands over for a node's progress; the engine's report runs from it.
    void Deliver()
    {
        engine.Stack().CachesUpdated(trees, changed, node);
    }
    PN::EffectsEngine engine;
    PN::SoundEffectPtr node;
    PN::MCCache trees = node->GetPreviewCache();
    PN::MCEnsemble changed = PN::MCEnsemble(2, PN::Ensemble::FromRanges({PN::Range{0, 48000}}));
};

void BM_CacheFilledTenHoursBesideTenSeconds(benchmark::State& state)
{
    PN::WithGuile([] {
        scm_c_eval_string("(define (call-with-handler thunk . args) (apply thunk args))"
                          "(define (update-progress document) #t)"
                          "(define (cursor-position-changed document position) #t)"
                          "(define (selection-changed document gesture) #t)"
                          "(define (seconds-to-show-on-open) 0)");
    });
    Engine longDoc(kRate * 3600 * 10);
    Engine shortDoc(kRate * 10);
    PNBench::RunLongBesideShort(state, [&] { longDoc.Deliver(); }, [&] { shortDoc.Deliver(); }, "us");
}

} // namespace

BENCHMARK(BM_CacheFilledTenHoursBesideTenSeconds)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
