/*
 * Rewrites structural edit nodes as lists of pieces, each piece copying a run of frames from a
 * dependency's channel to a place in an output channel. The conversion works from the bottom up:
 * dependencies first, then the node itself through one of the From... functions, then a collapse
 * that replaces pieces of small combine nodes by the pieces those nodes are made of. The frame
 * counts needed on the way are worked out from the node's parameters where possible and kept in a
 * process-wide memo. Two mutexes guard the state shared between threads, one for that memo and one
 * for the mark on converted nodes.
 */
#include "Effects/CombineConversion.h"

#include "EffectStack/NullEffect.h"
#include "Effects/ChannelExtractorEffect.h"
#include "Effects/CombineEffect.h"
#include "Effects/FadingEffect.h"
#include "Effects/ScramblingEffect.h"
#include "Effects/SilenceEffect.h"
#include "Effects/SoundMergingEffect.h"
#include "MetaData/ImportedFormat.h"
#include "MetaData/Markers.h"
#include "PreviewCache/CacheNode.h"
#include "SoundFile/Scrambler.h"
#include "Utils/Assert.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace PN {
namespace {

// Frame counts by creation number. Held only to look up or store: counting a
// node may build overview trees, which take locks of their own and may run
// for long, so the lock is never held across it.
std::mutex frameCountMutex;
// Callers hold frameCountMutex while they use the map. It is allocated once and not deleted, so it
// stays usable while other static objects are being destroyed.
std::unordered_map<int, std::vector<SampleTime>>& FrameCountMemo()
{
    static auto* memo = new std::unordered_map<int, std::vector<SampleTime>>;
    return *memo;
}

// Two conversions may meet the same shared node on different threads.
std::mutex convertedFormMutex;

// Gives null when the node has no converted form or that form is gone, as the node holds it
// weakly; the caller then converts afresh.
SoundEffectPtr ConvertedForm(const SoundEffect& node)
{
    std::lock_guard<std::mutex> lock(convertedFormMutex);
    return node.ConvertedForm().lock();
}

// A finished node is marked as its own converted form, so a later conversion that meets it returns
// it at once without walking its dependencies again.
void MarkConverted(const SoundEffectPtr& node)
{
    std::lock_guard<std::mutex> lock(convertedFormMutex);
    node->SetConvertedForm(node);
}

// Goes through the node types whose lengths follow from their parameters, recursing through the
// memo of NodeFrameCounts, so a long chain of edits is not counted again for each new edit. The
// overview is the last resort because it may have to be built first.
std::vector<SampleTime> ComputeFrameCounts(const SoundEffectPtr& node)
{
    if (auto* combine = dynamic_cast<const CombineEffect*>(node.get()))
        return combine->FrameCounts();
    if (auto* extractor = dynamic_cast<const ChannelExtractorEffect*>(node.get())) {
        const std::vector<SampleTime> below = NodeFrameCounts(node->Dependency());
        const std::vector<int> mapping = extractor->ChannelMapping();
        std::vector<SampleTime> counts(mapping.size(), 0);
        for (size_t i = 0; i < mapping.size(); ++i) {
            if (mapping[i] >= 0 && size_t(mapping[i]) < below.size())
                counts[i] = below[size_t(mapping[i])];
        }
        return counts;
    }
    if (auto* scrambling = dynamic_cast<const ScramblingEffect*>(node.get()))
        return MCScramblingLengths(scrambling->Scramblings());
    if (dynamic_cast<const SoundMergingEffect*>(node.get())) {
        // Merging inserts the second sound into the first, so lengths add up per channel: 100 and
        // 30 frames give 130.
        std::vector<SampleTime> counts = NodeFrameCounts(node->Dependencies()[0]);
        const std::vector<SampleTime> second = NodeFrameCounts(node->Dependencies()[1]);
        for (size_t i = 0; i < counts.size() && i < second.size(); ++i)
            counts[i] += second[i];
        return counts;
    }
    // Silencing and fading keep their dependency's length; asking their
    // overview instead would build it for every edit.
    if (auto* silence = dynamic_cast<const SilenceEffect*>(node.get()))
        return silence->Durations();
    if (dynamic_cast<const SilenceSelEffect*>(node.get()) || dynamic_cast<const FadingEffect*>(node.get()))
        return NodeFrameCounts(node->Dependency());
    return MCCacheFrameCounts(node->GetPreviewCache());
}

using Pieces = std::vector<Combination>;

// Drops empty and negative runs, which the callers below produce at the edges, such as a silenced
// range that starts at frame 0. CombineEffect itself removes pieces of 0 frames but refuses
// negative ones.
void AddPiece(Pieces& pieces, const Combination& piece)
{
    if (piece.duration > 0)
        pieces.push_back(piece);
}

// Each mapped channel becomes one piece that covers its whole length, in the order source,
// channel, source position, output position, duration. A negative entry gets no piece, and its
// count is 0, so the channel stays empty.
SoundEffectPtr FromExtractor(const ChannelExtractorEffect& node, const std::vector<SoundEffectPtr>& deps,
                             const std::vector<SampleTime>& counts)
{
    const std::vector<int> mapping = node.ChannelMapping();
    Combinations pieces(size_t(node.ChannelCount()));
    for (size_t i = 0; i < mapping.size() && i < pieces.size(); ++i) {
        if (mapping[i] >= 0)
            AddPiece(pieces[i], {0, mapping[i], 0, 0, counts[i]});
    }
    return boost::make_shared<CombineEffect>(deps, pieces, counts, node.ChannelCount());
}

// Lays the ranges of a channel end to end in the order they are listed. Ranges [500, 800) and [0,
// 200) become 300 frames from 500 placed at 0, then 200 frames from 0 placed at 300.
SoundEffectPtr FromScrambling(const ScramblingEffect& node, const std::vector<SoundEffectPtr>& deps,
                              const std::vector<SampleTime>& counts)
{
    const MCScrambling& scramblings = node.Scramblings();
    Combinations pieces(size_t(node.ChannelCount()));
    for (int c = 0; c < scramblings.ChannelCount() && c < node.ChannelCount(); ++c) {
        SampleTime start = 0;
        for (const Range& range : scramblings[c].Ranges()) {
            AddPiece(pieces[size_t(c)], {0, c, range.begin, start, range.end - range.begin});
            start += range.end - range.begin;
        }
    }
    return boost::make_shared<CombineEffect>(deps, pieces, counts, node.ChannelCount());
}

// Splits the first sound at the merge position and puts the second between the halves. With p =
// 40, 100 frames in the first sound and 30 in the second, the pieces are 0-40 at 0, the second
// sound at 40, and 40-100 at 70, which fills 130 frames.
SoundEffectPtr FromMerging(const SoundMergingEffect& node, const std::vector<SoundEffectPtr>& deps,
                           const std::vector<SampleTime>& counts)
{
    const SampleTime p = node.MergePosition();
    const std::vector<SampleTime> a = NodeFrameCounts(deps[0]);
    const std::vector<SampleTime> b = NodeFrameCounts(deps[1]);
    Combinations pieces(size_t(node.ChannelCount()));
    for (size_t i = 0; i < pieces.size() && i < a.size() && i < b.size(); ++i) {
        if (p != 0)
            AddPiece(pieces[i], {0, int(i), 0, 0, std::min(p, a[i])});
        AddPiece(pieces[i], {1, int(i), 0, p, b[i]});
        if (p < a[i])
            AddPiece(pieces[i], {0, int(i), p, p + b[i], a[i] - p});
    }
    return boost::make_shared<CombineEffect>(deps, pieces, counts, node.ChannelCount());
}

// Keeps what lies between the silenced ranges at its old position and leaves the ranges themselves
// as gaps, which a combine node plays as zeros. Silencing [20, 30) and [50, 60) of 100 frames
// leaves the pieces [0, 20), [30, 50) and [60, 100).
SoundEffectPtr FromSilenceSel(const SilenceSelEffect& node, const std::vector<SoundEffectPtr>& deps,
                              const std::vector<SampleTime>& counts)
{
    const MCEnsemble& selection = node.Selection();
    Combinations pieces(size_t(node.ChannelCount()));
    for (int c = 0; c < node.ChannelCount(); ++c) {
        SampleTime q = 0;
        if (c < selection.ChannelCount()) {
            for (const Range& range : selection.Channel(c).Ranges()) {
                AddPiece(pieces[size_t(c)], {0, c, q, q, range.begin - q});
                q = range.end;
            }
        }
        if (q < counts[size_t(c)])
            AddPiece(pieces[size_t(c)], {0, c, q, q, counts[size_t(c)] - q});
    }
    auto combined = boost::make_shared<CombineEffect>(std::vector<SoundEffectPtr>{deps[0]}, pieces, counts,
                                                      node.ChannelCount());
    // Silencing keeps the markers of the silenced ranges, which a combine node
    // with gaps there would drop.
    combined->SetMarkers(deps[0]->GetMarkers());
    return combined;
}

// Tells which nodes ConvertToCombineEffectImpl looks into. Fading is among them although it does
// not become a combine node, so that the nodes under a fade are converted too.
bool IsStructural(const SoundEffect& node)
{
    return dynamic_cast<const CombineEffect*>(&node) || dynamic_cast<const ChannelExtractorEffect*>(&node) ||
           dynamic_cast<const ScramblingEffect*>(&node) || dynamic_cast<const SoundMergingEffect*>(&node) ||
           dynamic_cast<const SilenceEffect*>(&node) || dynamic_cast<const SilenceSelEffect*>(&node) ||
           dynamic_cast<const FadingEffect*>(&node);
}

// The index of the first piece of a destPos-sorted list that ends after `pos`.
Pieces::const_iterator FirstEndingAfter(const Pieces& pieces, SampleTime pos)
{
    // The binary search relies on pieces being sorted and disjoint, so that their ends rise as
    // well. A piece that ends exactly at pos is skipped, since its end is exclusive.
    return std::partition_point(pieces.begin(), pieces.end(),
                                [pos](const Combination& k) { return k.destPos + k.duration <= pos; });
}

// Replaces every piece that takes from dependency `r` (a combine node) by the
// pieces of r it covers, taken from r's dependencies.
void Expand(std::vector<SoundEffectPtr>& d, Combinations& pieces, int r)
{
    // Held by value: the push_back below may reallocate d, and the reference taken from this node
    // has to outlive that.
    const SoundEffectPtr inner = d[size_t(r)];
    const auto& combine = static_cast<const CombineEffect&>(*inner);
    std::vector<int> index;
    for (const SoundEffectPtr& dependency : inner->Dependencies()) {
        // Dependencies are compared by pointer, so a node that is already in d is reused and does
        // not appear twice.
        auto found = std::find(d.begin(), d.end(), dependency);
        if (found == d.end()) {
            d.push_back(dependency);
            found = d.end() - 1;
        }
        index.push_back(int(found - d.begin()));
    }
    const Combinations& innerPieces = combine.GetCombinations();
    for (Pieces& list : pieces) {
        Pieces expanded;
        expanded.reserve(list.size());
        for (const Combination& piece : list) {
            if (piece.depNum != r) {
                expanded.push_back(piece);
                continue;
            }
            if (piece.depChan < 0 || size_t(piece.depChan) >= innerPieces.size())
                continue;
            const Pieces& source = innerPieces[size_t(piece.depChan)];
            const SampleTime windowEnd = piece.depPos + piece.duration;
            for (auto k = FirstEndingAfter(source, piece.depPos); k != source.end() && k->destPos < windowEnd; ++k) {
                // Only the overlap of the two pieces is kept. Take a piece of 100 frames from
                // position 100 of r, placed at 1000, and an inner piece of 100 frames at 150 that
                // reads from 20: the overlap is [150, 200), giving 50 frames from 20 placed at
                // 1050. Frames 100-150 lie in a gap of r and stay a gap at 1000-1050.
                const SampleTime begin = std::max(k->destPos, piece.depPos);
                const SampleTime end = std::min(k->destPos + k->duration, windowEnd);
                if (end <= begin)
                    continue;
                PN_ASSERT(k->depNum >= 0 && size_t(k->depNum) < index.size()).Value("k->depNum", k->depNum);
                expanded.push_back({index[size_t(k->depNum)], k->depChan, k->depPos + (begin - k->destPos),
                                    begin - piece.depPos + piece.destPos, end - begin});
            }
        }
        list = std::move(expanded);
    }
}

// Removes dependencies that no piece takes from and renumbers the pieces to match, keeping the
// order of the rest. The collapse loop depends on it: an expanded node left in d would be picked
// again on each pass, and the loop would not end.
void DropUnused(std::vector<SoundEffectPtr>& d, Combinations& pieces)
{
    std::vector<char> used(d.size(), 0);
    for (const Pieces& list : pieces)
        for (const Combination& piece : list)
            used[size_t(piece.depNum)] = 1;
    std::vector<int> renumber(d.size(), -1);
    std::vector<SoundEffectPtr> kept;
    for (size_t i = 0; i < d.size(); ++i) {
        if (used[i]) {
            renumber[i] = int(kept.size());
            kept.push_back(d[i]);
        }
    }
    for (Pieces& list : pieces)
        for (Combination& piece : list)
            piece.depNum = renumber[size_t(piece.depNum)];
    d = std::move(kept);
}

} // namespace

