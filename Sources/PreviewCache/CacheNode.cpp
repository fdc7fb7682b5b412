/*
 * Holds the storage of the overview trees and the merging of minimum and maximum pairs into them.
 * A node keeps its pairs and child pointers in one heap block, or has no block and reads both
 * through its mapped counterparts. The pairs of a higher node summarise its children:
 * FillFromChildren passes each child's pairs to Add, which merges them at the child's place in
 * time, while AddAudio merges plain samples. Nodes are shared by reference count, and writing is
 * meant for heap nodes only. The block layout follows from the pair count, so AllocateBlock and
 * ChildSlots must agree on it.
 */
#include "PreviewCache/CacheNode.h"

#include "PreviewCache/PairKernels.h"
#include "Utils/Assert.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace PN {

namespace {
// Brings the child slots to an 8-byte boundary: 5 pairs take 20 bytes, and the slots start at 24.
constexpr size_t RoundUp8(size_t n) { return (n + 7) & ~size_t(7); }
} // namespace

int OversamplingLevel(SampleTime factor)
{
    for (int level = 0; level < oversamplingLevelCount; ++level)
        if (OversamplingFactors[static_cast<size_t>(level)] == factor)
            return level;
    // A factor that is not in the table gives level 0, the same answer as for the first entry.
    return 0;
}

SampleTime CacheNode::Capacity(int level)
{
    const SampleTime factor = OversamplingFactors[static_cast<size_t>(level)];
    // Divides instead of multiplying, so the test itself cannot overflow; a level whose capacity
    // does not fit is held at the largest SampleTime.
    if (factor > std::numeric_limits<SampleTime>::max() / maxNodeSize)
        return std::numeric_limits<SampleTime>::max();
    return factor * maxNodeSize;
}

// Relaxed is enough here, since a new reference is made from one already held and nothing else is
// ordered by it.
void intrusive_ptr_add_ref(const CacheNode* node) { node->refCount_.fetch_add(1, std::memory_order_relaxed); }

