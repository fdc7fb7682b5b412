// Building overview trees: grouping nodes into parents and roots, all-zero
// trees, and appending audio or pairs at the end of a tree.

#include "PreviewCache/CacheNode.h"

#include "Utils/Assert.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace PN {

// Groups overview nodes into parents and roots, makes silent trees and grows a tree at its end. An
// append descends through the last children to the node that takes the data, which comes back as
// one or more nodes. On the way up BuildRoots packs them with their untouched siblings, so a level
// can again hand several nodes to the one above, until MakeRoot folds the list into a single root.
// Parents are made by NewParent, which sums the frames and derives the pairs from the children.
// Nodes may be shared, so a changed node is replaced, not modified.
CacheNodePtr CacheNode::NewParent(int level, const CacheNodePtr* children, size_t count)
{
    SampleTime frames = 0;
    for (size_t i = 0; i < count; ++i)
        frames += children[i]->FrameCount();
    // The pointer takes the first reference at once, so the node is released if a later step
    // throws. Writing through const_cast is allowed because nobody else holds the node yet.
    CacheNodePtr parent(NewNode(level, frames, static_cast<int>(count), Pairs::Empty));
    auto* node = const_cast<CacheNode*>(parent.get());
    std::copy_n(children, count, node->ChildSlots());
    node->FillFromChildren();
    node->CheckTree();
    return parent;
}

// Packs children of one level, in order, into parents one level up. The limit is the parent's
// capacity in frames, not a number of children, so short children can give a parent more than
// four. An empty list gives no roots.
std::vector<CacheNodePtr> CacheNode::BuildRoots(const std::vector<CacheNodePtr>& children)
{
    std::vector<CacheNodePtr> roots;
    PN_ASSERT(!children.empty());
    if (children.empty())
        return roots;
    const SampleTime rootOS = children[0]->OversamplingFactor() * nextOversamplingFactor;
    for (size_t i = 0; i < children.size(); ++i)
        PN_ASSERT(children[i]->OversamplingFactor() == children[0]->OversamplingFactor())
            .Value("children[i]->OversamplingFactor()", children[i]->OversamplingFactor())
            .Value("children[0]->OversamplingFactor()", children[0]->OversamplingFactor());
    PN_ASSERT(rootOS < std::numeric_limits<SampleTime>::max() / maxNodeSize).Value("rootOS", rootOS);
    const int level = children[0]->level_ + 1;
    if (level >= oversamplingLevelCount)
        throw std::length_error("The sound is too long to draw its overview.");
    const SampleTime capacity = Capacity(level);

    size_t first = 0;
    SampleTime frames = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        const SampleTime f = children[i]->FrameCount();
        // With a capacity of 100 and children of 60, 30, 20 and 70 frames, the third would make
        // 110, so 60 and 30 close one root and 20 and 70 form the next. The test i > first keeps a
        // root from being closed without children.
        if (i > first && frames + f > capacity) {
            roots.push_back(NewParent(level, children.data() + first, i - first));
            first = i;
            frames = 0;
        }
        frames += f;
    }
    roots.push_back(NewParent(level, children.data() + first, children.size() - first));
    return roots;
}

// Raises the lowest nodes one level per round until none lies below oversamplingFactor or, when
// that is 0, until one node is left. Fewer than two nodes come back as they are, whatever their
// level, so a caller that needs a certain level must handle a lone node itself.
std::vector<CacheNodePtr> CacheNode::LevelNodes(std::vector<CacheNodePtr> children, SampleTime oversamplingFactor)
{
    if (children.size() < 2)
        return children;
    const SampleTime orgFrames = TotalFrames(children);
    while ((oversamplingFactor == 0 && children.size() > 1) ||
           (oversamplingFactor != 0 && MinOversamplingFactor(children) < oversamplingFactor)) {
        int minLevel = children.front()->level_;
        for (const CacheNodePtr& node : children)
            minLevel = std::min(minLevel, node->level_);
        std::vector<CacheNodePtr> raised;
        raised.reserve(children.size());
        for (size_t i = 0; i < children.size();) {
            size_t j = i;
            while (j < children.size() && children[j]->level_ == children[i]->level_)
                ++j;
            // Only neighbours may share a parent, or the order in time would change. Levels 0, 0,
            // 1, 0 hold two separate runs of level 0, each packed by itself, with the level 1 node
            // left between them.
            if (children[i]->level_ == minLevel) {
                std::vector<CacheNodePtr> run(children.begin() + static_cast<long>(i),
                                              children.begin() + static_cast<long>(j));
                for (CacheNodePtr& root : BuildRoots(run))
                    raised.push_back(std::move(root));
            } else {
                raised.insert(raised.end(), children.begin() + static_cast<long>(i),
                              children.begin() + static_cast<long>(j));
            }
            i = j;
        }
        children = std::move(raised);
    }
    PN_ASSERT(orgFrames == TotalFrames(children))
        .Value("orgFrames", orgFrames)
        .Value("TotalFrames(children)", TotalFrames(children));
    PN_ASSERT(SameOversamplingFactor(children));
    return children;
}

