// The procedures that look at a node's rendered samples: zero crossings,
// trimmable quiet, transients, the values of one frame, silences from a
// sound-level record and the largest sample-to-sample jumps.
//
// Samples exist once the node's whole tree is processed; before that each
// procedure answers with its neutral value (the position, the selection or the
// node unchanged, '(), zeros, (0 . 0)) without waiting. A position below 0
// reads nothing and moves nowhere.

#include "SchemeFunctions/AnalysisProcedures.h"

#include "EffectStack/IDEffect.h"
#include "Effects/EffectZeroCrossings.h"
#include "Effects/SoundLevel.h"
#include "MetaData/Marker.h"
#include "SchemeFunctions/SelectionClass.h"
#include "SchemeFunctions/SoundEffectClass.h"
#include "SchemeFunctions/SoundLevelStore.h"
#include "SoundFile/Transients.h"
#include "Utils/GuileUtils/RaiseAfterDestruction.h"

#include <boost/make_shared.hpp>
#include <libguile.h>

#include <algorithm>
#include <cmath>
#include <queue>

namespace PN {
namespace {

constexpr int kBlockFrames = 1024;
constexpr size_t kJumpsKept = 1000;

// A position or frame count: an exact integer in the signed 64-bit range.
SampleTime AnalysisFramesArg(SCM value, int position, const char* procedure)
{
    return CatchSchemeError([&] { return FromSCM<SampleTime>(value, position, procedure); });
}

ZeroCrossingKind KindArg(SCM value, int position, const char* procedure)
{
    const GuileSymbol kind = CatchSchemeError([&] { return FromSCM<GuileSymbol>(value, position, procedure); });
    return ZeroCrossingKindFromName(kind.Name());
}

// The node's samples once its tree is processed; null before.
SoundDataPtr ProcessedData(const sound_effect& node)
{
    return node.Get()->TreeProcessed() ? node.Get()->MakeSoundData(false) : nullptr;
}

using CrossingSearch = SampleTime (*)(SampleTime, ZeroCrossingKind, const SoundEffectPtr&, int, SampleTime);

// A crossing search on channel 0.
SCM ZeroCrossing(CrossingSearch search, const char* procedure, SCM position, SCM kind, const sound_effect& node)
{
    const SampleTime p = AnalysisFramesArg(position, 1, procedure);
    const ZeroCrossingKind k = KindArg(kind, 2, procedure);
    if (p < 0)
        return scm_from_int64(p);
    return scm_from_int64(search(p, k, node.Get(), 0, kZeroCrossingSearchLimit));
}

SCM next_zero_crossing(SCM position, SCM kind, const sound_effect& node)
{
    return ZeroCrossing(&NextZeroCrossing, "next-zero-crossing", position, kind, node);
}

SCM prev_zero_crossing(SCM position, SCM kind, const sound_effect& node)
{
    return ZeroCrossing(&PrevZeroCrossing, "prev-zero-crossing", position, kind, node);
}

selection extend_to_zero_crossings(const selection& sel, SCM kind, const sound_effect& node)
{
    const ZeroCrossingKind k = KindArg(kind, 2, "extend-to-zero-crossings");
    return selection(ExtendToZeroCrossings(sel.Get(), k, node.Get()));
}

SCM trimable_samples(const sound_effect& node, float threshold, SCM headMargin, SCM tailMargin)
{
    const SampleTime head = AnalysisFramesArg(headMargin, 3, "trimable-samples");
    const SampleTime tail = AnalysisFramesArg(tailMargin, 4, "trimable-samples");
    SampleTime headResult = 0;
    SampleTime tailResult = 0;
    TrimableSamples(node.Get(), threshold, head, tail, &headResult, &tailResult);
    return scm_cons(scm_from_int64(headResult), scm_from_int64(tailResult));
}

SCM list_transients(const sound_effect& node, float threshold)
{
    const std::vector<SampleTime> found = ListTransients(ProcessedData(node), threshold);
    SCM list = SCM_EOL;
    for (auto it = found.rbegin(); it != found.rend(); ++it)
        list = scm_cons(scm_from_int64(*it), list);
    return list;
}

SCM next_transient(const sound_effect& node, SCM position, float threshold)
{
    if (!node.Get()->TreeProcessed())
        return position; // unconverted: a script may ask before looking at it
    const SampleTime p = AnalysisFramesArg(position, 2, "next-transient");
    if (p < 0)
        return position;
    return scm_from_int64(NextTransient(ProcessedData(node), p, threshold));
}

SCM sample_values(const sound_effect& node, SCM position)
{
    std::vector<float> frame(size_t(std::max(node.Get()->ChannelCount(), 0)), 0.0f);
    if (node.Get()->TreeProcessed()) {
        const SampleTime p = AnalysisFramesArg(position, 2, "sample-values");
        const SoundDataPtr data = ProcessedData(node);
        if (p >= 0 && data && data->ChannelCount() == int(frame.size()))
            data->GetSamples(frame.data(), p, 1);
    }
    SCM list = SCM_EOL;
    for (auto it = frame.rbegin(); it != frame.rend(); ++it)
        list = scm_cons(scm_from_double(*it), list);
    return list;
}

// A record without levels has no silence to show. Channels the record lacks
// (it was made for a node with fewer) take its longest channel's length
// rather than none, so that every channel of the node gets the same ranges.
selection detect_silences(const sound_level_analyze& analysis, const sound_effect& node, float threshold,
                          float minSilence, float minSound, float lead, float tail)
{
    const SoundEffectPtr& n = node.Get();
    if (!analysis.levels)
        return selection(MCEnsemble(n->ChannelCount()));
    sound_level_analyze record = analysis;
    if (record.frameCounts.size() < size_t(std::max(n->ChannelCount(), 0))) {
        const SampleTime longest = record.frameCounts.empty()
                                       ? 0
                                       : *std::max_element(record.frameCounts.begin(), record.frameCounts.end());
        record.frameCounts.resize(size_t(n->ChannelCount()), longest);
    }
    return selection(DetectSilences(record, n, threshold, minSilence, minSound, lead, tail));
}

// The positions of the largest jumps |x(f) - x(f-1)| of channel 0 (x(-1) is
// x(0)): ties go to the earlier frame. Holds at most kJumpsKept entries.
std::vector<SampleTime> LargestJumps(const SoundDataPtr& data)
{
    // Ordered by (-jump, position): the top is the smallest jump kept and,
    // among equal ones, the latest frame, the first to give way.
    std::priority_queue<std::pair<float, SampleTime>> kept;
    const SampleTime frames = data->FrameCount(0);
    float samples[kBlockFrames];
    float previous = 0;
    for (SampleTime start = 0; start < frames;) {
        const int got = data->GetSamplesForChannel(0, samples, start, std::min<SampleTime>(kBlockFrames, frames - start));
        if (got <= 0)
            break;
        if (start == 0)
            previous = samples[0];
        for (int i = 0; i < got; ++i) {
            const float jump = std::fabs(samples[i] - previous);
            previous = samples[i];
            if (kept.size() < kJumpsKept) {
                kept.emplace(-jump, start + i);
            } else if (jump > -kept.top().first) {
                kept.emplace(-jump, start + i);
                kept.pop();
            }
        }
        start += got;
    }
    std::vector<SampleTime> positions;
    positions.reserve(kept.size());
    for (; !kept.empty(); kept.pop())
        positions.push_back(kept.top().second);
    return positions;
}

sound_effect detect_discontinuities(const sound_effect& node)
{
    const SoundDataPtr data = ProcessedData(node);
    if (!data)
        return node;
    auto marked = boost::make_shared<IDEffect>(node.Get());
    if (data->ChannelCount() > 0) {
        std::vector<Marker> markers;
        for (SampleTime position : LargestJumps(data))
            markers.emplace_back(position, "jump");
        marked->AddMarkers(markers);
    }
    return sound_effect(SoundEffectPtr(marked));
}

} // namespace

void RegisterSampleAnalysisSchemeProcedures()
{
    static const SchemeProcedure procedures[] = {
        PN_SCHEME_PROCEDURE("extend-to-zero-crossings", extend_to_zero_crossings),
        PN_SCHEME_PROCEDURE("next-zero-crossing", next_zero_crossing),
        PN_SCHEME_PROCEDURE("prev-zero-crossing", prev_zero_crossing),
        PN_SCHEME_PROCEDURE("trimable-samples", trimable_samples),
        PN_SCHEME_PROCEDURE("list-transients", list_transients),
        PN_SCHEME_PROCEDURE("next-transient", next_transient),
        PN_SCHEME_PROCEDURE("sample-values", sample_values),
        PN_SCHEME_PROCEDURE("detect-silences", detect_silences),
        PN_SCHEME_PROCEDURE("detect-discontinuities", detect_discontinuities),
    };
    AddSchemeProcedures(procedures);
}

} // namespace PN