void intrusive_ptr_release(const CacheNode* node)
{
    // The release half publishes this owner's last use of the node, and the acquire half lets the
    // thread that deletes it see the use by all the others.
    if (node->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete node;
}

// ---------------------------------------------------------------- construction

void CacheNode::AllocateBlock(SampleTime frameCount, int childCount, Pairs pairs)
{
    frameCount_ = frameCount;
    childCount_ = childCount;
    // CacheSize() is asked only now, with level_ and frameCount_ in place. Callers that build a
    // node must therefore set level_ before they come here.
    const size_t pairCount = static_cast<size_t>(CacheSize());
    const size_t pairBytes = RoundUp8(pairCount * 4);
    void* block = std::malloc(pairBytes + sizeof(CacheNodePtr) * static_cast<size_t>(childCount));
    if (!block)
        throw std::bad_alloc();
    // Stored only after the allocation succeeded, so a bad_alloc leaves no half-made block behind.
    block_ = block;
    auto* samples = static_cast<PreviewCacheSample*>(block);
    auto* slots = reinterpret_cast<CacheNodePtr*>(static_cast<char*>(block) + pairBytes);
    // Raw memory holds no pointers yet; each slot is constructed as null so that it can be
    // assigned later and destroyed in ReleaseBlock. With Pairs::Uninitialised the samples stay as
    // malloc left them, and the caller has to write every one.
    for (int i = 0; i < childCount; ++i)
        new (slots + i) CacheNodePtr();
    if (pairs == Pairs::Empty)
        PairKernels::FillPairs(samples, pairCount, emptyPairMin, emptyPairMax);
    else if (pairs == Pairs::Zero)
        PairKernels::FillPairs(samples, pairCount, 0, 0);
    samples_.store(samples, std::memory_order_relaxed);
}

void CacheNode::ReleaseBlock()
{
    // Mapped nodes, and a node whose block was taken over, have nothing to free here.
    if (!block_)
        return;
    // The slots are found through the pair count, so frameCount_ and childCount_ must still be
    // those the block was made with. Destroying a slot drops one reference, which may delete the
    // child and its own subtree in turn.
    CacheNodePtr* slots = ChildSlots();
    for (int i = 0; i < childCount_; ++i)
        slots[i].~CacheNodePtr();
    std::free(block_);
    block_ = nullptr;
}

CacheNodePtr* CacheNode::ChildSlots() const
{
    // Must match the offset used in AllocateBlock, and holds only while block_ is set. A change of
    // frameCount_ that alters the number of pairs would shift this address away from the real
    // slots.
    const size_t pairBytes = RoundUp8(static_cast<size_t>(CacheSize()) * 4);
    return reinterpret_cast<CacheNodePtr*>(static_cast<char*>(block_) + pairBytes);
}

CacheNode::CacheNode(int level, SampleTime frameCount, int childCount, Pairs pairs) : level_(level)
{
    AllocateBlock(frameCount, childCount, pairs);
}

CacheNode* CacheNode::NewNode(int level, SampleTime frameCount, int childCount, Pairs pairs)
{
    return new CacheNode(level, frameCount, childCount, pairs);
}

CacheNode::CacheNode(SampleTime oversamplingFactor, SampleTime frameCount, bool zero)
    : level_(OversamplingLevel(oversamplingFactor))
{
    PN_ASSERT(frameCount >= 0).Value("frameCount", frameCount);
    PN_ASSERT(frameCount <= maxNodeSize * oversamplingFactor)
        .Value("frameCount", frameCount)
        .Value("oversamplingFactor", oversamplingFactor);
    // The node has no children. `zero` gives pairs of 0 and 0, that is real silence, where the
    // default gives empty pairs that stand for no audio at all.
    AllocateBlock(std::max<SampleTime>(frameCount, 0), 0, zero ? Pairs::Zero : Pairs::Empty);
}

CacheNode::CacheNode(SampleTime oversamplingFactor, SampleTime frameCount, std::vector<PreviewCacheSample>& cache,
                     std::vector<CacheNodePtr>& children)
    : level_(OversamplingLevel(oversamplingFactor))
{
    PN_ASSERT(frameCount >= 0).Value("frameCount", frameCount);
    PN_ASSERT(frameCount <= maxNodeSize * oversamplingFactor)
        .Value("frameCount", frameCount)
        .Value("oversamplingFactor", oversamplingFactor);
    AllocateBlock(std::max<SampleTime>(frameCount, 0), static_cast<int>(children.size()), Pairs::Empty);
    PN_ASSERT(CacheSize() * 2 == static_cast<int>(cache.size()))
        .Value("CacheSize()", CacheSize())
        .Value("cache.size()", cache.size());
    // A short vector leaves the remaining pairs empty rather than reading past it.
    const size_t values = std::min(cache.size(), static_cast<size_t>(CacheSize()) * 2);
    std::copy_n(cache.data(), values, CacheSamples());
    CacheNodePtr* slots = ChildSlots();
    for (size_t i = 0; i < children.size(); ++i)
        slots[i] = children[i];
}

CacheNode::CacheNode(SampleTime frameCount)
{
    PN_ASSERT(frameCount >= 0).Value("frameCount", frameCount);
    if (frameCount <= 0) {
        AllocateBlock(0, 0, Pairs::Empty);
        return;
    }
    // CreateEmptyNode returns a counted pointer, but a constructor has to fill this very object,
    // so the root's contents are carried over. Only the top node is affected; the subtrees below
    // keep their nodes.
    CacheNodePtr root = CreateEmptyNode(frameCount);
    level_ = root->level_;
    auto* source = const_cast<CacheNode*>(root.get());
    // Taking the block is allowed only when no one else holds the root, and possible only when it
    // has one; otherwise its pairs are copied and its children shared.
    if (source->refCount_.load(std::memory_order_acquire) == 1 && source->block_) {
        // The temporary root is ours alone: take its block over.
        frameCount_ = source->frameCount_;
        childCount_ = source->childCount_;
        block_ = source->block_;
        samples_.store(source->samples_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        // Without this the temporary root would free the block on leaving, and this node would be
        // left with a dangling pointer.
        source->block_ = nullptr;
        source->childCount_ = 0;
        source->samples_.store(nullptr, std::memory_order_relaxed);
    } else {
        // Uninitialised is right because the next line writes every pair. level_ was set above, so
        // both nodes count the same number of pairs.
        AllocateBlock(root->FrameCount(), root->ChildCount(), Pairs::Uninitialised);
        std::copy_n(root->CacheSamples(), CacheSize() * 2, CacheSamples());
        CacheNodePtr* slots = ChildSlots();
        for (int i = 0; i < childCount_; ++i)
            slots[i] = root->Child(i);
    }
    PN_ASSERT(FrameCount() <= maxNodeSize * OversamplingFactor())
        .Value("frameCount", frameCount)
        .Value("OversamplingFactor()", OversamplingFactor());
    CheckTree();
}

CacheNode::~CacheNode() { ReleaseBlock(); }

// ---------------------------------------------------------------- access

CacheNodePtr CacheNode::Child(int i) const
{
    // An index out of range is asserted and then answered with a null pointer, so callers that
    // carry on must test for it.
    if (i < 0 || i >= childCount_) {
        PN_ASSERT(i >= 0 && i < ChildCount()).Value("i", i).Value("ChildCount()", ChildCount());
        return {};
    }
    if (block_)
        return ChildSlots()[i];
    return MappedChild(i);
}

std::vector<CacheNodePtr> CacheNode::Children() const
{
    std::vector<CacheNodePtr> children;
    children.reserve(static_cast<size_t>(childCount_));
    if (block_) {
        const CacheNodePtr* slots = ChildSlots();
        children.assign(slots, slots + childCount_);
    } else {
        for (int i = 0; i < childCount_; ++i)
            children.push_back(MappedChild(i));
    }
    return children;
}

const PreviewCacheSample* CacheNode::CacheSamples() const
{
    // A null samples_ means the pairs have to be fetched through MappedSamples(), which is how
    // mapped nodes are read.
    if (const PreviewCacheSample* samples = samples_.load(std::memory_order_acquire))
        return samples;
    return MappedSamples();
}

PreviewCacheSample* CacheNode::CacheSamples()
{
    // Writers come through here, and the pairs of a mapped node are not theirs to change.
    PN_ASSERT(!implMapped_);
    return const_cast<PreviewCacheSample*>(samples_.load(std::memory_order_relaxed));
}

// Checks this node against its direct children only; it does not descend. A bottom node has no
// children, a higher one has at least one, each child is exactly one level lower, and their frames
// add up to this node's. Breaches are asserted and also returned, so a caller can act on false.
bool CacheNode::CheckTree() const
{
    bool ok = true;
    if (level_ == 0) {
        PN_ASSERT(ChildCount() == 0).Value("ChildCount()", ChildCount());
        ok = ok && ChildCount() == 0;
    } else {
        PN_ASSERT(ChildCount() > 0).Value("ChildCount()", ChildCount());
        ok = ok && ChildCount() > 0;
        SampleTime frameCount = 0;
        for (int i = 0; i < childCount_; ++i) {
            CacheNodePtr child = Child(i);
            if (!child)
                return false;
            PN_ASSERT(child->OversamplingFactor() * nextOversamplingFactor == OversamplingFactor())
                .Value("child->OversamplingFactor()", child->OversamplingFactor())
                .Value("OversamplingFactor()", OversamplingFactor());
            ok = ok && child->level_ + 1 == level_;
            frameCount += child->FrameCount();
        }
        PN_ASSERT(frameCount == FrameCount()).Value("frameCount", frameCount).Value("FrameCount()", FrameCount());
        ok = ok && frameCount == FrameCount();
    }
    PN_ASSERT(FrameCount() <= Capacity(level_)).Value("FrameCount()", FrameCount()).Value("level", level_);
    return ok && FrameCount() >= 0 && FrameCount() <= Capacity(level_);
}

// ---------------------------------------------------------------- lists

SampleTime CacheNode::TotalFrames(const std::vector<CacheNodePtr>& nodes)
{
    SampleTime total = 0;
    for (const CacheNodePtr& node : nodes)
        total += node->FrameCount();
    return total;
}

bool CacheNode::SameOversamplingFactor(const std::vector<CacheNodePtr>& nodes)
{
    // An empty list counts as equal: the loop body, and with it front(), is not reached. The
    // entries themselves must not be null, as in the other list helpers here; only the MCCache
    // functions below accept null roots.
    for (const CacheNodePtr& node : nodes)
        if (node->level_ != nodes.front()->level_)
            return false;
    return true;
}

SampleTime CacheNode::MinOversamplingFactor(const std::vector<CacheNodePtr>& nodes)
{
    if (nodes.empty())
        return firstOversamplingFactor;
    int level = nodes.front()->level_;
    for (const CacheNodePtr& node : nodes)
        level = std::min(level, node->level_);
    return OversamplingFactors[static_cast<size_t>(level)];
}

SampleTime CacheNode::MaxFrameCount(const std::vector<CacheNodePtr>& nodes)
{
    SampleTime frames = 0;
    for (const CacheNodePtr& node : nodes)
        frames = std::max(frames, node->FrameCount());
    return frames;
}

std::vector<SampleTime> MCCacheFrameCounts(const MCCache& cache)
{
    std::vector<SampleTime> counts;
    counts.reserve(cache.size());
    // A missing root counts as 0, so that the result keeps one entry per channel at the same
    // index.
    for (const CacheNodePtr& root : cache)
        counts.push_back(root ? root->FrameCount() : 0);
    return counts;
}

SampleTime MCCacheMaxFrameCount(const MCCache& cache)
{
    SampleTime frames = 0;
    for (const CacheNodePtr& root : cache)
        if (root)
            frames = std::max(frames, root->FrameCount());
    return frames;
}

// ---------------------------------------------------------------- merging pairs

void CacheNode::Add(const PreviewCacheSample* src, SampleTime oversamplingFactor, SampleTime dest,
                    SampleTime srcBeg, SampleTime srcEnd)
{
    const SampleTime factor = OversamplingFactor();
    const SampleTime cacheSize = CacheSize();
    const SampleTime endDstTime = dest + srcEnd - srcBeg;
    const SampleTime dstIdx = 2 * (dest / factor);
    PN_ASSERT(dest >= 0).Value("dest", dest);
    PN_ASSERT(srcBeg >= 0).Value("srcBeg", srcBeg);
    PN_ASSERT(srcEnd >= srcBeg).Value("srcEnd", srcEnd).Value("srcBeg", srcBeg);
    // An empty range ends here, before the checks on its end and before src is used.
    if (srcBeg >= srcEnd)
        return;
    PN_ASSERT(endDstTime <= cacheSize * OversamplingFactor())
        .Value("endDstTime", endDstTime)
        .Value("cacheSize", cacheSize)
        .Value("OversamplingFactor()", factor);
    PN_ASSERT(oversamplingFactor > 0 && !(OversamplingFactor() % oversamplingFactor))
        .Value("OversamplingFactor()", factor)
        .Value("oversamplingFactor", oversamplingFactor);
    PN_ASSERT(dstIdx / 2 + (srcEnd - srcBeg) / OversamplingFactor() <= cacheSize)
        .Value("dstIdx", dstIdx)
        .Value("srcEnd - srcBeg", srcEnd - srcBeg)
        .Value("cacheSize", cacheSize);
    // Out-of-range requests are clipped below so that nothing is written outside the pairs.
    if (dest < 0 || srcBeg < 0 || oversamplingFactor <= 0)
        return;

    PreviewCacheSample* dst = CacheSamples();
    const SampleTime f = oversamplingFactor;
    // Moves to the pair that holds srcBeg. The count below is rounded up, so a short last pair is
    // merged too: 50 frames at f = 20 make (50 + 19) / 20 = 3 pairs.
    src += 2 * (srcBeg / f);
    const SampleTime n = (srcEnd - srcBeg + f - 1) / f; // source pairs, each merged whole

    // Asserted against above, yet still handled: each source pair goes whole into the destination
    // pair that holds its first frame. A source coarser than this node also ends up here.
    if (factor % f != 0) {
        for (SampleTime k = 0; k < n; ++k) {
            const SampleTime j = (dest + k * f) / factor;
            if (j >= cacheSize)
                break;
            PairKernels::MergeOne(dst + 2 * j, src + 2 * k);
        }
        return;
    }
    // Source pair k starts at dest + k*f and lands in destination pair (q + k) / r.
    const SampleTime r = factor / f;
    // Example with factor 80, f 20, dest 120 and n 11: r is 4, q is 6 and j is 1. Source pairs 0
    // and 1 fill up destination pair 1, the next eight make two groups for pairs 2 and 3, and
    // source pair 10, starting at frame 320, lands in pair 4.
    const SampleTime q = dest / f;
    SampleTime j = q / r;
    SampleTime k = 0;
    if (q % r) {
        const SampleTime head = std::min(r - q % r, n);
        if (j >= cacheSize)
            return;
        for (; k < head; ++k)
            PairKernels::MergeOne(dst + 2 * j, src + 2 * k);
        ++j;
    }
    // Bounded by the whole groups left in the source and by the pairs left in this node; the outer
    // maximum covers a j already past the end.
    const SampleTime groups = std::max<SampleTime>(0, std::min((n - k) / r, cacheSize - j));
    PairKernels::MergeGroups(dst + 2 * j, src + 2 * k, r, static_cast<size_t>(groups));
    j += groups;
    k += groups * r;
    // What is left is less than one group and shares a single pair. If the groups were cut off by
    // the node's end, j equals cacheSize and nothing more is written.
    if (k < n && j < cacheSize)
        for (; k < n; ++k)
            PairKernels::MergeOne(dst + 2 * j, src + 2 * k);
}

void CacheNode::FillFromChildren()
{
    // Merges into whatever the pairs already hold, so a node meant to show just its children must
    // start with empty pairs. `dest` adds up the children's real lengths; a child that starts in
    // the middle of a pair is dealt with by Add. Child slots are read directly, so the node needs
    // its own block.
    SampleTime dest = 0;
    for (int i = 0; i < childCount_; ++i) {
        const CacheNode* child = ChildSlots()[i].get();
        Add(child->CacheSamples(), child->OversamplingFactor(), dest, 0, child->FrameCount());
        dest += child->FrameCount();
    }
}

void CacheNode::AddTo(CacheNode& target, SampleTime dest, SampleTime srcBeg, SampleTime srcEnd) const
{
    // The source may be mapped, since it is only read; the target must be a heap node.
    target.Add(CacheSamples(), OversamplingFactor(), dest, srcBeg, srcEnd);
}

// `values` points at the sample for frame `begin`, not at the start of the node. With factor 20,
// begin 30 and end 95, frames 30 to 39 complete pair 1, 40 to 79 fill pairs 2 and 3, and the last
// 15 go into pair 4.
void CacheNode::AddAudio(const float* values, SampleTime begin, SampleTime end)
{
    PN_ASSERT(begin >= 0 && begin <= end && end <= FrameCount())
        .Value("begin", begin)
        .Value("end", end)
        .Value("FrameCount()", FrameCount());
    begin = std::max<SampleTime>(begin, 0);
    end = std::min(end, FrameCount());
    if (begin >= end)
        return;
    const SampleTime factor = OversamplingFactor();
    PreviewCacheSample* pairs = CacheSamples();
    SampleTime t = begin;
    if (t % factor) {
        // Also limited by `end`, for a range that starts and stops within one pair.
        const SampleTime pairEnd = std::min((t / factor + 1) * factor, end);
        PairKernels::MergeAudio(pairs + 2 * (t / factor), values, static_cast<size_t>(pairEnd - t));
        values += pairEnd - t;
        t = pairEnd;
    }
    const SampleTime full = (end - t) / factor;
    // The bottom level has its own kernel for whole pairs of 20; higher factors take the general
    // one pair by pair.
    if (factor == firstOversamplingFactor) {
        PairKernels::MergeAudio20(pairs + 2 * (t / factor), values, static_cast<size_t>(full));
    } else {
        for (SampleTime p = 0; p < full; ++p)
            PairKernels::MergeAudio(pairs + 2 * (t / factor + p), values + p * factor, static_cast<size_t>(factor));
    }
    values += full * factor;
    t += full * factor;
    if (t < end)
        PairKernels::MergeAudio(pairs + 2 * (t / factor), values, static_cast<size_t>(end - t));
}

} // namespace PN