CacheNodePtr CacheNode::MakeRoot(std::vector<CacheNodePtr> nodes)
{
    PN_ASSERT(!nodes.empty());
    if (nodes.empty())
        return CacheNodePtr(new CacheNode(SampleTime(0)));
    // Under-filled upper nodes are dissolved so that a tree grown by small
    // appends or cut by edits stays shallow.
    for (bool replaced = true; replaced;) {
        replaced = false;
        std::vector<CacheNodePtr> next;
        next.reserve(nodes.size());
        for (CacheNodePtr& node : nodes) {
            // With a capacity of 800, a parent of 90 frames gives way to its children and one of
            // 100 stays. The pass repeats because a child that moves up can itself be
            // under-filled; it ends because leaves have no children to give.
            if (node->ChildCount() > 0 && node->FrameCount() < Capacity(node->level_) / 8) {
                for (CacheNodePtr& child : node->Children())
                    next.push_back(std::move(child));
                replaced = true;
            } else {
                next.push_back(std::move(node));
            }
        }
        nodes = std::move(next);
    }
    // The list can now mix levels. The 0 asks for a single root, while a lone node keeps its own
    // level.
    nodes = LevelNodes(std::move(nodes), 0);
    while (nodes.size() > 1)
        nodes = BuildRoots(nodes);
    return nodes.front();
}

CacheNodePtr CacheNode::WrapInParent(CacheNodePtr node)
{
    if (node->level_ + 1 >= oversamplingLevelCount)
        throw std::length_error("The sound is too long to draw its overview.");
    return NewParent(node->level_ + 1, &node, 1);
}

// Builds silence from repeated references to one node, so even a long silence needs few nodes.
// Each round makes the node four times as long, until a last round adds the remainder.
CacheNodePtr CacheNode::CreateEmptyNode(SampleTime size)
{
    PN_ASSERT(size >= 0).Value("size", size);
    const SampleTime leafFrames = Capacity(0);
    if (size < leafFrames)
        return CacheNodePtr(new CacheNode(firstOversamplingFactor, std::max<SampleTime>(size, 0), true));
    CacheNodePtr node(new CacheNode(firstOversamplingFactor, leafFrames, true));
    for (;;) {
        const SampleTime e = node->FrameCount();
        if (e >= size) {
            PN_ASSERT(node->FrameCount() == size).Value("empty->FrameCount()", node->FrameCount()).Value("size", size);
            node->CheckTree();
            return node;
        }
        const SampleTime k = std::min<SampleTime>(size / e, nextOversamplingFactor);
        // For a size of 6 full leaves, the first round makes a node of 4; the second has k = 1 and
        // adds a rest of 2, built by recursion.
        std::vector<CacheNodePtr> children(static_cast<size_t>(k), node);
        if (k < nextOversamplingFactor && k * e < size) {
            CacheNodePtr rest = CreateEmptyNode(size - k * e);
            // BuildRoots needs children of one level, and a short rest can come back lower.
            while (rest->OversamplingFactor() < node->OversamplingFactor())
                rest = WrapInParent(rest);
            children.push_back(rest);
        }
        std::vector<CacheNodePtr> roots = BuildRoots(children);
        PN_ASSERT(roots.size() == 1).Value("children.size()", roots.size());
        node = roots.front();
    }
}

// ---------------------------------------------------------------- appending

template <typename AppendToLast>
std::vector<CacheNodePtr> CacheNode::AppendToLastChild(SampleTime size, AppendToLast append) const
{
    // Only the right-most path is rebuilt; every other subtree is shared.
    std::vector<CacheNodePtr> nodes = Children();
    // The last child can come back as several nodes when it overflows, and then this level can
    // split as well, which is why a list is returned.
    CacheNodePtr last = std::move(nodes.back());
    nodes.pop_back();
    for (CacheNodePtr& node : append(last))
        nodes.push_back(std::move(node));
    std::vector<CacheNodePtr> newNodes = BuildRoots(nodes);
    PN_ASSERT(TotalFrames(newNodes) == size + FrameCount())
        .Value("TotalFrames(newNodes)", TotalFrames(newNodes))
        .Value("size", size)
        .Value("FrameCount()", FrameCount());
    return newNodes;
}