std::vector<SampleTime> NodeFrameCounts(const SoundEffectPtr& node)
{
    {
        std::lock_guard<std::mutex> lock(frameCountMutex);
        auto found = FrameCountMemo().find(node->Date());
        if (found != FrameCountMemo().end())
            return found->second;
    }
    std::vector<SampleTime> counts = ComputeFrameCounts(node);
    // A node still processing (a recording, a stream being inserted) may grow.
    if (node->TreeProcessed()) {
        // The lock was released while counting, so two threads may both have counted this node;
        // emplace keeps the entry that came first.
        std::lock_guard<std::mutex> lock(frameCountMutex);
        FrameCountMemo().emplace(node->Date(), counts);
    }
    return counts;
}

SoundEffectPtr ConvertToCombineEffect(const SoundEffectPtr& node)
{
    // The memo lasts for one call. Its keys are plain pointers, which stay valid because node
    // keeps its dependencies alive meanwhile.
    ConversionMemo memo;
    return ConvertToCombineEffectImpl(node, 0, memo);
}

SoundEffectPtr ConvertToCombineEffectImpl(const SoundEffectPtr& node, int depth, ConversionMemo& memo)
{
    if (SoundEffectPtr converted = ConvertedForm(*node))
        return converted;
    if (!IsStructural(*node))
        return node;
    if (node->ImportedFormat().isMovie && dynamic_cast<const SilenceSelEffect*>(node.get()))
        return node;

    bool changed = false;
    std::vector<SoundEffectPtr> deps;
    deps.reserve(node->Dependencies().size());
    for (const SoundEffectPtr& dependency : node->Dependencies()) {
        // A node reached along two paths is converted once and stays one object. Two separate
        // results would look like different dependencies to the pointer comparison in Expand.
        auto found = memo.find(dependency.get());
        SoundEffectPtr converted;
        if (found != memo.end()) {
            converted = found->second;
        } else {
            converted = ConvertToCombineEffectImpl(dependency, depth + 1, memo);
            memo.emplace(dependency.get(), converted);
        }
        changed = changed || converted != dependency;
        deps.push_back(std::move(converted));
    }

    SoundEffectPtr result = node;
    if (auto* extractor = dynamic_cast<const ChannelExtractorEffect*>(node.get())) {
        result = FromExtractor(*extractor, deps, NodeFrameCounts(node));
    } else if (auto* scrambling = dynamic_cast<const ScramblingEffect*>(node.get())) {
        result = FromScrambling(*scrambling, deps, NodeFrameCounts(node));
    } else if (auto* merging = dynamic_cast<const SoundMergingEffect*>(node.get())) {
        result = FromMerging(*merging, deps, NodeFrameCounts(node));
    } else if (auto* silence = dynamic_cast<const SilenceEffect*>(node.get())) {
        result = boost::make_shared<CombineEffect>(silence->Durations(), node->ChannelCount(), node->FrameRate());
    } else if (auto* silenceSel = dynamic_cast<const SilenceSelEffect*>(node.get())) {
        result = FromSilenceSel(*silenceSel, deps, NodeFrameCounts(node));
    } else if (auto* fading = dynamic_cast<const FadingEffect*>(node.get())) {
        // A fade over an unchanged dependency stays the same node; a new one is needed only to
        // point at the converted dependency.
        if (changed)
            result = boost::make_shared<FadingEffect>(deps[0], fading->Gain1(), fading->Gain2(), fading->Kind(),
                                                      fading->Param());
    }
    // The document's format and tags ride on the node; a rewritten node over
    // new dependencies (a silence has none) would not inherit them.
    if (result != node && (node->FormatSetOnNode() || (node->HasImportedFormat() && !result->HasImportedFormat())))
        result->SetImportedFormat(node->ImportedFormat());
    // The mark goes on the collapsed node, because that one may be a new object and is the one
    // handed out.
    result = CollapseCombineEffects(result);
    MarkConverted(result);
    return result;
}