void CacheNode::CheckAppended(const std::vector<CacheNodePtr>& newNodes, SampleTime size) const
{
    PN_ASSERT(SameOversamplingFactor(newNodes));
    for (const CacheNodePtr& node : newNodes)
        node->CheckTree();
    PN_ASSERT(TotalFrames(newNodes) == size + FrameCount())
        .Value("TotalFrames(newNodes)", TotalFrames(newNodes))
        .Value("size", size)
        .Value("FrameCount()", FrameCount());
}

CacheNodePtr CacheNode::CheckedAppendRoot(CacheNodePtr result, SampleTime size) const
{
    result->CheckTree();
    PN_ASSERT(result->FrameCount() == FrameCount() + size)
        .Value("result->FrameCount()", result->FrameCount())
        .Value("FrameCount()", FrameCount())
        .Value("size", size);
    return result;
}

CacheNodePtr CacheNode::Append(CacheNodePtr self, const float* samples, SampleTime size) const
{
    PN_ASSERT(this == self.get());
    if (size <= 0)
        return self;
    return CheckedAppendRoot(MakeRoot(AppendHelper(self, samples, size)), size);
}

std::vector<CacheNodePtr> CacheNode::AppendHelper(CacheNodePtr self, const float* samples, SampleTime size) const
{
    PN_ASSERT(this == self.get());
    if (childCount_ > 0)
        return AppendToLastChild(size, [&](const CacheNodePtr& last) { return last->AppendHelper(last, samples, size); });
    std::vector<CacheNodePtr> newNodes;
    const SampleTime capacity = Capacity(level_);
    SampleTime used = 0;
    if (FrameCount() >= capacity) {
        newNodes.push_back(self);
    } else {
        // The last leaf is completed first: its partly filled last pair merges on.
        const SampleTime d = std::min(capacity - FrameCount(), size);
        CacheNode* leaf = NewNode(level_, FrameCount() + d, 0, Pairs::Empty);
        newNodes.emplace_back(leaf);
        AddTo(*leaf, 0, 0, FrameCount());
        leaf->AddAudio(samples, FrameCount(), FrameCount() + d);
        used = d;
    }
    // With a capacity of 100, a leaf of 70 and 180 new samples, 30 samples complete the leaf, then
    // leaves of 100 and 50 follow.
    while (used < size) {
        const SampleTime chunk = std::min(capacity, size - used);
        CacheNode* leaf = NewNode(level_, chunk, 0, Pairs::Empty);
        newNodes.emplace_back(leaf);
        leaf->AddAudio(samples + used, 0, chunk);
        used += chunk;
    }
    CheckAppended(newNodes, size);
    return newNodes;
}

CacheNodePtr CacheNode::Append(CacheNodePtr self, const PreviewCacheSample* samples, SampleTime oversamplingFactor,
                               SampleTime size) const
{
    PN_ASSERT(this == self.get());
    if (size <= 0)
        return self;
    return CheckedAppendRoot(MakeRoot(AppendHelper(self, samples, oversamplingFactor, size)), size);
}

// Unlike audio, pairs can enter above the leaves: the descent stops at the first node that is not
// coarser than the samples. If that node has children and room left, its replacement is built from
// its own pairs and has no children.
std::vector<CacheNodePtr> CacheNode::AppendHelper(CacheNodePtr self, const PreviewCacheSample* samples,
                                                  SampleTime oversamplingFactor, SampleTime size) const
{
    PN_ASSERT(this == self.get());
    if (childCount_ > 0 && OversamplingFactor() > oversamplingFactor)
        return AppendToLastChild(size, [&](const CacheNodePtr& last) {
            return last->AppendHelper(last, samples, oversamplingFactor, size);
        });
    std::vector<CacheNodePtr> newNodes;
    SampleTime used = 0;
    if (FrameCount() >= Capacity(level_)) {
        newNodes.push_back(self);
    } else {
        const SampleTime d = std::min(Capacity(level_) - FrameCount(), size);
        CacheNode* leaf = NewNode(level_, FrameCount() + d, 0, Pairs::Empty);
        newNodes.emplace_back(leaf);
        AddTo(*leaf, 0, 0, FrameCount());
        leaf->Add(samples, oversamplingFactor, FrameCount(), 0, d);
        used = d;
    }
    const int newLevel = OversamplingLevel(oversamplingFactor);
    const SampleTime capacity = Capacity(newLevel);
    while (used < size) {
        const SampleTime chunk = std::min(capacity, size - used);
        CacheNode* leaf = NewNode(newLevel, chunk, 0, Pairs::Empty);
        newNodes.emplace_back(leaf);
        // Positions in samples count frames from its start, so the pointer is not advanced as it
        // is for audio: with pairs of 20 frames and 30 used, the next chunk begins in the middle
        // of the second pair.
        leaf->Add(samples, oversamplingFactor, 0, used, used + chunk);
        used += chunk;
    }
    CheckAppended(newNodes, size);
    return newNodes;
}

} // namespace PN