SoundEffectPtr CollapseCombineEffects(const SoundEffectPtr& node)
{
    auto* combine = dynamic_cast<const CombineEffect*>(node.get());
    if (!combine || node->Dependencies().empty())
        return node;
    // Fixed before anything is expanded, so the pieces gained on the way do not raise it. A node
    // of 3 pieces takes in a dependency of 8 but leaves one of 9.
    const int limit = std::max(8, combine->CombinationCount());
    std::vector<SoundEffectPtr> d = node->Dependencies();
    Combinations pieces = combine->GetCombinations();

    // The source the collapsed node should take its frame rate and format from.
    SoundEffectPtr root = d[0];
    // Follows the first dependencies down through the combine nodes small enough to be expanded,
    // and stops at the first node that will remain as a dependency or at a silence, which has
    // none.
    while (auto* c = dynamic_cast<const CombineEffect*>(root.get())) {
        if (c->Dependencies().empty() || c->CombinationCount() > limit)
            break;
        root = c->Dependencies()[0];
    }
    const double frameRate = d[0]->FrameRate();

    int passedOver = 0; // the fewest pieces of a combine dependency left as it is
    // Expands one dependency per pass and then scans again from the start, because DropUnused
    // renumbers d and the expansion may have brought in further combine nodes.
    for (;;) {
        int expand = -1;
        for (size_t i = 0; i < d.size(); ++i) {
            auto* c = dynamic_cast<const CombineEffect*>(d[i].get());
            if (!c)
                continue;
            const int count = c->CombinationCount();
            if (count <= limit) {
                expand = int(i);
                break;
            }
            if (passedOver == 0 || count < passedOver)
                passedOver = count;
        }
        if (expand >= 0)
            Expand(d, pieces, expand);
        DropUnused(d, pieces);
        if (expand < 0)
            break;
    }
    if (d.empty()) {
        // Nothing but silence is left; the node still needs a dependency.
        d.push_back(boost::make_shared<NullEffect>(node->ChannelCount(), frameRate));
    }
    // CombineEffect takes its frame rate from its first dependency, so root is moved to the front.
    // The search runs backwards, and base() - 1 is the forward position of what it found. With
    // root at index 2, pieces numbered 0 become 2, those numbered 2 become 0, and 1 stays.
    const auto rootAt = std::find(d.rbegin(), d.rend(), root);
    if (rootAt != d.rend() && rootAt.base() - 1 != d.begin()) {
        const int r = int(rootAt.base() - 1 - d.begin());
        std::swap(d[0], d[size_t(r)]);
        for (Pieces& list : pieces)
            for (Combination& piece : list)
                piece.depNum = piece.depNum == 0 ? r : piece.depNum == r ? 0 : piece.depNum;
    }

    auto collapsed = boost::make_shared<CombineEffect>(d, pieces, combine->FrameCounts(), node->ChannelCount());
    // A format inherited from the new first dependency is the node's already;
    // setting it again would make every collapsed node save a copy.
    if (node->FormatSetOnNode() || (node->HasImportedFormat() && !collapsed->HasImportedFormat()))
        collapsed->SetImportedFormat(node->ImportedFormat());
    const Markers& own = node->GetMarkers();
    if (!own.Empty()) {
        Markers merged = own;
        merged.MergeSorted(collapsed->GetMarkers());
        collapsed->AddMarkers(merged.List());
    }
    // The collapsed node may now have enough pieces to take in a dependency that was too large
    // before. If it ends up with 12 and the smallest one left has 10, the next run has a limit of
    // 12 and can expand it.
    if (passedOver != 0 && collapsed->CombinationCount() >= passedOver)
        return CollapseCombineEffects(collapsed);
    return collapsed;
}

} // namespace PN
